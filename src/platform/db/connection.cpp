/*
 * Turns a connection string into a target and opens the matching engine behind Connection, whose
 * methods then forward to that backend. ParseConnectionString tries, in order: an existing file,
 * an OLE DB string (Jet or ACE gives its Data Source as an embedded file, Oracle is named but
 * refused by Open), a server connection string the PostgreSQL check accepts, and otherwise a file
 * path. Messages built here hide any password through WithoutPassword. Transaction begins a
 * caller's transaction when made and rolls it back when it ends uncommitted.
 */
#include "platform/db/connection.h"

#include <algorithm>
#include <filesystem>
#include <regex>

#include "platform/db/backend.h"
#include "platform/db/db_error.h"
#include "platform/db/postgres_backend.h"
#include "platform/db/recordset.h"
#include "platform/db/sql_quote.h"
#include "platform/db/sqlite_backend.h"
#include "platform/text/ascii_text.h"

namespace landstat::db {
namespace fs = std::filesystem;
namespace {

// The keywords of the Access providers' connection strings.
bool IsOleDbKeyword(std::string_view key) {
  const std::string lower = text::ToLowerAscii(text::Trim(key));
  // Any key with this prefix counts, so every provider-specific "Jet OLEDB:..." setting is a
  // keyword without listing each one.
  if (lower.rfind("jet oledb:", 0) == 0) return true;
  for (const char* known :
       {"provider", "data source", "user id", "password", "pwd", "persist security info", "mode",
        "extended properties", "locale identifier", "ole db services"}) {
    if (lower == known) return true;
  }
  return false;
}

// Where the unquoted value that starts at `from` ends: at the first ';' that
// starts another keyword or ends the string. A file path holding ';' or '='
// thus stays whole.
std::size_t EndOfValue(std::string_view text, std::size_t from) {
  // A ';' ends the value only when what follows is empty or starts with a known keyword and '='.
  // For "Data Source=C:\a;b.mdb;Password=x" the first ';' is followed by "b.mdb;Password=x", whose
  // text before '=' is no keyword, so the scan goes on; the second is followed by "Password=x", so
  // the value is "C:\a;b.mdb".
  for (std::size_t semicolon = text.find(';', from); semicolon != std::string_view::npos;
       semicolon = text.find(';', semicolon + 1)) {
    const std::string_view rest = text.substr(semicolon + 1);
    const std::size_t equals = rest.find('=');
    if (text::Trim(rest).empty() ||
        (equals != std::string_view::npos && IsOleDbKeyword(rest.substr(0, equals)))) {
      return semicolon;
    }
  }
  return text.size();
}

// A property of an OLE DB string "key=value;key=value": its key, its value
// and where the value lies in the string (its quotes included).
struct Property {
  std::string key, value;
  std::size_t begin = 0, end = 0;
};

// The properties of an OLE DB string, in order. A value may be quoted in "
// or ' to hold anything but its quote.
std::vector<Property> PropertiesOf(std::string_view text) {
  std::vector<Property> properties;
  std::size_t at = 0;
  while (at < text.size()) {  // each round moves past one property
    const std::size_t equals = text.find('=', at);
    // Text after the last property that holds no '=' is dropped without an error.
    if (equals == std::string_view::npos) break;
    Property property;
    property.key = text::Trim(text.substr(at, equals - at));
    std::size_t start = equals + 1;
    while (start < text.size() && text[start] == ' ') ++start;
    property.begin = start;
    std::size_t end = 0;
    if (start < text.size() && (text[start] == '"' || text[start] == '\'')) {
      const std::size_t close = text.find(text[start], start + 1);
      if (close == std::string_view::npos) {
        throw DbError("the connection string has an unclosed quote");
      }
      property.value = std::string(text.substr(start + 1, close - start - 1));
      property.end = close + 1;
      // Whatever lies between the closing quote and the next ';' is skipped; with no ';' left,
      // find gives npos and min turns it into the string's end, which ends the loop.
      end = std::min(text.find(';', close), text.size());
    } else {
      end = EndOfValue(text, start);
      property.value = text::Trim(text.substr(start, end - start));
      property.end = end;
    }
    properties.push_back(std::move(property));
    // Steps over the ';' that ended the value.
    at = end + 1;
  }
  return properties;
}

// The value of `key` (any case) in an OLE DB string.
std::optional<std::string> PropertyOf(std::string_view text, std::string_view key) {
  for (const Property& property : PropertiesOf(text)) {
    // With a key given twice, the first one wins.
    if (text::IEquals(property.key, key)) return property.value;
  }
  return std::nullopt;
}

bool IsOleDbForm(std::string_view text) {
  const std::size_t equals = text.find('=');
  return equals != std::string_view::npos && IsOleDbKeyword(text.substr(0, equals));
}

// An OLE DB string as messages show it: its password hidden.
std::string WithoutPassword(std::string_view text) {
  std::string shown(text);
  std::vector<Property> properties;
  try {
    properties = PropertiesOf(text);
  } catch (const DbError&) {
    return "(unreadable)";
  }
  // Replaced from the last property back, so that "***" changing the length never shifts the begin
  // and end of a property still to be replaced.
  for (auto property = properties.rbegin(); property != properties.rend(); ++property) {
    if (text::IEquals(property->key, "password") || text::IEquals(property->key, "pwd")) {
      shown.replace(property->begin, property->end - property->begin, "***");
    }
  }
  return shown;
}

ConnectionTarget OleDbTarget(const std::string& text) {
  const std::optional<std::string> provider = PropertyOf(text, "Provider");
  if (!provider) throw DbError("the connection string names no Provider: " + WithoutPassword(text));
  const std::string lower = text::ToLowerAscii(*provider);
  // Oracle keeps the whole string as its location, since no file is named; the provider names are
  // matched in lower case as parts of the provider's name.
  if (lower.find("oracle") != std::string::npos || lower.find("msdaora") != std::string::npos) {
    return {DbKind::kOracle, text};
  }
  if (lower.find("jet") == std::string::npos && lower.find("ace") == std::string::npos) {
    throw DbError("the connection string names an unknown provider: " + *provider);
  }
  const std::optional<std::string> source = PropertyOf(text, "Data Source");
  if (!source || source->empty()) {
    throw DbError("the connection string names no Data Source: " + WithoutPassword(text));
  }
  // Only the Data Source path is kept for Jet or ACE; every other property, a password included,
  // is dropped.
  return {DbKind::kEmbedded, *source};
}

}  // namespace

ConnectionTarget ParseConnectionString(std::string_view connection_string) {
  const std::string text = text::Trim(connection_string);
  if (text.empty()) throw DbError("the connection string is empty");
  std::error_code unreadable;  // a name the system refuses is no file here
  // The file test comes first, so an existing file whose name holds '=' is never read as a
  // connection string; the error_code keeps a name the system refuses from throwing.
  if (fs::is_regular_file(fs::path(text), unreadable)) return {DbKind::kEmbedded, text};
  if (IsOleDbForm(text)) return OleDbTarget(text);
  const std::optional<std::string> problem = PostgresConninfoProblem(text);
  // No problem reported means the text is taken as a server's connection string as it stands.
  if (!problem) return {DbKind::kServer, text};
  // A server's connection string that libpq refuses (a setting misspelt)
  // is no file name: read as one, its password would show in every message
  // that names the file. It is not shown: libpq's words only when they name
  // a setting it does not know.
  static const std::regex conninfo(R"(^(postgres(ql)?://|[A-Za-z_]+\s*=))");
  // The pattern matches a URI scheme or a leading word followed by '=', e.g. "host=db pasword=x";
  // text matching neither is taken as a file path even when no such file exists.
  if (std::regex_search(text, conninfo)) {
    throw DbError(
        "the server's connection string is not understood" +
        (problem->rfind("invalid connection option", 0) == 0 ? ": " + *problem : std::string()));
  }
  return {DbKind::kEmbedded, text};
}

std::string DescribeConnection(std::string_view connection_string) {
  ConnectionTarget target;
  try {
    target = ParseConnectionString(connection_string);
  } catch (const DbError&) {
    // A string that cannot be parsed is shown only in OLE DB form with its password hidden;
    // anything else, such as a server string, shows as "(unreadable)" so its password never
    // appears.
    return IsOleDbForm(connection_string) ? WithoutPassword(connection_string) : "(unreadable)";
  }
  switch (target.kind) {
    case DbKind::kServer:
      return DescribePostgresServer(target.location);
    case DbKind::kOracle:
      return WithoutPassword(target.location);
    case DbKind::kEmbedded:
      break;
  }
  // For an embedded database the location is the file path itself.
  return target.location;
}

Connection::Connection() = default;
Connection::Connection(std::string_view connection_string) {
  Open(connection_string);
}
Connection::~Connection() = default;
Connection::Connection(Connection&&) noexcept = default;
Connection& Connection::operator=(Connection&&) noexcept = default;

void Connection::Open(std::string_view connection_string) {
  // Closing first means an Open that throws leaves the connection closed rather than holding the
  // earlier backend.
  Close();
  const ConnectionTarget target = ParseConnectionString(connection_string);
  switch (target.kind) {
    case DbKind::kEmbedded:
      backend_ = OpenSqlite(target.location);
      break;
    case DbKind::kServer:
      backend_ = ConnectPostgres(target.location);
      break;
    case DbKind::kOracle:
      throw DbError(
          "Oracle databases cannot be opened here: their statements are generated as text only");
  }
  // Kept only once the backend has opened.
  connection_string_ = std::string(connection_string);
}

void Connection::Close() {
  // Counted only when a backend was actually open, so closing an already closed connection changes
  // nothing.
  if (backend_) ++generation_;
  backend_.reset();
  connection_string_.clear();
}

bool Connection::IsOpen() const {
  return backend_ != nullptr;
}

DbKind Connection::Kind() const {
  // A closed connection reports the embedded kind rather than raising.
  return backend_ ? backend_->Kind() : DbKind::kEmbedded;
}

std::string Connection::FilePath() const {
  return backend_ ? backend_->FilePath() : "";
}

std::string Connection::Location() const {
  return backend_ ? backend_->Location() : "";
}

std::optional<DbError> Connection::Lost() const {
  if (!backend_) return std::nullopt;
  return backend_->Lost();
}

Backend& Connection::backend() {
  // Every forwarding method goes through here, so any call on a closed connection raises DbError
  // instead of reaching a null backend.
  if (!backend_) throw DbError("the database connection is not open");
  return *backend_;
}

long Connection::Execute(std::string_view sql) {
  return backend().Execute(sql, {});
}

long Connection::Execute(std::string_view sql, const std::vector<Value>& params) {
  return backend().Execute(sql, params);
}

long Connection::InsertSelect(const std::string& target, const std::vector<std::string>& columns,
                              const std::string& select) {
  return backend().InsertSelect(target, columns, select);
}

std::unique_ptr<RowSource> Connection::Scan(std::string_view sql,
                                            const std::vector<Value>& params) {
  // Buffered recordset writes are stored before the read, so the query sees them; Execute flushes
  // inside Backend::Execute.
  backend().Flush();
  return backend().Query(sql, params);
}

std::unique_ptr<RowSource> Connection::ScanTable(std::string_view table) {
  backend().Flush();
  return backend().ScanTable(table);
}

std::unique_ptr<RowSource> Connection::StreamTable(std::string_view table) {
  backend().Flush();
  return backend().StreamTable(table);
}

Value Connection::Scalar(std::string_view sql, const std::vector<Value>& params) {
  return backend().Scalar(sql, params);
}

void Connection::BeginTrans() {
  backend().BeginExplicit();
}
void Connection::CommitTrans() {
  backend().CommitExplicit();
}
void Connection::RollbackTrans() {
  backend().RollbackExplicit();
}
// False on a closed connection, where the other calls raise.
bool Connection::InTransaction() const {
  return backend_ && backend_->InTransaction();
}

bool Connection::TableExists(std::string_view name) {
  return backend().TableExists(name);
}

std::string Connection::QuoteTable(std::string_view name) {
  // Quotes the name in the form the engine stores it, which may differ from the name given.
  return QuoteName(backend().StoredTableName(name));
}

std::vector<std::string> Connection::ListTables() {
  std::vector<std::string> names;
  std::unique_ptr<RowSource> rows = backend().Query(backend().TableNamesQuery(), {});
  // The names query gives one name per row in its first column.
  for (std::vector<Value> row; rows->Fetch(row);) names.push_back(row.front().AsText());
  return names;
}

std::vector<ColumnInfo> Connection::Columns(std::string_view table) {
  return backend().TableColumns(table);
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
  connection_.BeginTrans();
}

Transaction::~Transaction() {
  // After Commit there is nothing left to roll back; a failing rollback is swallowed because a
  // destructor must not throw.
  if (!open_) return;
  try {
    connection_.RollbackTrans();
  } catch (const DbError&) {
    // The connection is gone; so is the transaction.
  }
}

void Transaction::Commit() {
  connection_.CommitTrans();
  // Cleared only after the commit returns, so a commit that throws still leaves the destructor to
  // roll back.
  open_ = false;
}

}  // namespace landstat::db
