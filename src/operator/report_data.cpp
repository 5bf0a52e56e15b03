// The report-data export: the by-location summary tables of one unit and
// year, copied under their bare names into a new file for submission.

#include "operator/report_data.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

#include "engine/run_record.h"
#include "engine/run_workspace.h"
#include "engine/table_names.h"
#include "operator/scratch_file.h"
#include "platform/db/backend.h"
#include "platform/db/db_error.h"
#include "platform/db/reads_apart.h"
#include "platform/db/recordset.h"
#include "platform/db/row_pipe.h"
#include "platform/db/sql_quote.h"
#include "platform/db/table_image.h"
#include "platform/host/input_checks.h"
#include "platform/host/progress.h"
#include "platform/text/ascii_text.h"

namespace landstat {
namespace fs = std::filesystem;

const std::vector<std::string>& ReportTableBases() {
  static const std::vector<std::string> bases = {
      "TDLY_YJFL",   "TDLY_EJFL",   "NCTDLY_YJFL", "NCTDLY_EJFL",   "FRDTDLY_YJFL", "FRDTDLY_EJFL",
      "HDTDLY_YJFL", "HDTDLY_EJFL", "TDLY_QSYJFL", "NCTDLY_QSYJFL", "GDPDMJHZ",     "JBNTQKTJ",
      "NCTDLY_SJFL", "KTZ",         "PEWY_YJFL",   "PEWY_EJFL"};
  return bases;
}

namespace {

short UnitOfCode(const std::string& unit_code) {
  if (unit_code == "PM") return kSquareMetre;
  if (unit_code == "MU") return kMu;
  return kHectare;
}

// The unit code of a unit's name: 平方米 PM, 亩 MU, anything else GQ.
std::string UnitCodeOfText(const std::string& unit) {
  if (unit == "平方米") return "PM";
  if (unit == "亩") return "MU";
  return "GQ";
}

// The most characters a text field of a report table holds.
constexpr int kReportTextLength = 60;

// The report table's columns made from the source's: a double column as
// "double default 0.00", every other as "varchar(60)".
struct ReportColumns {
  std::string definitions;
  std::vector<std::string> names;
  std::vector<bool> doubles;
};

// `folded`: the source is a server, which folds the unquoted names of its
// tables to lower case; the report file spells them as the statistics do
// everywhere else.
ReportColumns ReportColumnsOf(const std::vector<db::ColumnInfo>& columns, bool folded) {
  ReportColumns made;
  for (const db::ColumnInfo& column : columns) {
    const bool is_double = column.type == db::FieldType::kDouble;
    const std::string name = folded ? text::ToUpperAscii(column.name) : column.name;
    made.definitions += (made.definitions.empty() ? "" : ",") + db::QuoteName(name) +
                        (is_double ? " double default 0.00"
                                   : " varchar(" + std::to_string(kReportTextLength) + ")");
    made.names.push_back(name);
    made.doubles.push_back(is_double);
  }
  return made;
}

ReportColumns ReportColumnsOf(db::Connection& source, const std::string& source_table) {
  return ReportColumnsOf(source.Columns(source_table), source.Kind() != db::DbKind::kEmbedded);
}

// The statement that makes the report table `table` of these columns.
std::string CreateStatement(const std::string& table, const ReportColumns& columns) {
  return "create table " + db::QuoteName(table) + "(" + columns.definitions + ")";
}

// The current row of `rows` as its copy stores it, each value made what
// its column takes and set by column number into `row` (SetNull, SetReal,
// SetText: a row of values or a table image).
template <class Row>
void ConvertRow(const db::RowSource& rows, const ReportColumns& columns, Row& row) {
  for (std::size_t i = 0; i < columns.names.size(); ++i) {
    const int column = static_cast<int>(i);
    // An empty or null value takes the column's default: 0.00 or null
    // (a number field reads an empty text as 0, a text field a null as
    // empty).
    if (columns.doubles[i]) {
      double number = 0.0;
      rows.NumberUnlessNull(column, number);
      row.SetReal(column, number);
    } else if (const std::string_view text = rows.Text(column); text.empty()) {
      row.SetNull(column);
    } else {
      row.SetText(column, text);
    }
  }
}

// A row of values as ConvertRow sets it.
struct ValueRow {
  std::vector<db::Value>& values;
  void SetNull(int column) { values[column] = db::Value(); }
  void SetReal(int column, double number) { values[column] = db::Value(number); }
  void SetText(int column, std::string_view text) { values[column].AssignText(text); }
};

// The rows of a source table, read in the order a plain read gives them.
std::unique_ptr<db::RowSource> ScanTable(db::Connection& source, const std::string& table) {
  return source.ScanTable(table);
}

// The rows read and stored one by one.
void CopyRows(db::Connection& source, const std::string& source_table, db::Connection& target,
              const std::string& target_table, const ReportColumns& columns) {
  // The rows are stored on a thread of their own while the next are read.
  db::RowPipe pipe(target, target_table, columns.names);
  const auto rows = ScanTable(source, source_table);
  while (rows->Next()) {
    std::vector<db::Value>& values = pipe.Row();
    values.resize(columns.names.size());
    ValueRow row{values};
    ConvertRow(*rows, columns, row);
    pipe.Add();
  }
  pipe.Close();
}

// A source table read ahead: its columns, and the report table made of its
// rows in memory as its copy stores them, under the report table's name.
struct TableRead {
  TableRead(ReportColumns made, const std::string& target_table)
      : columns(std::move(made)), image(target_table, CreateStatement(target_table, columns)) {}
  ReportColumns columns;
  db::TableImage image;
};

std::unique_ptr<TableRead> ReadTable(db::Connection& source, const std::string& table,
                                     const std::string& target_table) {
  const auto rows = source.StreamTable(table);
  if (!rows) return nullptr;  // read by its copy
  auto read = std::make_unique<TableRead>(
      ReportColumnsOf(rows->Columns(), source.Kind() != db::DbKind::kEmbedded), target_table);
  while (rows->Next()) {
    ConvertRow(*rows, read->columns, read->image);
    read->image.AddRow();
  }
  read->image.Seal();
  return read;
}

// The names the source file and the tables read ahead are attached under
// to the target's connection.
constexpr const char* kAttachedSource = "landstat_source";
constexpr const char* kAttachedImage = "landstat_image";

// Copies the rows of the table `table` of the attached database `schema`
// into the target's table of that name, in the order they are stored: the
// same columns and declarations (as a read-ahead's image has) move their
// records as they are stored.
void InsertWhole(db::Connection& target, const std::string& target_table, const char* schema,
                 const std::string& table) {
  target.Execute("insert into main." + db::QuoteName(target_table) + " select * from " + schema +
                 "." + db::QuoteName(table));
}

// A table read ahead, stored whole from its image in the transaction of
// its making.
void StoreImage(db::Connection& target, const std::string& target_table, TableRead& read) {
  db::LoadImage(target, kAttachedImage, read.image);
  db::Transaction unit(target);
  target.Execute(CreateStatement(target_table, read.columns));
  InsertWhole(target, target_table, kAttachedImage, target_table);
  unit.Commit();
}

// Copies the rows of the attached source's table as SQLite stores them, in
// the transaction of the table's making; keeps them when `as_stored` then
// says their values are those CopyRows would store. False, the rows undone,
// when not, or when the engine refuses the copy (a table of other columns
// than its declared ones, say): the table is then copied row by row.
bool CopiedAsStored(db::Connection& target, const std::string& create,
                    const std::string& source_table, const std::string& target_table,
                    const std::function<bool()>& as_stored) {
  db::Transaction unit(target);
  target.Execute(create);
  try {
    InsertWhole(target, target_table, kAttachedSource, source_table);
  } catch (const db::DbError&) {
    if (target.Lost()) throw;
    return false;
  }
  if (!as_stored()) return false;
  unit.Commit();
  return true;
}

// The copy of one table; empty when done, else the database's words. A
// table whose rows may hold what CopyRows would store (`as_stored`, when
// given, tells whether they do: see StoredAsCopied) is copied within the
// engine from the attached source, the same rows in the same order; a table
// read ahead (`read`) is stored whole from its image.
std::string CopyTable(db::Connection& source, const std::string& source_table,
                      db::Connection& target, const std::string& target_table,
                      const std::function<bool()>& as_stored = {}, TableRead* read = nullptr) {
  try {
    if (read) {
      StoreImage(target, target_table, *read);
      return "";
    }
    const ReportColumns columns = ReportColumnsOf(source, source_table);
    const std::string create = CreateStatement(target_table, columns);
    if (as_stored && CopiedAsStored(target, create, source_table, target_table, as_stored)) {
      return "";
    }
    db::Transaction unit(target);
    target.Execute(create);
    CopyRows(source, source_table, target, target_table, columns);
    unit.Commit();
    return "";
  } catch (const db::DbError& error) {
    return error.what();
  }
}

// The condition a row of `columns` meets when CopyRows would store one of
// its values otherwise than it is stored: a number field null or holding
// no number; another field empty, holding no text (bar an integer
// field's integers, whose text the engine and CopyRows spell alike) or a
// text longer than the report's texts may be (which CopyRows refuses). In
// the engine's order numbers come before texts and texts before blobs, and
// the largest of several values is null when one is: the number fields
// are tested a group at a time.
std::string ChangedByCopy(const std::vector<db::ColumnInfo>& columns) {
  constexpr std::size_t kGroup = 100;  // within the engine's bound on arguments
  std::string changed = "0";
  std::vector<std::string> numbers;
  const auto test_numbers = [&] {
    if (numbers.empty()) return;
    std::string largest = numbers.front();
    for (std::size_t i = 1; i < numbers.size(); ++i) largest += "," + numbers[i];
    if (numbers.size() > 1) largest = "max(" + largest + ")";
    changed += " or (" + largest + " < '') is not 1";
    numbers.clear();
  };
  for (const db::ColumnInfo& column : columns) {
    const std::string name = db::QuoteName(column.name);
    if (column.type == db::FieldType::kDouble) {
      numbers.push_back(name);
      if (numbers.size() == kGroup) test_numbers();
      continue;
    }
    const std::string integer =
        column.type == db::FieldType::kInteger ? " or typeof(" + name + ") = 'integer'" : "";
    changed += " or not (" + name + " is null or (" + name + " > '' and " + name +
               " < x'' and length(" + name + ") <= " + std::to_string(kReportTextLength) + ")" +
               integer + ")";
  }
  test_numbers();
  return changed;
}

// Whether every row of an embedded table holds what CopyRows would store,
// so that copying it as stored makes the same table: a plain table (no
// view, no hidden column) without an index, so that a plain read gives its
// rows in the order they are stored.
bool StoredAsCopied(db::Connection& reader, const std::string& table) {
  const std::vector<db::ColumnInfo> columns = reader.Columns(table);
  const std::vector<db::Value> named = {db::Value(table)};
  const bool plain =
      reader.Scalar(
                "select count(*) from sqlite_master where type = 'table' and name = ? "
                "collate nocase",
                named)
              .AsInteger() == 1 &&
      reader.Scalar(
                "select count(*) from sqlite_master where type = 'index' and tbl_name = ? "
                "collate nocase",
                named)
              .AsInteger() == 0 &&
      reader.Scalar("select count(*) from pragma_table_xinfo(?)", named).AsInteger() ==
          static_cast<long long>(columns.size());
  return plain && reader.Scalar("select not exists (select 1 from " + db::QuoteName(table) +
                                " where " + ChangedByCopy(columns) + ")")
                          .AsInteger() != 0;
}

// A database attached to the target's connection while this lives, for
// copies of whole tables within the engine: the source file, when both are
// embedded files, or the images of the tables read ahead. Attached reads
// only.
class AttachedDatabase {
 public:
  // Attaches `file` (':memory:', a database in memory) as `schema`, when
  // `wanted`.
  AttachedDatabase(db::Connection& target, const std::string& file, const char* schema, bool wanted)
      : target_(target), schema_(schema) {
    if (!wanted) return;
    try {
      target.Execute(std::string("ATTACH DATABASE ? AS ") + schema, {db::Value(file)});
      attached_ = true;
      // Its schema is read now, while the tables are read elsewhere, not
      // by the first copy.
      target.Scalar(std::string("SELECT count(*) FROM ") + schema + ".sqlite_master");
      readable_ = true;
    } catch (const db::DbError&) {
      // A file the engine cannot attach (in another text encoding, say) is
      // copied row by row.
    }
  }
  ~AttachedDatabase() {
    try {
      if (attached_) target_.Execute(std::string("DETACH DATABASE ") + schema_);
    } catch (const db::DbError&) {
      // Detached when the connection closes.
    }
  }
  AttachedDatabase(const AttachedDatabase&) = delete;
  AttachedDatabase& operator=(const AttachedDatabase&) = delete;
  bool Attached() const { return readable_; }

