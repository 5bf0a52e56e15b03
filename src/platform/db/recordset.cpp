/*
 * Gives a cursor over one SQL statement and, when the statement selects from a single existing
 * table, lets the caller edit the current row or add rows. The query is rewritten to put the
 * table's row id first under kRowIdAlias. Run queries, hides that column, loads text limits and
 * fetches the first row. Edits gather in row_ with changed_ flags, and StorePending writes them
 * before the cursor moves and on Update, AddNew and Close, inside one implicit transaction begun
 * on the first write. Close ends that transaction and Abandon rolls it back. RowWriter adds or
 * updates rows by column number in the same implicit transaction.
 */
#include "platform/db/recordset.h"

#include <atomic>
#include <exception>

#include "platform/db/backend.h"
#include "platform/db/db_error.h"
#include "platform/db/sql_text.h"
#include "platform/text/ascii_text.h"

namespace landstat::db {
namespace {

// A number of its own for every row writer of the process, never 0.
std::uint64_t NextWriterShape() {
  // The increment is atomic, so writers made on different threads still get distinct numbers; the
  // first call returns 1.
  static std::atomic<std::uint64_t> last{0};
  return ++last;
}

// Fetch takes the value under this alias as row_id_, and Run removes its column from the visible
// fields.
constexpr const char* kRowIdAlias = "landstat_rowid";

// A value no text limit refuses: null, no limit, or a text that fits (no
// more bytes than the limit, or no more characters), seen without a copy.
// Anything else is checked by TooLongFor, with the row's name made only
// then.
bool PassesLimit(const Value& value, long limit) {
  // A limit of 0 means the column has no limit.
  if (limit == 0 || value.IsNull()) return true;
  const std::string_view text = value.TextView();
  // Bytes are compared first because that is cheap: a 10-byte text under a limit of 12 passes
  // without counting characters, and only a longer text is counted. A non-null value that is not
  // text returns false and is left to TooLongFor.
  return value.IsText() &&
         (text.size() <= static_cast<std::size_t>(limit) || CharacterCount(text) <= limit);
}

}  // namespace

Recordset::Recordset(Connection& connection, std::string_view sql)
    : connection_(connection),
      sql_(text::Trim(sql)),
      uncaught_at_open_(std::uncaught_exceptions()) {
  // The recordset then stays closed with eof_ true, so any Move call raises.
  if (!ReturnsRows(sql_)) {
    // An action statement opened as a recordset just runs.
    connection_.Execute(sql_);
    return;
  }
  Backend& backend = connection_.backend();
  if (auto single = ParseSingleTableSelect(sql_); single && backend.TableExists(single->table)) {
    table_ = single->table;
    // For "SELECT a, b FROM t WHERE x" this yields "SELECT t.<row id> AS landstat_rowid, a, b FROM
    // <StableScanOf(t)> WHERE x".
    cursor_sql_ = "SELECT " + table_ + "." + backend.RowIdColumn() + " AS " + kRowIdAlias + ", " +
                  single->list + " FROM " + backend.StableScanOf(table_) + single->rest;
    writable_ = true;
  }
  Run();
}

Recordset::~Recordset() {
  // An error is unwinding past the recordset, so nothing pending is stored and its writes are
  // rolled back.
  if (std::uncaught_exceptions() > uncaught_at_open_) {
    Abandon();
    return;
  }
  try {
    Close();
  } catch (const DbError&) {
    // A destructor cannot report; callers that care call Close themselves.
  }
}

void Recordset::Abandon() {
  if (!open_) return;
  open_ = false;
  adding_ = dirty_ = false;
  // The connection was closed since the cursor opened: the cursor is detached before it is
  // released, and no rollback is sent.
  if (generation_ != connection_.Generation()) {
    wrote_ = false;
    if (source_) source_->Detach();
    source_.reset();
    return;
  }
  try {
    if (wrote_) {
      wrote_ = false;
      connection_.backend().AbandonImplicit();
    }
  } catch (const DbError&) {
    // The rollback is the report's consequence; the error in flight is the
    // report.
  }
  source_.reset();
}

void Recordset::Run() {
  Backend& backend = connection_.backend();
  // RequireOpen and Close compare against this to notice that the connection was closed under the
  // cursor.
  generation_ = connection_.Generation();
  if (writable_) {
    // If the rewritten query fails, the original statement is read instead and the recordset stays
    // read-only.
    try {
      source_ = backend.Query(cursor_sql_, {});
    } catch (const DbError&) {
      // A view or a table without row ids: read it, but do not write it.
      writable_ = false;
    }
  }
  if (!writable_) source_ = backend.Query(sql_, {});
  open_ = true;
  columns_ = source_->Columns();
  rows_walked_ = 0;
  if (writable_) {
    // Drops the row-id column so that field indexes match the caller's select list.
    columns_.erase(columns_.begin());
    const auto& limits = backend.TextLimits(table_);
    max_chars_.assign(columns_.size(), 0);
    // Limits are looked up by lower-case column name.
    for (std::size_t i = 0; i < columns_.size() && !limits.empty(); ++i) {
      if (auto found = limits.find(text::ToLowerAscii(columns_[i].name)); found != limits.end()) {
        max_chars_[i] = found->second;
      }
    }
  }
  index_of_.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // emplace keeps the first of two fields with the same name, so IndexOf returns the earlier
    // one.
    index_of_.emplace(text::ToLowerAscii(columns_[i].name), static_cast<int>(i));
  }
  Fetch();
}

