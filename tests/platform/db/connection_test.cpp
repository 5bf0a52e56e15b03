#include "platform/db/connection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/db/backend.h"
#include "platform/db/db_error.h"
#include "platform/db/sqlite_backend.h"
#include "platform/text/number_text.h"
#include "support/test_databases.h"

namespace landstat::db {
namespace {

using testing::BothEngines;
using ::testing::HasSubstr;
using testing::JetConnectionString;
using ::testing::Not;
using testing::ReadOnlyFile;
using testing::TempDir;

// The DbError that `run` raises, or a failure when it raises none.
template <typename Run>
DbError Caught(Run run) {
  try {
    run();
  } catch (const DbError& error) {
    return error;
  }
  ADD_FAILURE() << "no DbError was raised";
  return DbError("");
}

template <typename Run>
std::string ErrorOf(Run run) {
  return Caught(run).what();
}

TEST(ParseConnectionStringTest, FilesAndServers) {
  // A file that exists is a file even when its name reads as a conninfo.
  TempDir dir;
  const std::string existing = dir.File("dbname=stats");
  std::ofstream(existing).put('x');
  const struct {
    std::string text;
    DbKind kind;
    std::string location;
  } kCases[] = {
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x/y.sqlite", DbKind::kEmbedded,
       "/x/y.sqlite"},
      {" provider=Microsoft.Jet.OLEDB.4.0; Persist Security Info=False;DATA SOURCE = "
       "/数据/县.sqlite ;",
       DbKind::kEmbedded, "/数据/县.sqlite"},
      {"Provider=Microsoft.ACE.OLEDB.12.0;Data Source=a.sqlite", DbKind::kEmbedded, "a.sqlite"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/x/a;b=c;d.sqlite;Mode=Share Deny None",
       DbKind::kEmbedded, "/x/a;b=c;d.sqlite"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=\"/x/a;Mode=1.sqlite\"", DbKind::kEmbedded,
       "/x/a;Mode=1.sqlite"},
      {"/data/2023/110101.sqlite", DbKind::kEmbedded, "/data/2023/110101.sqlite"},
      {"/data/a;b=c.sqlite", DbKind::kEmbedded, "/data/a;b=c.sqlite"},
      {"县 host=x.sqlite", DbKind::kEmbedded, "县 host=x.sqlite"},
      {existing, DbKind::kEmbedded, existing},
      {"/" + std::string(300, 'a') + ".sqlite", DbKind::kEmbedded,
       "/" + std::string(300, 'a') + ".sqlite"},
      {"host=127.0.0.1 port=5432 dbname=x", DbKind::kServer, "host=127.0.0.1 port=5432 dbname=x"},
      {"service=stats", DbKind::kServer, "service=stats"},
      {"postgresql://u@h/db", DbKind::kServer, "postgresql://u@h/db"},
      {"dbname=stats user=landstat", DbKind::kServer, "dbname=stats user=landstat"},
  };
  for (const auto& c : kCases) {
    const ConnectionTarget target = ParseConnectionString(c.text);
    EXPECT_EQ(target.kind, c.kind) << c.text;
    EXPECT_EQ(target.location, c.location) << c.text;
  }
}

TEST(ParseConnectionStringTest, OracleProvidersNameOracle) {
  for (const char* text : {"Provider=MSDAORA;Data Source=orcl",
                           "Provider=OraOLEDB.Oracle;Data Source=orcl;User ID=tdly;Password=x",
                           "PROVIDER=msdaora.1;Data Source=orcl"}) {
    EXPECT_EQ(ParseConnectionString(text).kind, DbKind::kOracle) << text;
  }
}

TEST(ParseConnectionStringTest, MalformedStringsNameTheProblem) {
  EXPECT_THAT(ErrorOf([] { ParseConnectionString("  "); }), HasSubstr("empty"));
  EXPECT_THAT(ErrorOf([] { ParseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0"); }),
              HasSubstr("Data Source"));
  EXPECT_THAT(
      ErrorOf([] { ParseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=;"); }),
      HasSubstr("Data Source"));
  EXPECT_THAT(ErrorOf([] { ParseConnectionString("Provider=SQLOLEDB;Data Source=srv"); }),
              HasSubstr("SQLOLEDB"));
  EXPECT_THAT(
      ErrorOf([] { ParseConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source='a"); }),
      HasSubstr("quote"));
}

TEST(OpenConnectionTest, MissingFileIsNotCreated) {
  TempDir dir;
  const std::string path = dir.File("缺失.sqlite");
  EXPECT_THAT(ErrorOf([&] { Connection connection(JetConnectionString(path)); }), HasSubstr(path));
  EXPECT_FALSE(std::filesystem::exists(path));
  Connection connection;
  EXPECT_THROW(connection.Open(path), DbError);
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(OpenConnectionTest, FileThatIsNoDatabaseIsRefused) {
  TempDir dir;
  const std::string path = dir.File("notes.sqlite");
  std::ofstream(path) << "县级土地利用现状汇总表, not a database at all\n"
                      << std::string(4096, 'x');
  EXPECT_THAT(ErrorOf([&] { Connection connection(path); }), HasSubstr(path));
  // The refused connection is closed: nothing holds the file open.
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code gone;
    EXPECT_NE(std::filesystem::read_symlink(fd.path(), gone).string(), path);
  }
}

TEST(OpenConnectionTest, OracleIsNeverOpened) {
  Connection connection;
  EXPECT_THAT(ErrorOf([&] { connection.Open("Provider=OraOLEDB.Oracle;Data Source=orcl"); }),
              HasSubstr("Oracle"));
  EXPECT_FALSE(connection.IsOpen());
}

TEST(OpenConnectionTest, UnreachableServerIsReportedWithoutItsPassword) {
  for (const std::string conninfo :
       {"host=127.0.0.1 port=1 dbname=x user=u password=Secret42 connect_timeout=2",
        "host=127.0.0.1 port=1 dbname=x password = 'Secret42 x' connect_timeout=2",
        "postgresql://u:Secret42@127.0.0.1:1/x?connect_timeout=2"}) {
    const std::string message = ErrorOf([&] { Connection connection(conninfo); });
    EXPECT_THAT(message, HasSubstr("127.0.0.1")) << conninfo;
    EXPECT_THAT(message, Not(HasSubstr("Secret42"))) << conninfo;
  }
}

// What a connection names, as the desktop shows it, and the refusal of a
// string that names no database, never show its password.
TEST(DescribeConnectionTest, NamesTheDatabaseWithoutThePassword) {
  const struct {
    const char* text;
    const char* shown;
  } kCases[] = {
      {"host=db.local port=5433 dbname=tdly user=u password=Secret42", "host=db.local port=5433"},
      {"postgresql://u:Secret42@db.local:5433/tdly", "dbname=tdly"},
      {"service=landstat", "service=landstat"},
      {"Provider=OraOLEDB.Oracle;Data Source=orcl;User ID=u;Password=Secret42", "orcl"},
      {"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=/data/2024.sqlite", "/data/2024.sqlite"},
      {"Provider=SQLOLEDB;Data Source=srv;Pwd='Secret42;x'", "srv"},
  };
  for (const auto& c : kCases) {
    const std::string shown = DescribeConnection(c.text);
    EXPECT_THAT(shown, HasSubstr(c.shown)) << c.text;
    EXPECT_THAT(shown, Not(HasSubstr("Secret42"))) << c.text;
  }
  // Refused, a server's string with a setting libpq does not know is read
  // as no file name either.
  for (const char* refused :
       {"Provider=Jet.OLEDB;Password=Secret42", "host=db.local passwrd=Secret42",
        "host=db.local password=Secret42 sslmode",
        "postgresql://u:Secret42@db.local/tdly?sslmod=on"}) {
    const std::string error = ErrorOf([&] { ParseConnectionString(refused); });
    EXPECT_THAT(error, Not(HasSubstr("Secret42"))) << refused;
    EXPECT_THAT(DescribeConnection(refused), Not(HasSubstr("Secret42"))) << refused;
  }
  EXPECT_THAT(ErrorOf([] { ParseConnectionString("host=db.local passwrd=Secret42"); }),
              HasSubstr("invalid connection option \"passwrd\""));
}

TEST(OpenConnectionTest, ReadOnlyFileRefusesWrites) {
  TempDir dir;
  const std::string path = dir.File("只读.sqlite");
  CreateSqliteFile(path);
  Connection(path).Execute("CREATE TABLE t (n int); INSERT INTO t VALUES (1)");
  {
    ReadOnlyFile read_only(path);
    if (read_only.Writable()) GTEST_SKIP() << "cannot make a file read-only here";
    // Reads work; the write is refused, saying that the file is read-only.
    const DbError error = Caught([&] {
      Connection connection(path);
      EXPECT_EQ(connection.Scalar("select n from t").AsInteger(), 1);
      connection.Execute("INSERT INTO t VALUES (2)");
    });
    EXPECT_EQ(error.Failure(), DbFailure::kReadOnly) << error.what();
    EXPECT_THAT(error.what(), HasSubstr("readonly"));
  }
  EXPECT_EQ(Connection(path).Scalar("select count(*) from t").AsInteger(), 1);
}

TEST(OpenConnectionTest, WriteToALockedDatabaseFails) {
  TempDir dir;
  const std::string path = dir.File("locked.sqlite");
  CreateSqliteFile(path);
  Connection first(JetConnectionString(path));
  first.Execute("CREATE TABLE t (n int)");
  Connection second(JetConnectionString(path));
  second.BeginTrans();
  second.Execute("INSERT INTO t VALUES (1)");
  const DbError error = Caught([&] { first.Execute("INSERT INTO t VALUES (2)"); });
  EXPECT_THAT(error.what(), HasSubstr("locked"));
  EXPECT_EQ(error.Failure(), DbFailure::kLocked);
  second.CommitTrans();
  EXPECT_EQ(first.Execute("INSERT INTO t VALUES (3)"), 1);
}

TEST(OpenConnectionTest, ClosedConnectionRefusesWork) {
  TempDir dir;
  const std::string path = dir.File("a.sqlite");
  CreateSqliteFile(path);
  Connection connection(path);
  EXPECT_TRUE(connection.IsOpen());
  EXPECT_EQ(connection.FilePath(), path);
  connection.Close();
  connection.Close();
  EXPECT_FALSE(connection.IsOpen());
  EXPECT_FALSE(connection.InTransaction());
  EXPECT_THROW(connection.Execute("CREATE TABLE t (n int)"), DbError);
  EXPECT_THROW(connection.Scalar("select 1"), DbError);
  EXPECT_THROW(connection.BeginTrans(), DbError);
  EXPECT_THROW(connection.TableExists("t"), DbError);
  connection.Open(JetConnectionString(path));
  EXPECT_FALSE(connection.TableExists("t"));
}

class ConnectionTest : public BothEngines {
 protected:
  void CreateTable() {
    conn().Execute(
        "CREATE TABLE Dltb (bsm int NOT NULL, 地类名称 varchar(20) default '耕地', "
        "土地总面积 double default 0.00, 级别 int default 5)");
  }
  long Count() { return static_cast<long>(conn().Scalar("select count(*) from dltb").AsInteger()); }
};

TEST_P(ConnectionTest, TransactionsCommitOrRollBack) {
  CreateTable();
  EXPECT_FALSE(conn().InTransaction());
  conn().BeginTrans();
  EXPECT_TRUE(conn().InTransaction());
  conn().Execute("INSERT INTO dltb (bsm) VALUES (1)");
  conn().RollbackTrans();
  EXPECT_FALSE(conn().InTransaction());
  EXPECT_EQ(Count(), 0);

  conn().BeginTrans();
  conn().Execute("INSERT INTO dltb (bsm) VALUES (2)");
  // A failing statement inside leaves the rest of the transaction intact.
  EXPECT_THROW(conn().Execute("INSERT INTO dltb (bsm) VALUES (NULL)"), DbError);
  // So does a failing query, read whole or through a cursor; its failure
  // is the database's own words about it.
  try {
    conn().Scalar("select no_such_field from dltb");
    ADD_FAILURE() << "a query of a missing field ran";
  } catch (const DbError& error) {
    EXPECT_NE(std::string(error.what()).find("no_such_field"), std::string::npos) << error.what();
  }
  EXPECT_THROW(conn().Scan("select no_such_field from dltb"), DbError);
  conn().CommitTrans();
  EXPECT_EQ(Count(), 1);

  {
    Transaction transaction(conn());
    conn().Execute("INSERT INTO dltb (bsm) VALUES (3)");
    EXPECT_TRUE(conn().InTransaction());
  }
  EXPECT_FALSE(conn().InTransaction());
  EXPECT_EQ(Count(), 1);
  {
    Transaction transaction(conn());
    conn().Execute("INSERT INTO dltb (bsm) VALUES (4)");
    transaction.Commit();
  }
  Connection other(database().ConnectionString());
  EXPECT_EQ(other.Scalar("select sum(bsm) from dltb").AsInteger(), 6);
}

TEST_P(ConnectionTest, ExecuteBindsParametersAndCountsChangedRows) {
  CreateTable();
  EXPECT_EQ(conn().Execute("INSERT INTO dltb (bsm, 地类名称, 土地总面积) VALUES (?, ?, ?)",
                           {1, "水田'一", 2.5}),
            1);
  EXPECT_EQ(conn().Execute("INSERT INTO dltb (bsm, 地类名称, 土地总面积) VALUES (?, ?, ?)",
                           {2, Value(), Value()}),
            1);
  EXPECT_EQ(conn().Execute("INSERT INTO dltb (bsm) VALUES (3)"), 1);
  EXPECT_EQ(conn().Scalar("select 地类名称 from dltb where bsm = ?", {1}).AsText(), "水田'一");
  EXPECT_EQ(conn().Scalar("select 土地总面积 from dltb where 地类名称 = ?", {"水田'一"}).AsDouble(),
            2.5);
  EXPECT_TRUE(conn().Scalar("select 地类名称 from dltb where bsm = 2").IsNull());
  EXPECT_EQ(conn().Scalar("select 地类名称 from dltb where bsm = 3").AsText(), "耕地");
  EXPECT_EQ(conn().Execute("DELETE FROM dltb WHERE bsm > 5"), 0);
  EXPECT_EQ(conn().Execute("UPDATE dltb SET 级别 = ? WHERE bsm >= ?", {7, 2}), 2);

  // Statements of a script run in order: each sees what the one before did.
  EXPECT_EQ(conn().Execute("CREATE TABLE hz (n int); INSERT INTO hz SELECT bsm FROM dltb; "
                           "UPDATE hz SET n = n * 10; DELETE FROM hz WHERE n = 10"),
            3 + 3 + 1);
  EXPECT_EQ(conn().Scalar("select sum(n) from hz").AsInteger(), 50);
  EXPECT_TRUE(conn().Scalar("select n from hz where n < 0").IsNull());
  // A scalar's text may end as a statement does; only its first row counts.
  EXPECT_EQ(conn().Scalar("select n from hz order by n desc; \n").AsInteger(), 30);
  EXPECT_EQ(conn().Scalar("select count(*) from hz -- the rows").AsInteger(), 2);
  {
    Transaction transaction(conn());
    EXPECT_THROW(conn().Scalar("select n from missing_table"), DbError);
    EXPECT_EQ(conn().Scalar("select max(n) from hz where n < ?", {25}).AsInteger(), 20);
  }
  EXPECT_THROW(conn().Execute("select * from missing_table"), DbError);

  // A query's text is one statement: a second one after ';' never runs.
  try {
    conn().Scan("select * from hz; drop table hz");
  } catch (const DbError&) {
  }
  try {
    conn().Scalar("select count(*) from hz; drop table hz");
  } catch (const DbError&) {
  }
  EXPECT_TRUE(conn().TableExists("hz"));
}

TEST_P(ConnectionTest, InsertSelectStoresTheQueryRowsInOrderOrNone) {
  CreateTable();
  conn().Execute("INSERT INTO dltb (bsm, 土地总面积) VALUES (1, 2.5), (2, 1.25), (3, 2.5)");
  conn().Execute("CREATE TABLE hz (n int NOT NULL, 名称 varchar(4), 面积 double)");
  const std::vector<std::string> columns = {"n", "名称", "面积"};
  const std::string grouped =
      "SELECT count(*), 'x', SUM(土地总面积) FROM dltb GROUP BY 土地总面积 ORDER BY 土地总面积 "
      "DESC";
  // Outside a transaction, and inside one (where a server reads in parallel).
  EXPECT_EQ(conn().InsertSelect("hz", columns, grouped), 2);
  {
    Transaction transaction(conn());
    EXPECT_EQ(conn().InsertSelect("hz", columns, grouped), 2);
    // A refused row stores none of them and leaves the transaction usable.
    EXPECT_THROW(conn().InsertSelect("hz", columns,
                                     "SELECT CASE WHEN bsm < 3 THEN bsm END, 'y', 0 FROM dltb"),
                 DbError);
    EXPECT_THROW(conn().InsertSelect("hz", columns, "SELECT no_such_column FROM dltb"), DbError);
    EXPECT_EQ(conn().InsertSelect("hz", {"n"}, "SELECT max(bsm) FROM dltb"), 1);
    transaction.Commit();
  }
  std::vector<std::string> rows;
  const std::unique_ptr<RowSource> stored = conn().Scan("select n, 名称, 面积 from hz");
  while (stored->Next()) {
    rows.push_back(std::string(stored->Text(0)) + "|" + std::string(stored->Text(1)) + "|" +
                   std::string(stored->Text(2)));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"2|x|5", "1|x|1.25", "2|x|5", "1|x|1.25", "3||"}));
  EXPECT_FALSE(conn().TableExists("landstat_rows"));
}

// A server fills an empty table made in the run's transaction by making it
// anew from the query: what readers see must be what the INSERT leaves.
TEST_P(ConnectionTest, InsertSelectIntoATableOfTheTransactionLeavesWhatAnInsertWould) {
  conn().Execute("CREATE TABLE src (n int, 名称 varchar(4), 面积 double)");
  conn().Execute("INSERT INTO src VALUES (1, 'abcd', 2.5), (2, 'ab', 0)");
  const auto oid = [&](const char* table) {
    return IsServer() ? conn().Scalar(std::string("select '") + table + "'::regclass::oid").AsText()
                      : std::string();
  };
  std::string fresh_oid;
  {
    Transaction transaction(conn());
    conn().Execute(
        "CREATE TABLE fresh (级 int DEFAULT 7, 面积 double DEFAULT 0.5, n int, 名称 varchar(4))");
    conn().Execute("CREATE TABLE seen (n int)");
    conn().Execute("CREATE VIEW seen_view AS SELECT n FROM seen");
    conn().Execute("CREATE TABLE narrow (名称 varchar(2))");
    fresh_oid = oid("fresh");
    if (IsServer()) {
      // A failed query leaves the empty table as it was, and the transaction
      // usable; a text too long for its column is refused, never cut.
      EXPECT_THROW(conn().InsertSelect("fresh", {"n"}, "SELECT n / (n - n) FROM src"), DbError);
      EXPECT_THROW(conn().InsertSelect("narrow", {"名称"}, "SELECT 名称 FROM src"), DbError);
    }
    EXPECT_EQ(conn().InsertSelect("fresh", {"面积", "n", "名称"}, "SELECT 面积, n, 名称 FROM src"),
              2);
    EXPECT_EQ(conn().InsertSelect("seen", {"n"}, "SELECT n FROM src"), 2);
    {
      // A table this session is reading is filled all the same.
      conn().Execute("CREATE TABLE busy (n int)");
      const std::unique_ptr<RowSource> reading = conn().Scan("select n from busy");
      EXPECT_EQ(conn().InsertSelect("busy", {"n"}, "SELECT n FROM src"), 2);
    }
    conn().Execute("INSERT INTO fresh (n) VALUES (9)");
    transaction.Commit();
  }
  if (IsServer()) {
    EXPECT_NE(oid("fresh"), fresh_oid);  // made anew, not inserted into
  }
  EXPECT_EQ(conn().Scalar("select sum(级 * 100 + n) from fresh").AsInteger(), 701 + 702 + 709);
  EXPECT_EQ(conn().Scalar("select 名称 from fresh where n = 1").AsText(), "abcd");
  EXPECT_EQ(conn().Scalar("select sum(面积) from fresh").AsDouble(), 3.0);
  EXPECT_EQ(conn().Scalar("select count(*) from seen_view").AsInteger(), 2);
  EXPECT_EQ(conn().Scalar("select count(*) from busy").AsInteger(), 2);
  for (const std::string& table : conn().ListTables()) {
    EXPECT_EQ(table.find("landstat_"), std::string::npos) << table;
  }
}

// A server's parallel workers each add up a share of the rows, and their
// sums are added in the order the workers end: a statement that adds up
// rows runs without them, so that its sums are the same on every run, and
// a copy keeps them. Each statement records the setting it ran under; the
// session's own setting is back afterwards. A scan starts at the table's
// first page, so one process adds the rows in the order the table holds them.
TEST_P(ConnectionTest, StatementsThatAddUpRowsRunWithoutParallelWorkersOnAServer) {
  if (!IsServer()) GTEST_SKIP() << "the embedded engine reads in one process";
  const std::string workers = "current_setting('max_parallel_workers_per_gather')";
  conn().Execute("CREATE TABLE src (v double)");
  conn().Execute("INSERT INTO src VALUES (0.1), (0.2)");
  conn().Execute("CREATE TABLE made (workers varchar(4), v double)");
  const std::string session = conn().Scalar("select " + workers).AsText();
  const auto filled = [&](const std::string& select) {
    Transaction transaction(conn());
    conn().Execute("DELETE FROM made");
    conn().InsertSelect("made", {"workers", "v"}, select);
    transaction.Commit();
    return conn().Scalar("select workers from made").AsText();
  };
  const struct {
    const char* statement;
    std::function<std::string()> ran_under;
    const char* expected;
  } cases[] = {
      {"a grouping stored", [&] { return filled("SELECT " + workers + ", sum(v) FROM src"); }, "0"},
      {"a copy stored", [&] { return filled("SELECT " + workers + ", v FROM src"); }, "6"},
      {"a scalar sum",
       [&] { return conn().Scalar("select " + workers + " from src having sum(v) > 0").AsText(); },
       "0"},
      {"a table made of a sum",
       [&] {
         conn().Execute("create table summed as select " + workers + " as w, avg(v) from src");
         return conn().Scalar("select w from summed").AsText();
       },
       "0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.ran_under(), c.expected) << c.statement;
    EXPECT_EQ(conn().Scalar("select " + workers).AsText(), session) << c.statement;
  }
  // Nor does a scan start where another session's scan of the table has got to.
  EXPECT_EQ(conn().Scalar("select current_setting('synchronize_seqscans')").AsText(), "off");
}

// A whole table read by ScanTable (on a server by one COPY) gives each
// value as a query's cursor does: texts that the copy's form escapes, an
// empty text beside a null, numbers of every declared kind and their
// extremes.
TEST_P(ConnectionTest, ScanTableReadsEachValueAsAQueryDoes) {
  conn().Execute(
      "CREATE TABLE kinds (d double precision, r real, n numeric(12,4), i integer, b bigint, "
      "s smallint, f boolean, t text, v varchar(8), c char(3))");
  conn().Execute(
      "INSERT INTO kinds VALUES (0.1, 0.1, 1.2345, -7, 9007199254740993, 3, true, "
      "'a\tb\\c\nd', '\\N', 'x')");
  conn().Execute(
      "INSERT INTO kinds VALUES (1e300, 3.4e38, -0.5, 2147483647, -1, -32768, false, '', '', "
      "'')");
  const std::string infinities = IsServer() ? "'Infinity', '-Infinity'" : "9e999, -9e999";
  conn().Execute("INSERT INTO kinds VALUES (" + infinities +
                 ", 0, 0, 0, 0, null, '\\', '\\t', null)");
  conn().Execute("INSERT INTO kinds (d) VALUES (null)");
  // Each row's values: their texts, and the numbers of the number fields.
  const auto walk = [](RowSource& rows) {
    std::vector<std::string> seen;
    while (rows.Next()) {
      std::string row;
      for (int c = 0; c < static_cast<int>(rows.Columns().size()); ++c) {
        double number = -1.0;
        if (rows.Columns()[c].type != FieldType::kText) rows.NumberUnlessNull(c, number);
        row += (rows.IsNull(c) ? "null" : "'" + std::string(rows.Text(c)) + "'") + "=" +
               text::ExactDoubleText(number) + " ";
      }
      seen.push_back(row);
    }
    return seen;
  };
  const auto fetch = [](RowSource& rows) {
    std::vector<std::vector<Value>> fetched;
    for (std::vector<Value> row; rows.Fetch(row);) fetched.push_back(row);
    return fetched;
  };
  const std::string query = "select * from " + conn().QuoteTable("kinds");
  const std::vector<std::string> walked = walk(*conn().Scan(query));
  ASSERT_EQ(walked.size(), 4u);
  EXPECT_EQ(walk(*conn().ScanTable("KINDS")), walked);
  EXPECT_EQ(fetch(*conn().ScanTable("kinds")), fetch(*conn().Scan(query)));
  const auto named = [](const std::unique_ptr<RowSource>& rows) {
    std::vector<std::string> names;
    for (const ColumnInfo& column : rows->Columns()) {
      names.push_back(column.name + " " + std::to_string(static_cast<int>(column.type)));
    }
    return names;
  };
  EXPECT_EQ(named(conn().ScanTable("kinds")), named(conn().Scan(query)));
  // Streamed as the server sends it, the same; a stream left half read, or
  // one the server fails in the middle, leaves the connection free for the
  // next statement. None from an embedded file, nor within a transaction.
  if (!IsServer()) {
    EXPECT_EQ(conn().StreamTable("kinds"), nullptr);
    return;
  }
  EXPECT_EQ(walk(*conn().StreamTable("KINDS")), walked);
  const std::vector<std::string> streamed_columns = named(conn().StreamTable("kinds"));
  EXPECT_EQ(streamed_columns, named(conn().Scan(query)));
  conn().Execute("CREATE VIEW failing AS SELECT 1 / (i - 2147483647) AS q FROM kinds");
  for (const std::string table : {"kinds", "failing"}) {
    bool raised = false;
    try {
      const std::unique_ptr<RowSource> rows = conn().StreamTable(table);
      for (int row = 0; row < 2 && rows->Next(); ++row) {
      }
    } catch (const DbError& error) {
      raised = error.what() != std::string();
    }
    EXPECT_EQ(raised, table == "failing");
    EXPECT_EQ(conn().Scalar("select count(*) from kinds").AsInteger(), 4) << table;
  }
  // A table whose every column the server can also send in binary form
  // streams the same values, whether the session writes doubles in full
  // (binary then) or in fewer digits than they hold (text).
  conn().Execute("CREATE TABLE sent AS SELECT d, i, b, s, f, t, v, c FROM kinds");
  conn().Execute("INSERT INTO sent (d) VALUES ('NaN'), ('-0'), (0.1::float8 + 0.2::float8)");
  const std::string fewer_digits =
      testing::WithSessionSetting(database().ConnectionString(), "extra_float_digits=0");
  for (const std::string& connection : {database().ConnectionString(), fewer_digits}) {
    Connection session(connection);
    const std::vector<std::string> streamed = walk(*session.StreamTable("sent"));
    EXPECT_EQ(streamed.size(), 7u);
    EXPECT_EQ(streamed, walk(*session.Scan("select * from sent"))) << connection;
  }
  Transaction unit(conn());
  EXPECT_EQ(conn().StreamTable("kinds"), nullptr);
}

TEST_P(ConnectionTest, CatalogueLookUps) {
  CreateTable();
  EXPECT_TRUE(conn().TableExists("dltb"));
  EXPECT_TRUE(conn().TableExists("DLTB"));
  EXPECT_FALSE(conn().TableExists("dltb2"));
  // A name quoted as the engine stores it reaches the table in any case.
  EXPECT_EQ(conn().Scalar("select count(*) from " + conn().QuoteTable("DLTB")).AsInteger(), 0);
  EXPECT_TRUE(conn().Columns("dltb2").empty());

  const std::vector<ColumnInfo> columns = conn().Columns("DLTB");
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].name, "bsm");
  EXPECT_EQ(columns[1].name, "地类名称");
  EXPECT_EQ(columns[0].type, FieldType::kInteger);
  EXPECT_TRUE(columns[0].not_null);
  EXPECT_FALSE(columns[0].default_text.has_value());
  EXPECT_EQ(columns[1].type, FieldType::kText);
  EXPECT_THAT(columns[1].declared, HasSubstr("20"));
  ASSERT_TRUE(columns[1].default_text.has_value());
  EXPECT_THAT(*columns[1].default_text, HasSubstr("'耕地'"));
  EXPECT_EQ(columns[2].type, FieldType::kDouble);
  ASSERT_TRUE(columns[2].default_text.has_value());
  EXPECT_EQ(Value(*columns[2].default_text).AsDouble(), 0.0);
  EXPECT_EQ(columns[3].type, FieldType::kInteger);
  EXPECT_EQ(columns[3].default_text, "5");
}

// The database's own reason for refusing a write reaches the caller with
// its kind, and the connection goes on working: a full database, a session
// that may only read, a table another session holds locked. (A file that
// is read-only and one locked by another writer are the tests above.) A
// full disk stays known to the connection (Lost), also when the caller
// drops the error; the server's is its SQLSTATE 53100, raised here.
TEST_P(ConnectionTest, RefusedWritesSayWhy) {
  CreateTable();
  Connection other(database().ConnectionString());
  const std::string pages = conn().Scalar(IsServer() ? "select 1" : "PRAGMA page_count").AsText();
  struct Refusal {
    DbFailure kind;
    std::string words;    // in the engine's message
    std::string arrange;  // run on the connection first
    std::string hold;     // run by the other session inside its transaction
    std::string write;
    std::string undo;
  };
  std::vector<Refusal> refusals;
  if (IsServer()) {
    refusals.push_back(
        {DbFailure::kReadOnly, "read-only transaction", "SET default_transaction_read_only = on",
         "", "INSERT INTO dltb (bsm) VALUES (1)", "SET default_transaction_read_only = off"});
    refusals.push_back({DbFailure::kLocked, "lock timeout", "SET lock_timeout = '200ms'",
                        "LOCK TABLE dltb IN ACCESS EXCLUSIVE MODE",
                        "INSERT INTO dltb (bsm) VALUES (1)", "RESET lock_timeout"});
    refusals.push_back({DbFailure::kFull, "No space left", "SELECT 1", "",
                        "DO E'BEGIN RAISE EXCEPTION ''could not extend file: No space left on "
                        "device'' USING ERRCODE = ''53100''\\073 END'",
                        "SELECT 1"});
  } else {
    refusals.push_back({DbFailure::kFull, "full", "PRAGMA max_page_count = " + pages, "",
                        "INSERT INTO dltb (bsm, 地类名称) VALUES (1, randomblob(100000))",
                        "PRAGMA max_page_count = 1073741823"});
  }
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.words);
    conn().Execute(refusal.arrange);
    if (!refusal.hold.empty()) {
      other.BeginTrans();
      other.Execute(refusal.hold);
    }
    const DbError error = Caught([&] { conn().Execute(refusal.write); });
    EXPECT_EQ(error.Failure(), refusal.kind) << error.what();
    EXPECT_THAT(error.what(), HasSubstr(refusal.words));
    EXPECT_EQ(conn().Lost().has_value(), refusal.kind == DbFailure::kFull);
    if (!refusal.hold.empty()) other.RollbackTrans();
    conn().Execute(refusal.undo);
    EXPECT_FALSE(conn().InTransaction());
    EXPECT_EQ(conn().Execute("INSERT INTO dltb (bsm) VALUES (2)"), 1);
  }
}

// A commit the database refuses (a deferred check fails) leaves no
// transaction open: the work is rolled back, the error says so, and the
// next transaction starts and commits.
TEST_P(ConnectionTest, RefusedCommitRollsBackAndTheNextTransactionWorks) {
  if (!IsServer()) conn().Execute("PRAGMA foreign_keys = ON");
  conn().Execute("CREATE TABLE xzq (dm int PRIMARY KEY)");
  conn().Execute("CREATE TABLE zd (dm int REFERENCES xzq (dm) DEFERRABLE INITIALLY DEFERRED)");
  for (const bool through_transaction : {false, true}) {
    SCOPED_TRACE(through_transaction ? "Transaction" : "CommitTrans");
    const std::string message = ErrorOf([&] {
      if (through_transaction) {
        Transaction transaction(conn());
        conn().Execute("INSERT INTO zd VALUES (9)");
        transaction.Commit();
      } else {
        conn().BeginTrans();
        conn().Execute("INSERT INTO zd VALUES (9)");
        conn().CommitTrans();
      }
    });
    EXPECT_THAT(message, HasSubstr("rolled back"));
    EXPECT_FALSE(conn().InTransaction());
    conn().BeginTrans();
    conn().Execute("INSERT INTO xzq VALUES (?)", {through_transaction ? 2 : 1});
    conn().Execute("INSERT INTO zd SELECT max(dm) FROM xzq");
    conn().CommitTrans();
  }
  Connection other(database().ConnectionString());
  EXPECT_EQ(other.Scalar("select count(*) from zd").AsInteger(), 2);
  EXPECT_EQ(other.Scalar("select count(*) from zd where dm = 9").AsInteger(), 0);
}

// Work still open when its connection closes (or is destroyed while an
// error unwinds) was never declared done: it is rolled back.
TEST_P(ConnectionTest, ClosingRollsBackOpenWork) {
  CreateTable();
  {
    Connection closing(database().ConnectionString());
    closing.BeginTrans();
    closing.Execute("INSERT INTO dltb (bsm) VALUES (1)");
    closing.Close();
  }
  try {
    Connection unwinding(database().ConnectionString());
    unwinding.BeginTrans();
    unwinding.Execute("INSERT INTO dltb (bsm) VALUES (2)");
    throw std::runtime_error("interrupted");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(Count(), 0);
}

LANDSTAT_BOTH_ENGINES(ConnectionTest);

// A role that may not create functions connects to a database where
// another role made the helper functions once; before that, its connect
// fails saying what is missing and what to do, and every failed connect
// ends its server session.
TEST(PostgresConnectTest, HelperFunctionsAreMadeOnceAndFailedConnectsLeaveNoSession) {
  if (testing::PostgresConninfo().empty()) GTEST_SKIP() << "no PostgreSQL server";
  const std::string suffix = std::to_string(::getpid());
  const std::string database = "landstat_fresh_" + suffix;
  const std::string role = "landstat_plain_" + suffix;
  Connection admin(testing::PostgresConninfo());
  admin.Execute("DROP DATABASE IF EXISTS " + database);
  admin.Execute("DROP ROLE IF EXISTS " + role);
  admin.Execute("CREATE ROLE " + role + " LOGIN");
  admin.Execute("CREATE DATABASE " + database + " TEMPLATE template0");
  const std::string as_owner = testing::PostgresConninfo() + " dbname=" + database;
  const std::string as_plain = as_owner + " user=" + role;
  const auto sessions = [&] {
    return admin.Scalar("select count(*) from pg_stat_activity where datname = ?", {database})
        .AsInteger();
  };

  for (int attempt = 0; attempt < 20; ++attempt) {
    const std::string message = ErrorOf([&] { Connection plain(as_plain); });
    if (attempt == 0) {
      EXPECT_THAT(message, HasSubstr("landstat_compat.len(text)"));
      EXPECT_THAT(message, HasSubstr("CREATE right"));
    }
  }
  // A session ends a moment after its client leaves: wait a bounded while.
  for (int wait = 0; wait < 50 && sessions() > 0; ++wait) ::usleep(100 * 1000);
  EXPECT_EQ(sessions(), 0);

  Connection(as_owner).Close();
  Connection plain(as_plain);
  EXPECT_EQ(plain.Scalar("select round(2.5) + len('四个字符')").AsInteger(), 7);
  plain.Close();

  // Functions of an older version that gives the same figures serve a role
  // that may not replace them; those of a version before it do not.
  for (const int version : {4, 3}) {
    Connection owner(as_owner);
    owner.Execute(
        "CREATE OR REPLACE FUNCTION landstat_compat.compat_version() RETURNS integer "
        "LANGUAGE sql IMMUTABLE AS $$ SELECT " +
        std::to_string(version) + " $$");
    owner.Close();
    if (version == 4) {
      EXPECT_EQ(Connection(as_plain).Scalar("select landstat_compat.compat_version()").AsInteger(),
                4);
    } else {
      EXPECT_THAT(ErrorOf([&] { Connection old(as_plain); }), HasSubstr("at version 3"));
    }
  }
  admin.Execute("DROP DATABASE " + database + " WITH (FORCE)");
  admin.Execute("DROP ROLE " + role);
}

// A role at its connection limit is refused "too many connections" after a
// bounded while of trying; a session its client leaves meanwhile (the
// server counts it a moment longer) makes room, and the connect gets it.
TEST(PostgresConnectTest, ConnectAtTheLimitWaitsABoundedWhileForASlot) {
  if (testing::PostgresConninfo().empty()) GTEST_SKIP() << "no PostgreSQL server";
  const std::string role = "landstat_one_" + std::to_string(::getpid());
  Connection admin(testing::PostgresConninfo());
  admin.Execute("DROP ROLE IF EXISTS " + role);
  admin.Execute("CREATE ROLE " + role + " LOGIN CONNECTION LIMIT 1");
  const std::string as_role = testing::PostgresConninfo() + " user=" + role;
  auto held = std::make_unique<Connection>(as_role);
  EXPECT_THAT(ErrorOf([&] { Connection refused(as_role); }), HasSubstr("too many connections"));
  std::thread leave([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    held.reset();
  });
  EXPECT_NO_THROW(Connection(as_role).Close());
  leave.join();
  admin.Execute("DROP ROLE " + role);
}

}  // namespace
}  // namespace landstat::db
