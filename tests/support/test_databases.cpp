/*
 * Provides throwaway test resources and query helpers for tests that run against both the embedded
 * SQLite engine and a PostgreSQL server. TempDir, ReadOnlyFile, LimitedRole and TestDatabase
 * create their resource in the constructor and undo it in the destructor. TestDatabase gives each
 * test either a new SQLite file in its own TempDir or a new schema on the server that
 * LANDSTAT_TEST_PG names. BothEngines builds that database in SetUp for each engine parameter, and
 * only then calls the fixture's SetUpDatabase.
 */
#include "support/test_databases.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <random>

#include "engine/rounding.h"
#include "engine/run_record.h"
#include "platform/db/recordset.h"
#include "platform/db/sqlite_backend.h"

namespace landstat::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::random_device random;
  // The process id and a random number together keep directories of tests running side by side
  // apart.
  path_ = fs::temp_directory_path() /
          ("landstat-test-" + std::to_string(::getpid()) + "-" + std::to_string(random()));
  fs::create_directories(path_);
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Owner rights are added back first, so that folders a test made unreadable or unwritable can
  // still be emptied. Errors are swallowed so the destructor cannot throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

ReadOnlyFile::ReadOnlyFile(std::string path) : path_(std::move(path)) {
  ::chmod(path_.c_str(), 0444);
  // Root ignores the mode bits, so the immutable flag is set as well. Any failure to set it is
  // silently ignored.
  SetImmutable(true);
}

ReadOnlyFile::~ReadOnlyFile() {
  // The flag is cleared before the chmod, because the mode of an immutable file cannot be changed.
  SetImmutable(false);
  ::chmod(path_.c_str(), 0644);
}

bool ReadOnlyFile::Writable() const {
  // Tries a real read-write open rather than inspecting the mode, so the immutable flag and root's
  // rights are both accounted for.
  const int fd = ::open(path_.c_str(), O_RDWR);
  if (fd >= 0) ::close(fd);
  return fd >= 0;
}

void ReadOnlyFile::SetImmutable(bool on) {
  const int fd = ::open(path_.c_str(), O_RDONLY);
  if (fd < 0) return;
  int flags = 0;
  // If the file cannot be opened or the file system rejects the flags ioctl, nothing changes. Only
  // the immutable bit is toggled; the other flags are kept.
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
  }
  ::close(fd);
}

std::string JetConnectionString(const std::string& path) {
  return "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=" + path;
}

std::vector<std::string> Texts(db::Connection& conn, const std::string& sql) {
  std::vector<std::string> values;
  for (db::Recordset rs(conn, sql); !rs.IsEOF(); rs.MoveNext()) {
    values.push_back(rs.Field(0).AsText());
  }
  return values;
}

long CellsOffTheGrid(db::Connection& conn, const std::string& sql, int decimals) {
  long off = 0;
  for (db::Recordset rows(conn, sql); !rows.IsEOF(); rows.MoveNext()) {
    for (int column = 0; column < rows.FieldCount(); ++column) {
      const db::Value value = rows.Field(column);
      // Nulls and text are skipped. Integer cells are widened to double before the comparison.
      if (value.IsNull() || value.IsText()) continue;
      const double number =
          value.IsInteger() ? static_cast<double>(value.AsInteger()) : value.AsDouble();
      // A cell counts as 1 when rounding it to `decimals` changes its value.
      off += RoundToDecimals(number, decimals) != number;
    }
  }
  return off;
}

void RecordCompletedRun(const std::string& connection, const std::string& year,
                        const std::string& county, const std::string& kind) {
  db::Connection database(connection);
  FinishRunRecord(database, BeginRunRecord(database, year, county, kind), RunOutcome::kCompleted,
                  0);
}

std::vector<double> Numbers(db::Connection& conn, const std::string& sql) {
  std::vector<double> values;
  for (db::Recordset rs(conn, sql); !rs.IsEOF(); rs.MoveNext()) {
    values.push_back(rs.Field(0).AsDouble());
  }
  return values;
}