void Recordset::Fetch() {
  std::vector<Value> raw;
  eof_ = !source_->Fetch(raw);
  changed_.assign(columns_.size(), false);
  dirty_ = false;
  if (eof_) {
    // At the end the row is all nulls, which is what AddNew and CancelUpdate start from.
    row_.assign(columns_.size(), Value());
    row_id_ = Value();
    return;
  }
  // Counts from 1, so the first row is row 1 in refusals.
  ++rows_walked_;
  if (writable_) {
    row_id_ = std::move(raw.front());
    row_.assign(std::make_move_iterator(raw.begin() + 1), std::make_move_iterator(raw.end()));
  } else {
    row_ = std::move(raw);
  }
}

void Recordset::RequireOpen(const char* what) const {
  if (!open_) throw DbError(std::string(what) + " on a closed recordset", sql_);
  if (generation_ != connection_.Generation()) {
    throw DbError(std::string(what) + ": the connection of the recordset was closed", sql_);
  }
}

void Recordset::MoveFirst() {
  RequireOpen("MoveFirst");
  StorePending();
  // The old cursor is released before the statement runs again; Run sets rows_walked_ back to 0.
  source_.reset();
  Run();
}

void Recordset::MoveNext() {
  RequireOpen("MoveNext");
  // Allowed at the end while adding, so a row begun after the last row can still be stored by
  // moving on.
  if (eof_ && !adding_) throw DbError("MoveNext past the end of the recordset", sql_);
  StorePending();
  Fetch();
}

long Recordset::RecordCount() {
  RequireOpen("RecordCount");
  // Counts in a separate statement, so the cursor does not move.
  return static_cast<long>(
      connection_.Scalar("SELECT COUNT(*) FROM (" + sql_ + ") landstat_count").AsInteger());
}

const std::string& Recordset::FieldName(int index) const {
  if (index < 0 || index >= FieldCount()) {
    throw DbError("field index " + std::to_string(index) + " is out of range", sql_);
  }
  return columns_[index].name;
}

FieldType Recordset::Type(int index) const {
  FieldName(index);
  // The declared type comes first; otherwise the type is judged from the current value, and a null
  // or end-of-walk row gives kUnknown.
  if (columns_[index].type != FieldType::kUnknown) return columns_[index].type;
  const Value& value = row_[index];
  if (value.IsInteger()) return FieldType::kInteger;
  if (value.IsDouble()) return FieldType::kDouble;
  return value.IsText() ? FieldType::kText : FieldType::kUnknown;
}

int Recordset::IndexOf(std::string_view name) const {
  auto found = index_of_.find(text::ToLowerAscii(name));
  if (found == index_of_.end()) {
    throw DbError("no field named " + std::string(name) + " in the recordset", sql_);
  }
  return found->second;
}

bool Recordset::HasField(std::string_view name) const {
  return index_of_.count(text::ToLowerAscii(name)) != 0;
}

const Value& Recordset::Field(int index) const {
  FieldName(index);
  // adding_ lets the new row be read even when the walk is at its end.
  if (eof_ && !adding_) throw DbError("no current row: the recordset is at its end", sql_);
  return row_[index];
}

std::string Recordset::Text(std::string_view name) const {
  return Field(name).AsText();
}

double Recordset::Number(std::string_view name) const {
  return Field(name).AsDouble(name);
}

void Recordset::RequireWritable(const char* what) const {
  RequireOpen(what);
  if (!writable_) {
    throw DbError(std::string(what) + " needs a recordset over a single table", sql_);
  }
}

