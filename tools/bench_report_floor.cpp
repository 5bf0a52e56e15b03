// The floor under the report data read from a server (landstat report-db
// --server): what cannot be avoided of it, measured with libpq and SQLite
// alone, nothing of the engine's between them. Each report table of the
// unit is read by one COPY in binary form, as the export reads it (every
// table on one connection, then the tables dealt over four connections at
// once, as the export reads them), and the rows are stored into a fresh
// SQLite file by one prepared insert per table, in one transaction, with
// the export's connection settings, each field bound straight from what
// the server sent. Prints the seconds of each part and the floor: the COPY
// on four connections plus the store.
//
//   bench_report_floor --server CONNINFO --out FILE [--year 2024]
//                      [--county 330102] [--unit MU]

#include <libpq-fe.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "operator/report_data.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_report_floor: %s\n", what.c_str());
  std::exit(1);
}

// How a column is sent and stored: a double, a whole number (stored as its
// text), or text.
enum class Kind { kDouble, kInteger, kText };

// One table as COPY sent it: its columns and its rows, a message each
// (the first opening with the form's signature, the last ending the rows).
struct Copied {
  std::string name;
  std::vector<std::string> columns;
  std::vector<Kind> kinds;
  std::vector<std::string> rows;
};

PGconn* Connect(const std::string& conninfo) {
  PGconn* conn = PQconnectdb(conninfo.c_str());
  if (PQstatus(conn) != CONNECTION_OK) Fail(PQerrorMessage(conn));
  PQsetClientEncoding(conn, "UTF8");
  return conn;
}

// The table's columns, by the catalogue; none when there is no such table.
void ReadColumns(PGconn* conn, Copied& table) {
  const char* name = table.name.c_str();
  PGresult* result = PQexecParams(
      conn,
      "SELECT a.attname, a.atttypid FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid "
      "WHERE c.relname = $1 AND pg_table_is_visible(c.oid) AND a.attnum > 0 "
      "AND NOT a.attisdropped ORDER BY a.attnum",
      1, nullptr, &name, nullptr, nullptr, 0);
  if (PQresultStatus(result) != PGRES_TUPLES_OK) Fail(PQerrorMessage(conn));
  for (int row = 0; row < PQntuples(result); ++row) {
    table.columns.emplace_back(PQgetvalue(result, row, 0));
    switch (std::atoi(PQgetvalue(result, row, 1))) {
      case 701:  // float8
        table.kinds.push_back(Kind::kDouble);
        break;
      case 20:  // int8, int2, int4
      case 21:
      case 23:
        table.kinds.push_back(Kind::kInteger);
        break;
      case 25:  // text, varchar, char
      case 1042:
      case 1043:
        table.kinds.push_back(Kind::kText);
        break;
      default:
        Fail("column " + table.columns.back() + " of " + table.name + " is of another kind");
    }
  }
  PQclear(result);
}

void CopyOut(PGconn* conn, Copied& table) {
  const std::string statement =
      "COPY (select * from \"" + table.name + "\") TO STDOUT (FORMAT binary)";
  PGresult* start = PQexec(conn, statement.c_str());
  if (PQresultStatus(start) != PGRES_COPY_OUT) Fail(PQerrorMessage(conn));
  PQclear(start);
  char* piece = nullptr;
  int size = 0;
  while ((size = PQgetCopyData(conn, &piece, 0)) >= 0) {
    table.rows.emplace_back(piece, static_cast<std::size_t>(size));
    PQfreemem(piece);
  }
  while (PGresult* result = PQgetResult(conn)) PQclear(result);
}

// Reads the tables dealt to connection `lane` of `lanes`.
void CopyLane(const std::string& conninfo, std::vector<Copied>& tables, std::size_t lane,
              std::size_t lanes, double& connect_seconds) {
  const auto start = Clock::now();
  PGconn* conn = Connect(conninfo);
  connect_seconds = SecondsSince(start);
  for (std::size_t i = lane; i < tables.size(); i += lanes) CopyOut(conn, tables[i]);
  PQfinish(conn);
}

double CopyAll(const std::string& conninfo, std::vector<Copied>& tables, std::size_t lanes,
               double& connect_seconds) {
  for (Copied& table : tables) table.rows.clear();
  std::vector<double> connects(lanes, 0.0);
  const auto start = Clock::now();
  std::vector<std::thread> threads;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    threads.emplace_back(CopyLane, std::cref(conninfo), std::ref(tables), lane, lanes,
                         std::ref(connects[lane]));
  }
  for (std::thread& thread : threads) thread.join();
  connect_seconds = *std::max_element(connects.begin(), connects.end());
  return SecondsSince(start) - connect_seconds;
}

void Exec(sqlite3* db, const std::string& sql) {
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(sqlite3_errmsg(db) + std::string(": ") + sql);
  }
}

// A number sent with its most significant byte first.
std::uint64_t Big(const char* bytes, std::size_t size) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i)
    value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