 private:
  db::Connection& target_;
  const char* schema_;
  bool attached_ = false, readable_ = false;
};

// StoredAsCopied of each table of the embedded file named (an empty name is
// none), the tables read side by side on a thread of their own while the
// tables are copied. A read that fails answers no: the copy then meets the
// failure itself.
class StoredAsCopiedReads {
 public:
  StoredAsCopiedReads(const std::string& file, std::vector<std::string> tables, bool wanted)
      : tables_(std::move(tables)), promises_(tables_.size()) {
    for (std::promise<bool>& promise : promises_) answers_.push_back(promise.get_future());
    std::vector<Read> reads = Reads(wanted);
    // On a connection of their own, not the one the copies read.
    const auto read_all = [this, file, reads] { ReadAll(file, reads); };
    try {
      if (!reads.empty()) {
        thread_ = std::thread(read_all);
        return;
      }
    } catch (const std::system_error&) {
      // No thread to spare: the reads go first.
    }
    read_all();
  }
  ~StoredAsCopiedReads() {
    if (thread_.joinable()) thread_.join();
  }
  StoredAsCopiedReads(const StoredAsCopiedReads&) = delete;
  StoredAsCopiedReads& operator=(const StoredAsCopiedReads&) = delete;

  // Whether table `i` is stored as copied, once it is read.
  bool Await(std::size_t i) { return answers_[i].get(); }