std::string PostgresConninfo() {
  // Returns an empty string when the variable is unset, because building a std::string from a null
  // pointer is undefined.
  const char* conninfo = std::getenv("LANDSTAT_TEST_PG");
  return conninfo ? conninfo : "";
}

LimitedRole::LimitedRole(db::Connection& admin, const std::string& name, int connections)
    : admin_(admin), name_(name + "_" + std::to_string(::getpid())) {
  // The pid suffix keeps roles of concurrent test processes apart. The drop clears a role with the
  // same name left over from an earlier process.
  admin.Execute("drop role if exists " + name_);
  admin.Execute("create role " + name_ + " login connection limit " + std::to_string(connections));
  // The grants cover the admin session's current schema, which is the test's schema when the admin
  // connection came from TestDatabase.
  const std::string schema = admin.Scalar("select current_schema()").AsText();
  admin.Execute("grant usage, create on schema " + schema + " to " + name_);
  admin.Execute("grant all on all tables in schema " + schema + " to " + name_);
  admin.Execute("grant all on all sequences in schema " + schema + " to " + name_);
  admin.Execute("grant create on database " + admin.Scalar("select current_database()").AsText() +
                " to " + name_);
}

LimitedRole::~LimitedRole() {
  try {
    // The role's objects are dropped first, since a role that owns objects cannot be dropped. A
    // failure is recorded as a non-fatal test failure, so the destructor does not throw.
    admin_.Execute("drop owned by " + name_);
    admin_.Execute("drop role " + name_);
  } catch (const db::DbError& error) {
    ADD_FAILURE() << "cannot drop the role " << name_ << ": " << error.what();
  }
}

std::string WithSessionSetting(const std::string& conninfo, const std::string& setting) {
  std::string with = conninfo;
  const std::size_t options = with.find("options='");
  // For example, "host=h" with "a=1" becomes "host=h options='-ca=1'". An existing
  // "options='-cb=2'" becomes "options='-ca=1 -cb=2'", with the text inserted 9 characters in,
  // just past the quote.
  if (options == std::string::npos) return with + " options='-c" + setting + "'";
  return with.insert(options + 9, "-c" + setting + " ");
}

TestDatabase::TestDatabase(db::DbKind kind) {
  if (kind == db::DbKind::kEmbedded) {
    const std::string file = dir_.File("stats.sqlite");
    db::CreateSqliteFile(file);
    connection_string_ = JetConnectionString(file);
  } else {
    static std::atomic<int> counter{0};
    // The static atomic counter plus the pid gives each database its own schema across threads and
    // processes; for example, a process with pid 4321 names its second one t_4321_2.
    schema_ = "t_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
    db::Connection admin(PostgresConninfo());
    admin.Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
    admin.Execute("CREATE SCHEMA " + schema_);
    // Setting search_path puts every unqualified table of every session using this string into the
    // schema.
    connection_string_ = PostgresConninfo() + " options='-csearch_path=" + schema_ + "'";
  }
  connection_.Open(connection_string_);
}

TestDatabase::~TestDatabase() {
  // The own session is closed before the admin drops the schema. For SQLite, schema_ stays empty,
  // and the file goes with dir_ after this body.
  connection_.Close();
  if (schema_.empty()) return;
  try {
    db::Connection admin(PostgresConninfo());
    admin.Execute("DROP SCHEMA IF EXISTS " + schema_ + " CASCADE");
  } catch (const std::exception&) {
    // The server is gone; nothing is left to clean.
  }
}

void BothEngines::SetUp() {
  // The skip happens before any TestDatabase is built, so the server constructor never runs
  // without a conninfo.
  if (GetParam() == db::DbKind::kServer && PostgresConninfo().empty()) {
    GTEST_SKIP() << "no PostgreSQL server: set LANDSTAT_TEST_PG to a libpq conninfo "
                    "(scripts/test starts one)";
  }
  database_ = std::make_unique<TestDatabase>(GetParam());
  SetUpDatabase();
}

std::string EngineName(const ::testing::TestParamInfo<db::DbKind>& info) {
  // Becomes the suffix of each instantiated test's name.
  return info.param == db::DbKind::kServer ? "Postgres" : "Sqlite";
}

}  // namespace landstat::testing
