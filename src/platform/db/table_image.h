#pragma once

// A table made in memory, away from the embedded database it is for, then
// copied into that database whole.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/connection.h"

struct sqlite3;
struct sqlite3_stmt;

namespace landstat::db {

// The rows are bound field by field, straight from what the caller read,
// into one prepared insert of an SQLite database in memory of the image's
// own (no Value per field), in one transaction, on whatever thread makes
// them. Sealed, the image is that database's pages, which an embedded
// connection reads as an attached database (LoadImage): "INSERT INTO t
// SELECT * FROM attached.t" then moves its records as they are stored, as
// for a table of an attached file. One thread at a time uses an image.
class TableImage {
 public:
  // Makes the table `table` by `create`, which names it so. Raises DbError.
  TableImage(const std::string& table, const std::string& create);
  ~TableImage();
  TableImage(const TableImage&) = delete;
  TableImage& operator=(const TableImage&) = delete;

  // The next row's fields by column number from 0: each column is set once
  // for each row, then the row is added. A text is read when the row is
  // added, not before.
  void SetNull(int column);
  void SetReal(int column, double value);
  // Raises DbError for a text longer than its column's declared length
  // ("varchar(60)"), naming the row, the column and the text as a
  // RowWriter of the table refuses it.
  void SetText(int column, std::string_view text);
  void AddRow();
  // The rows are all added: the table is kept as the database's pages, and
  // the database closes. Raises DbError.
  void Seal();

 private:
  friend void LoadImage(Connection& target, const std::string& schema, TableImage& image);
  [[noreturn]] void Raise(const std::string& what) const;
  void Run(const std::string& sql);

  std::string table_;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  std::vector<std::string> columns_;  // as the table names them
  std::vector<long> max_chars_;       // per column; 0 where it has no limit
  long rows_ = 0;
  unsigned char* pages_ = nullptr;  // once sealed; SQLite's allocation
  std::size_t size_ = 0;
};

// Puts a sealed image where the embedded connection `target` reads the
// database attached as `schema` (attached before, as ':memory:', and
// outside a transaction), read only, until the schema is detached or given
// another image. The image is spent. Raises DbError.
void LoadImage(Connection& target, const std::string& schema, TableImage& image);

}  // namespace landstat::db