 private:
  using Read = std::function<void(db::Connection&)>;

  // A read opens the file and reads its schema first: the tables are dealt
  // out to a few reads, each reading its own in order. The copies, one
  // table at a time, take about as long as reading two tables: four reads
  // keep ahead of them, and each read more would read the schema again.
  std::vector<Read> Reads(bool wanted) {
    std::vector<std::size_t> named;
    for (std::size_t i = 0; i < tables_.size(); ++i) {
      if (wanted && !tables_[i].empty()) named.push_back(i);
    }
    const std::size_t count = std::min({named.size(), db::Workers(), std::size_t{4}});
    std::vector<Read> reads;
    for (std::size_t read = 0; read < count; ++read) {
      reads.push_back([this, named, read, count](db::Connection& reader) {
        for (std::size_t at = read; at < named.size(); at += count) {
          Answer(named[at], StoredAsCopied(reader, tables_[named[at]]));
        }
      });
    }
    return reads;
  }

  void ReadAll(const std::string& file, const std::vector<Read>& reads) {
    try {
      if (!reads.empty()) {
        db::Connection database(file);
        db::ReadApart(database, reads);
      }
    } catch (...) {
      // The tables not yet answered are copied row by row.
    }
    for (std::size_t i = 0; i < promises_.size(); ++i) Answer(i, false);
  }