void Recordset::SetField(std::string_view name, const Value& value) {
  SetField(IndexOf(name), value);
}

void Recordset::SetField(int index, const Value& value) {
  RequireWritable("SetField");
  const std::string& name = FieldName(index);
  if (eof_ && !adding_) throw DbError("no current row to write " + name + " into", sql_);
  // The value is converted before anything changes, so if the conversion raises, the row and its
  // flags stay as they were.
  Value stored = value.ForColumn(Type(index), name);
  // The snapshot is taken only at the first edit, so it holds the row as read and not as changed
  // by earlier SetField calls.
  if (!dirty_ && !adding_) saved_row_ = row_;
  row_[index] = std::move(stored);
  changed_[index] = true;
  dirty_ = true;
}

void Recordset::AddNew() {
  RequireWritable("AddNew");
  // A row already being added or edited is stored before the new one begins.
  StorePending();
  // At the end there is no current row to keep; CancelUpdate then sets the row back to nulls.
  if (!eof_) saved_row_ = row_;
  row_.assign(columns_.size(), Value());
  changed_.assign(columns_.size(), false);
  adding_ = true;
  dirty_ = false;
}

void Recordset::Update() {
  RequireWritable("Update");
  StorePending();
}

void Recordset::CancelUpdate() {
  if (adding_ || dirty_) row_ = saved_row_;
  if (adding_ && eof_) row_.assign(columns_.size(), Value());
  adding_ = false;
  dirty_ = false;
  changed_.assign(columns_.size(), false);
}

void Recordset::StorePending() {
  if (adding_) {
    StoreNewRow();
  } else if (dirty_) {
    StoreRowChanges();
  }
}

void Recordset::BeginWrite() {
  // Only the first write of the recordset begins the transaction; Close or Abandon ends it.
  if (wrote_) return;
  connection_.backend().BeginImplicit();
  wrote_ = true;
}

std::vector<std::string> Recordset::ChangedNames() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (changed_[i]) names.push_back(columns_[i].name);
  }
  return names;
}

std::vector<Value> Recordset::ChangedValues() const {
  std::vector<Value> values;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (changed_[i]) values.push_back(row_[i]);
  }
  return values;
}

void Recordset::StoreNewRow() {
  BeginWrite();
  // Flags are cleared first, so a refused or failed insert is not tried again by a later
  // StorePending or Close.
  adding_ = false;
  dirty_ = false;
  const std::vector<std::string> names = ChangedNames();
  const std::vector<Value> values = ChangedValues();
  // Refused rows are counted too, so added rows are named 1, 2, 3 in the order AddNew began them.
  const long record = ++rows_added_;
  const std::string too_long = TooLongText(record, true);
  changed_.assign(columns_.size(), false);
  // The current row is put back before any refusal is raised, so the walk goes on from it.
  if (!eof_) row_ = saved_row_;  // the walk goes on from the row it was on
  if (!too_long.empty()) throw DbError(too_long);
  // Shape 0 is never a writer's number from NextWriterShape.
  connection_.backend().InsertRow(table_, names, values, record, 0);
}

std::string Recordset::TooLongText(long record, bool added) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    // Only written fields are checked; the others keep their stored values.
    if (!changed_[i] || PassesLimit(row_[i], max_chars_[i])) continue;
    std::string refusal =
        TooLongFor(RowName(table_, record, added), columns_[i].name, row_[i], max_chars_[i]);
    if (!refusal.empty()) return refusal;
  }
  return {};
}

void Recordset::StoreRowChanges() {
  BeginWrite();
  dirty_ = false;
  const std::vector<std::string> names = ChangedNames();
  const std::vector<Value> values = ChangedValues();
  const std::string too_long = TooLongText(rows_walked_, false);
  changed_.assign(columns_.size(), false);
  try {
    if (!too_long.empty()) throw DbError(too_long);
    // The backend returns the id under which the row is now kept.
    row_id_ = connection_.backend().UpdateRow(table_, row_id_, names, values, rows_walked_);
  } catch (const DbError&) {
    // The row goes back to how it was read, and its changes are lost because changed_ was already
    // cleared.
    row_ = saved_row_;
    throw;
  }
}

void Recordset::FinishWrites() {
  if (!wrote_) return;
  wrote_ = false;
  connection_.backend().EndImplicit();
}

