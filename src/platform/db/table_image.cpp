/*
 * Builds one table in a private in-memory SQLite database and moves it into an embedded connection
 * as raw pages. The constructor creates the table, reads each column's name and declared text
 * length, prepares one insert with a placeholder per column and opens a transaction. Each row is
 * then filled with the Set methods and added by AddRow. Seal commits and serializes the database
 * into `pages_`, and LoadImage hands those pages once to a schema of the target connection.
 */
#include "platform/db/table_image.h"

#include <sqlite3.h>

#include <climits>
#include <utility>

#include "platform/db/backend.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_quote.h"
#include "platform/db/sqlite_backend.h"

namespace landstat::db {

TableImage::TableImage(const std::string& table, const std::string& create) : table_(table) {
  PrepareSqlite();
  // On failure SQLite may still hand back a handle that holds the error message. Only a null
  // handle means it ran out of memory, and either way the handle is closed.
  if (sqlite3_open_v2(":memory:", &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    const std::string message = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    throw DbError("cannot make the table " + table + " in memory: " + message);
  }
  try {
    // Nothing of it is ever rolled back: it needs no journal.
    Run("PRAGMA journal_mode = OFF");
    Run(create);
    sqlite3_stmt* columns = nullptr;
    const std::string info = "PRAGMA table_info(" + QuoteName(table) + ")";
    if (sqlite3_prepare_v2(db_, info.c_str(), -1, &columns, nullptr) != SQLITE_OK) Raise(info);
    // Each table_info row gives the column's name in field 1 and its declared type in field 2. An
    // absent type yields a limit of 0, meaning no limit.
    while (sqlite3_step(columns) == SQLITE_ROW) {
      const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(columns, 1));
      const auto* declared = reinterpret_cast<const char*>(sqlite3_column_text(columns, 2));
      columns_.emplace_back(name ? name : "");
      max_chars_.push_back(DeclaredTextLength(declared ? declared : ""));
    }
    sqlite3_finalize(columns);
    std::string insert = "INSERT INTO " + QuoteName(table) + " VALUES (";
    // One placeholder per column, so three columns give "VALUES (?,?,?)".
    for (std::size_t i = 0; i < columns_.size(); ++i) insert += i ? ",?" : "?";
    insert += ")";
    if (sqlite3_prepare_v2(db_, insert.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
      Raise(insert);
    }
    // The transaction stays open until Seal, so no single AddRow commits on its own.
    Run("BEGIN");
  } catch (...) {
    // The destructor does not run for a constructor that threw, so the handles are released here;
    // both calls accept null.
    sqlite3_finalize(insert_);
    sqlite3_close(db_);
    throw;
  }
}

TableImage::~TableImage() {
  sqlite3_finalize(insert_);
  sqlite3_close(db_);
  sqlite3_free(pages_);
}

void TableImage::Raise(const std::string& what) const {
  throw DbError("the table " + table_ + " in memory: " + sqlite3_errmsg(db_), what);
}

void TableImage::Run(const std::string& sql) {
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) Raise(sql);
}

void TableImage::SetNull(int column) {
  // SQLite numbers its parameters from 1.
  if (sqlite3_bind_null(insert_, column + 1) != SQLITE_OK) Raise(sqlite3_sql(insert_));
}

void TableImage::SetReal(int column, double value) {
  if (sqlite3_bind_double(insert_, column + 1, value) != SQLITE_OK) Raise(sqlite3_sql(insert_));
}

void TableImage::SetText(int column, std::string_view text) {
  // As many bytes as the limit are no more characters; only a longer text
  // is counted.
  const long limit = max_chars_.at(static_cast<std::size_t>(column));
  if (limit != 0 && text.size() > static_cast<std::size_t>(limit) && CharacterCount(text) > limit) {
    throw DbError(
        TooLongFor(RowName(table_, rows_ + 1, true), columns_[column], Value(text), limit));
  }
  // sqlite3_bind_text takes the length as an int.
  if (text.size() > INT_MAX) throw DbError(RowName(table_, rows_ + 1, true) + ": a text too long");
  // Bound without a copy: the text lasts until the row is added.
  if (sqlite3_bind_text(insert_, column + 1, text.data(), static_cast<int>(text.size()),
                        SQLITE_STATIC) != SQLITE_OK) {
    Raise(sqlite3_sql(insert_));
  }
}

void TableImage::AddRow() {
  const int stepped = sqlite3_step(insert_);
  // The statement is reset before any raise, so it is ready for the next row either way.
  sqlite3_reset(insert_);
  if (stepped != SQLITE_DONE) Raise(sqlite3_sql(insert_));
  ++rows_;
}

void TableImage::Seal() {
  Run("COMMIT");
  sqlite3_finalize(insert_);
  insert_ = nullptr;
  sqlite3_int64 size = 0;
  // With flags 0, SQLite returns a fresh copy that is its own allocation, freed by sqlite3_free
  // unless LoadImage takes it.
  pages_ = sqlite3_serialize(db_, "main", &size, 0);
  if (!pages_) throw DbError("the table " + table_ + " in memory could not be kept: out of memory");
  size_ = static_cast<std::size_t>(size);
  sqlite3_close(db_);
  // The destructor's close of a null handle does nothing.
  db_ = nullptr;
}

void LoadImage(Connection& target, const std::string& schema, TableImage& image) {
  sqlite3* handle = SqliteHandle(target);
  if (!handle) throw DbError(target.Location() + " is no SQLite file to read a table into");
  if (!image.pages_) throw DbError("the table " + image.table_ + " in memory is not complete");
  const auto size = static_cast<sqlite3_int64>(image.size_);
  // SQLite takes the pages over, and frees them when done with them, even
  // when it refuses them.
  const int loaded =
      sqlite3_deserialize(handle, schema.c_str(), std::exchange(image.pages_, nullptr), size, size,
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
  image.size_ = 0;
  if (loaded != SQLITE_OK) {
    throw DbError(target.Location() + ": cannot read the table " + image.table_ +
                  " from memory: " + sqlite3_errmsg(handle));
  }
}

}  // namespace landstat::db