  // The first answer of each table counts.
  void Answer(std::size_t i, bool as_stored) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (answered_.insert(i).second) promises_[i].set_value(as_stored);
  }

  const std::vector<std::string> tables_;
  std::vector<std::promise<bool>> promises_;
  std::vector<std::future<bool>> answers_;
  std::mutex mutex_;
  std::set<std::size_t> answered_;
  std::thread thread_;
};

// The tables of a server read ahead of their copies on a few connections
// of their own, no further ahead of the copies than a few tables: the
// server sends the next tables' rows and the client makes each table in
// memory as its copy stores it, row by row as the rows come, while one
// table is stored. The connections open and read at once, while the export
// is checked: what an export the checks refuse read is dropped, as is a
// table the source does not hold. A table that cannot be read ahead (one
// holding a text too long for its column, say) is read by its copy row by
// row.
class ServerReadAhead {
 public:
  // Reads `tables` (an empty name is none), in the order they are copied,
  // each into the report table of its place in `targets`, when `wanted`.
  ServerReadAhead(const std::string& conninfo, bool wanted, std::vector<std::string> tables,
                  std::vector<std::string> targets)
      : tables_(std::move(tables)),
        targets_(std::move(targets)),
        reads_(tables_.size()),
        ended_(tables_.size(), 0) {
    if (!wanted) return;
    for (std::size_t i = 0; i < kLanes; ++i) {
      // Counted before it starts, as it may end at once; the reads started
      // before it may be ending too.
      {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ += 1;
      }
      try {
        threads_.emplace_back([this, conninfo] { ReadTables(conninfo); });
      } catch (const std::system_error&) {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ -= 1;
        break;  // the process's limit: fewer reads ahead
      }
    }
  }
  ~ServerReadAhead() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : threads_) thread.join();
  }
  ServerReadAhead(const ServerReadAhead&) = delete;
  ServerReadAhead& operator=(const ServerReadAhead&) = delete;

  // Whether tables are read ahead.
  bool Reads() const { return !threads_.empty(); }

  // Table `i` as read ahead, once it is; null when it was not.
  TableRead* Await(std::size_t i) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return ended_[i] != 0 || running_ == 0; });
    return reads_[i].get();
  }
  // Table `i` is copied (or passed over): its image goes, and the reads
  // may go further.
  void Done(std::size_t i) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (reads_[i]) {
        reads_[i].reset();
        --held_;
      }
      copied_ = std::max(copied_, i + 1);
    }
    changed_.notify_all();
  }

 private:
  // Connections reading, and tables at most being read or waiting to be
  // copied (a small table read while a larger one is stored need not hold
  // its connection up).
  static constexpr std::size_t kLanes = 4;
  static constexpr std::size_t kAhead = 8;

  void ReadTables(const std::string& conninfo) {
    try {
      db::Connection source(conninfo);
      for (std::size_t i = Next(); i < tables_.size(); i = Next()) {
        std::unique_ptr<TableRead> read;
        try {
          read = ReadTable(source, tables_[i], targets_[i]);
        } catch (...) {
          // Its copy reads it and meets what went wrong itself.
        }
        End(i, std::move(read));
      }
    } catch (...) {
      // No connection of its own: the other reads or the copies do.
    }
    std::lock_guard<std::mutex> lock(mutex_);
    --running_;
    changed_.notify_all();
  }

  // The next table to read, once fewer than kAhead tables are being read
  // or wait to be copied; past the last when the reads are to stop.
  std::size_t Next() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      while (next_ < tables_.size() && (tables_[next_].empty() || next_ < copied_)) ++next_;
      if (stop_ || next_ >= tables_.size()) return tables_.size();
      if (held_ < kAhead) {
        ++held_;
        return next_++;
      }
      changed_.wait(lock);
    }
  }

  // Table `i` is read; `read` is null when it could not be. A read the
  // copies passed meanwhile goes at once.
  void End(std::size_t i, std::unique_ptr<TableRead> read) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (read && i >= copied_) {
        reads_[i] = std::move(read);
      } else {
        --held_;
      }
      ended_[i] = 1;
    }
    changed_.notify_all();
  }

  const std::vector<std::string> tables_, targets_;
  std::vector<std::unique_ptr<TableRead>> reads_;
  std::vector<char> ended_;
  std::size_t next_ = 0, copied_ = 0, running_ = 0;
  std::size_t held_ = 0;  // tables being read, or read and not yet copied
  bool stop_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> threads_;
};