void Recordset::Close() {
  if (!open_) return;
  if (generation_ != connection_.Generation()) {
    // The connection was closed under this recordset: its cursor and any
    // write transaction ended with it.
    open_ = false;
    adding_ = dirty_ = wrote_ = false;
    if (source_) source_->Detach();
    source_.reset();
    throw DbError("the connection was closed before the recordset", sql_);
  }
  try {
    StorePending();
  } catch (...) {
    open_ = false;
    source_.reset();
    FinishWrites();
    throw;
  }
  open_ = false;
  source_.reset();
  FinishWrites();
}

RowWriter::RowWriter(Connection& connection, std::string table, std::vector<std::string> columns)
    : connection_(connection),
      table_(std::move(table)),
      columns_(std::move(columns)),
      shape_(NextWriterShape()) {
  // Columns are named as the table spells them (a server folds unquoted
  // names to lower case), whatever case the caller used.
  std::unordered_map<std::string, std::string> spelled;
  for (const ColumnInfo& column : connection_.Columns(table_)) {
    spelled[text::ToLowerAscii(column.name)] = column.name;
  }
  const auto& limits = connection_.backend().TextLimits(table_);
  for (std::string& column : columns_) {
    const std::string lower = text::ToLowerAscii(column);
    const auto found = spelled.find(lower);
    // Every given column must exist in the table, in any case.
    if (found == spelled.end()) throw DbError("table " + table_ + " has no column " + column);
    column = found->second;
    const auto limit = limits.find(lower);
    // For columns {"Name", "Id"} with only name limited to 40, max_chars_ is {40, 0} and limited_
    // is {0}.
    max_chars_.push_back(limit == limits.end() ? 0 : limit->second);
    if (max_chars_.back() != 0) limited_.push_back(max_chars_.size() - 1);
  }
}

RowWriter::~RowWriter() {
  // Only a writer that began writing and was never closed rolls back.
  if (!writing_) return;
  try {
    // Rows added but never declared done are rolled back with the
    // transaction the writer shares.
    connection_.backend().AbandonImplicit();
  } catch (const DbError&) {
    // The error that destroyed the writer is the report.
  }
}

void RowWriter::Add(const std::vector<Value>& values) {
  Add(values, rows_ + 1);
}

void RowWriter::Add(const std::vector<Value>& values, long record) {
  // A row refused for its texts is counted, as the rows are numbered.
  if (values.size() == columns_.size()) ++rows_;
  Check(values, record);
  Insert(values, record);
}

void RowWriter::AddChecked(const std::vector<Value>& values, long record) {
  // Counted without checking the size, since Check has already passed it.
  ++rows_;
  Insert(values, record);
}

void RowWriter::BeginWrites() {
  if (writing_) return;
  connection_.backend().BeginImplicit();
  writing_ = true;
}

void RowWriter::Insert(const std::vector<Value>& values, long record) {
  BeginWrites();
  connection_.backend().InsertRow(table_, columns_, values, record, shape_);
}

void RowWriter::Update(const Value& row_id, const std::vector<Value>& values, long record) {
  // added is false, so the refusal names an existing row of the walk.
  CheckRow(values, record, false);
  BeginWrites();
  connection_.backend().UpdateRow(table_, row_id, columns_, values, record);
}

void RowWriter::Check(const std::vector<Value>& values, long record) const {
  CheckRow(values, record, true);
}

void RowWriter::CheckRow(const std::vector<Value>& values, long record, bool added) const {
  if (values.size() != columns_.size()) {
    throw DbError(std::to_string(values.size()) + " values for the " +
                  std::to_string(columns_.size()) + " columns written to table " + table_);
  }
  // Columns without a limit are skipped.
  for (const std::size_t i : limited_) {
    if (PassesLimit(values[i], max_chars_[i])) continue;
    const std::string refusal =
        TooLongFor(RowName(table_, record, added), columns_[i], values[i], max_chars_[i]);
    if (!refusal.empty()) throw DbError(refusal);
  }
}

void RowWriter::Close() {
  if (!writing_) return;
  writing_ = false;
  connection_.backend().EndImplicit();  // stores what is buffered
}

long UpdateEach(Connection& connection, std::string_view sql,
                const std::function<bool(Recordset& row)>& change) {
  Recordset rows(connection, sql);
  long stored = 0;
  // MoveNext stores any pending edit, so fields changed by `change` are stored even when it
  // returns false; only rows returning true are counted.
  for (; !rows.IsEOF(); rows.MoveNext()) {
    if (!change(rows)) continue;
    rows.Update();
    ++stored;
  }
  // An explicit Close lets a store error reach the caller, since the destructor swallows DbError.
  rows.Close();
  return stored;
}

}  // namespace landstat::db