// Binds the fields of one row from its message; false for the message that
// ends the rows.
bool BindRow(sqlite3_stmt* statement, const Copied& table, std::string_view row,
             std::string& number) {
  const auto count = static_cast<std::int16_t>(Big(row.data(), 2));
  row.remove_prefix(2);
  if (count < 0) return false;
  for (std::size_t i = 0; i < table.kinds.size(); ++i) {
    const auto length = static_cast<std::int32_t>(Big(row.data(), 4));
    row.remove_prefix(4);
    const int column = static_cast<int>(i) + 1;
    const Kind kind = table.kinds[i];
    if (length < 0 || (length == 0 && kind == Kind::kText)) {
      if (kind == Kind::kDouble) {
        sqlite3_bind_double(statement, column, 0.0);
      } else {
        sqlite3_bind_null(statement, column);
      }
    } else if (kind == Kind::kDouble) {
      sqlite3_bind_double(statement, column, std::bit_cast<double>(Big(row.data(), 8)));
    } else if (kind == Kind::kInteger) {
      const std::uint64_t bits = Big(row.data(), static_cast<std::size_t>(length));
      const int shift = 64 - 8 * length;
      number = std::to_string(static_cast<std::int64_t>(bits << shift) >> shift);
      sqlite3_bind_text(statement, column, number.data(), static_cast<int>(number.size()),
                        SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_text(statement, column, row.data(), length, SQLITE_STATIC);
    }
    row.remove_prefix(std::max(0, length));
  }
  return true;
}

void StoreTable(sqlite3* db, const Copied& table, const std::string& target) {
  std::string create = "create table \"" + target + "\"(";
  std::string insert = "insert into \"" + target + "\" values (";
  for (std::size_t i = 0; i < table.columns.size(); ++i) {
    create += (i ? "," : "") + ("\"" + table.columns[i] + "\"") +
              (table.kinds[i] == Kind::kDouble ? " double default 0.00" : " varchar(60)");
    insert += i ? ",?" : "?";
  }
  Exec(db, create + ")");
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, (insert + ")").c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    Fail(sqlite3_errmsg(db));
  }
  std::string number;
  for (std::size_t i = 0; i < table.rows.size(); ++i) {
    std::string_view row = table.rows[i];
    if (i == 0) row.remove_prefix(19);  // the signature, flags and no extension
    if (row.empty()) continue;
    if (!BindRow(statement, table, row, number)) break;
    if (sqlite3_step(statement) != SQLITE_DONE) Fail(sqlite3_errmsg(db));
    sqlite3_reset(statement);
  }
  sqlite3_finalize(statement);
}

double StoreAll(const std::vector<Copied>& tables, const std::vector<std::string>& targets,
                const std::string& file) {
  std::filesystem::remove(file);
  const auto start = Clock::now();
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK) {
    Fail(sqlite3_errmsg(db));
  }
  Exec(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; BEGIN");
  for (std::size_t i = 0; i < tables.size(); ++i) StoreTable(db, tables[i], targets[i]);
  Exec(db, "COMMIT");
  sqlite3_close(db);
  return SecondsSince(start);
}

}  // namespace

int main(int argc, char** argv) {
  std::string conninfo, out, year = "2024", county = "330102", unit = "MU";
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    std::string* value = option == "--server"   ? &conninfo
                         : option == "--out"    ? &out
                         : option == "--year"   ? &year
                         : option == "--county" ? &county
                         : option == "--unit"   ? &unit
                                                : nullptr;
    if (!value) Fail("unknown option " + option);
    *value = argv[i + 1];
  }
  if (conninfo.empty() || out.empty()) {
    Fail(
        "usage: bench_report_floor --server CONNINFO --out FILE [--year Y] [--county C] [--unit "
        "U]");
  }
  // SQLite as the export sets it up: no memory statistics, no mutexes.
  sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  std::vector<Copied> tables;
  std::vector<std::string> targets;
  PGconn* conn = Connect(conninfo);
  for (const std::string& base : landstat::ReportTableBases()) {
    Copied table;
    table.name = "z" +
                 std::string(unit == "MU"   ? "mu"
                             : unit == "PM" ? "pm"
                                            : "gq") +
                 year + county;
    for (const char ch : base) table.name += static_cast<char>(std::tolower(ch));
    ReadColumns(conn, table);
    if (table.columns.empty()) continue;
    tables.push_back(std::move(table));
    targets.push_back(base);
  }
  PQfinish(conn);
  double connect_one = 0.0, connect_four = 0.0;
  const double copy_one = CopyAll(conninfo, tables, 1, connect_one);
  const double copy_four = CopyAll(conninfo, tables, 4, connect_four);
  const double store = StoreAll(tables, targets, out);
  std::size_t values = 0;
  // The last message of each ends the rows.
  for (const Copied& table : tables) values += (table.rows.size() - 1) * table.columns.size();
  std::printf(
      "%zu tables, %zu values: COPY on one connection %.3f s, on four %.3f s (connecting "
      "%.3f s), store %.3f s; floor %.3f s\n",
      tables.size(), values, copy_one, copy_four, connect_four, store, copy_four + store);
  return 0;
}