// The report tables of the unit as the source names them, whether it holds
// them or not, in the order they are copied.
std::vector<std::string> SourceTables(const TableNames& names, const std::string& unit_code) {
  std::vector<std::string> sources;
  for (const std::string& base : ReportTableBases()) {
    sources.push_back(names.Summary('Z', UnitOfCode(unit_code), base));
  }
  return sources;
}

// The read-ahead of the tables of a source of this kind (none but a
// server's, and a server's only when there is a processor to spare).
std::unique_ptr<ServerReadAhead> ReadAhead(const std::string& source, db::DbKind kind,
                                           const TableNames& names, const std::string& unit_code) {
  return std::make_unique<ServerReadAhead>(source,
                                           kind == db::DbKind::kServer && db::Workers() >= 2,
                                           SourceTables(names, unit_code), ReportTableBases());
}

// CopyReportTables, the tables of a server read by `ahead`.
short CopyTables(db::Connection& source, db::Connection& target, const TableNames& names,
                 const std::string& unit_code, ServerReadAhead& ahead,
                 std::vector<std::string>* copied, std::vector<std::string>* failed) {
  const std::vector<std::string>& bases = ReportTableBases();
  std::vector<std::string> sources = SourceTables(names, unit_code);
  for (std::string& table : sources) {
    if (!source.TableExists(table)) table.clear();
  }
  const bool embedded = source.Kind() == db::DbKind::kEmbedded && !source.FilePath().empty() &&
                        target.Kind() == db::DbKind::kEmbedded;
  StoredAsCopiedReads as_stored(source.FilePath(), sources, embedded);
  const AttachedDatabase attached(target, source.FilePath(), kAttachedSource, embedded);
  // Where the images cannot be read, each table read ahead is read again,
  // row by row.
  const AttachedDatabase images(target, ":memory:", kAttachedImage, ahead.Reads());
  for (std::size_t i = 0; i < bases.size(); ahead.Done(i++)) {
    const std::string& base = bases[i];
    host::StepStage(static_cast<long>(i), static_cast<long>(bases.size()));
    // After the operator's cancel no table is copied.
    if (host::JobCancelled()) return 0;
    const std::string& source_table = sources[i];
    if (source_table.empty()) continue;
    // Copied as stored while its values are read, and kept if they are so.
    const std::function<bool()> stored = [&as_stored, i] { return as_stored.Await(i); };
    const std::string error =
        CopyTable(source, source_table, target, base, attached.Attached() ? stored : nullptr,
                  images.Attached() ? ahead.Await(i) : nullptr);
    if (error.empty()) {
      if (copied) copied->push_back(base);
    } else if (failed) {
      failed->push_back(source_table + " (" + error + ")");
    }
    // A full or failing disk, a lost server: no table after it is copied.
    if (source.Lost() || target.Lost()) return 0;
  }
  return 1;
}

// Why the source holds none of the report tables of `unit_code`: the units
// it holds them in, if any. Empty when it holds some.
std::string UnitProblem(db::Connection& source, const TableNames& names,
                        const std::string& unit_code) {
  const auto holds = [&](short unit) {
    return std::any_of(ReportTableBases().begin(), ReportTableBases().end(),
                       [&](const std::string& base) {
                         return source.TableExists(names.Summary('Z', unit, base));
                       });
  };
  const short unit = UnitOfCode(unit_code);
  if (holds(unit)) return "";
  std::string held;
  for (short other : {kSquareMetre, kHectare, kMu}) {
    if (other != unit && holds(other)) {
      held += std::string(held.empty() ? "" : ", ") + UnitText(other);
    }
  }
  return "the statistics of " + names.Year() + " " + names.County() + " hold no report tables in " +
         UnitText(unit) + (held.empty() ? std::string() : ", only in " + held);
}

std::string RequestProblem(const ReportDataRequest& request) {
  if (std::string key = host::SurveyKeyProblem(request.year, request.county); !key.empty()) {
    return key;
  }
  std::error_code unusable;
  if (request.output_folder.empty() || !fs::is_directory(request.output_folder, unusable)) {
    return "the output folder " + request.output_folder + " is not a folder";
  }
  return "";
}

// Why an existing file at the target must not be replaced: it holds a
// table that is no report table (a statistics database of the same name,
// say), or is no database. Empty when there is no file or an earlier
// report-data file.
std::string TargetProblem(const std::string& target) {
  std::error_code unusable;
  if (!fs::exists(target, unusable)) return "";
  try {
    db::Connection earlier(target);
    const std::vector<std::string>& bases = ReportTableBases();
    for (const std::string& table : earlier.ListTables()) {
      if (std::find(bases.begin(), bases.end(), table) == bases.end()) {
        return target + " holds the table " + table +
               ", not report data only: choose another folder";
      }
    }
    return "";
  } catch (const db::DbError& error) {
    return target + " is not a report-data file (" + error.what() + "): choose another folder";
  }
}

ReportDataResult Failed(ReportDataResult result, const std::string& why) {
  result.report.outcome = RunOutcome::kFailed;
  result.report.failures += 1;
  result.report.messages.push_back(why);
  return result;
}

}  // namespace

std::string ReportDataFile(const std::string& folder, const std::string& statistics_folder,
                           const std::string& year, const std::string& county) {
  // Compared as the folders they resolve to, however they are spelt
  // (relative, through a link, with "..").
  const auto resolved = [](const std::string& path) {
    std::error_code error;
    fs::path full = fs::weakly_canonical(fs::absolute(path), error);
    if (error) full = fs::absolute(path);
    return (full / "").lexically_normal();
  };
  const bool same = !statistics_folder.empty() && resolved(folder) == resolved(statistics_folder);
  return (fs::path(folder) / (year + county + (same ? "1" : "") + ".sqlite")).string();
}

short CopyReportTable(db::Connection& source, const std::string& source_table,
                      db::Connection& target, const std::string& target_table) {
  return CopyTable(source, source_table, target, target_table).empty() ? 1 : 0;
}

short CopyReportTables(db::Connection& source, db::Connection& target, const std::string& year,
                       const std::string& county, const std::string& unit_code, bool server,
                       std::vector<std::string>* copied, std::vector<std::string>* failed) {
  const TableNames names(server ? 1 : 0, year, county);
  const auto ahead = ReadAhead(source.ConnectionString(), source.Kind(), names, unit_code);
  return CopyTables(source, target, names, unit_code, *ahead, copied, failed);
}

ReportDataResult GenerateReportData(const ReportDataRequest& request) {
  const auto start = std::chrono::steady_clock::now();
  ReportDataResult result;
  if (const std::string problem = RequestProblem(request); !problem.empty()) {
    return Failed(std::move(result), problem);
  }
  host::JobStages stages("正在生成数据...", {{"tables", 1}});
  try {
    const db::DbKind kind = db::ParseConnectionString(request.source).kind;
    const bool server = kind != db::DbKind::kEmbedded;
    const TableNames names(server ? 1 : 0, request.year, request.county);
    const std::string unit_code = UnitCodeOfText(request.unit);
    // While a job works on the year its tables are being replaced; none
    // may start until every table is read.
    const JobReadHold hold(request.source, request.year, request.county);
    if (!hold.RunningJob().empty()) {
      return Failed(std::move(result),
                    "a job is running on " + hold.RunningJob() + "; export when it has ended");
    }
    // A server's tables are read ahead while the export is checked.
    const auto ahead = ReadAhead(request.source, kind, names, unit_code);
    db::Connection source(request.source);
    if (const std::string problem = ReadableStatisticsProblem(source, request.year, request.county);
        !problem.empty()) {
      return Failed(std::move(result), problem);
    }
    if (const std::string problem = UnitProblem(source, names, unit_code); !problem.empty()) {
      return Failed(std::move(result), problem);
    }
    result.target = ReportDataFile(request.output_folder, server ? "" : request.statistics_folder,
                                   request.year, request.county);
    // Only an earlier report-data file is replaced, never the statistics
    // database itself or another file that happens to have its name.
    if (const std::string problem = TargetProblem(result.target); !problem.empty()) {
      return Failed(std::move(result), problem);
    }
    ScratchBeside scratch(result.target, "report");
    if (!scratch.Made()) return Failed(std::move(result), scratch.Error());
    std::vector<std::string> failed;
    {
      db::Connection target(scratch.Path());
      // The scratch file is synced once when it is published; the commits
      // of its tables need not each wait for the disk.
      RunWorkspace::SpeedUpWorkingCopy(target);
      CopyTables(source, target, names, unit_code, *ahead, &result.copied, &failed);
      // The file is not written then, and the earlier one stays.
      if (const std::optional<db::DbError> lost = target.Lost() ? target.Lost() : source.Lost()) {
        return Failed(std::move(result), lost->what());
      }
      if (host::JobCancelled()) return Failed(std::move(result), "作业已取消");
      target.Close();
    }
    std::string error;
    if (!scratch.Publish(error)) return Failed(std::move(result), error);
    result.report.outcome =
        failed.empty() ? RunOutcome::kCompleted : RunOutcome::kCompletedWithFailures;
    result.report.failures = static_cast<long>(failed.size());
    for (const std::string& table : failed) {
      result.report.messages.push_back("table " + table + " was not copied");
    }
    result.report.tables = result.copied;
  } catch (const db::DbError& error) {
    return Failed(std::move(result), error.what());
  }
  result.report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return result;
}

}  // namespace landstat
