/*
 * Reads a table's rows, ordered by their key columns and then the order columns, and holds the
 * chosen columns as doubles in one row-major array, found by each row's joined key text. Callers
 * look up rows with Keys or Under and overwrite parents with sums of their children through
 * SetToSum. Save then writes back only the rows whose values changed. The constructor's read, the
 * snapshot in original_ and the row ids it keeps are what Changed and Save rely on.
 */
#include "units/summary_rows.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "engine/rounding.h"
#include "platform/db/backend.h"
#include "platform/db/db_error.h"
#include "platform/db/recordset.h"

namespace landstat::units {

SummaryRows::SummaryRows(db::Connection& connection, std::string table, Columns keys,
                         Columns columns, Columns order)
    : connection_(connection),
      table_(std::move(table)),
      keys_(std::move(keys)),
      order_(std::move(order)) {
  for (std::string& column : columns) {
    // emplace fails on a name already taken, so a column listed twice is held once, at its first
    // place.
    if (column_of_.emplace(column, columns_.size()).second) columns_.push_back(std::move(column));
  }
  db::Recordset rows(connection_, Query());
  std::vector<int> fields;
  std::map<std::string, int> seen;
  for (; !rows.IsEOF(); rows.MoveNext()) {
    // The field positions are looked up on the first row only; on an empty table stored_ stays
    // empty.
    if (fields.empty()) fields = FieldsOf(rows);
    const auto [at, added] = row_of_.emplace(KeyOf(rows, seen), views_.size());
    if (!added) continue;  // a key numbered apart cannot come twice
    views_.push_back(Row(this, at->second));
    ids_.push_back(rows.RowId());
    for (std::size_t c = 0; c < columns_.size(); ++c) {
      // Row r's column c lies at r * width + c; with 3 columns, row 2's second column is index 7.
      values_.push_back(rows.Field(fields[c]).AsDouble(columns_[c]));
    }
  }
  // This snapshot is what Changed compares against and what Save leaves alone.
  original_ = values_;
}

std::string SummaryRows::Query() const {
  std::string order;
  for (const Columns* list : {&keys_, &order_}) {
    for (const std::string& column : *list) order += (order.empty() ? "" : ",") + column;
  }
  return "select * from " + table_ + " order by " + order;
}

std::string SummaryRows::KeyOf(db::Recordset& row, std::map<std::string, int>& seen) const {
  std::string key;
  // Key values are joined with "|", so keys "11" and "02" give "11|02".
  for (std::size_t i = 0; i < keys_.size(); ++i) key += (i ? "|" : "") + row.Text(keys_[i]);
  const int count = seen[key]++;
  // The second row read with key "11" becomes "11" + '\x01' + "1"; CodeOf strips that suffix
  // again.
  return count == 0 ? key : key + '\x01' + std::to_string(count);
}

std::vector<int> SummaryRows::FieldsOf(const db::Recordset& rows) {
  std::vector<int> fields;
  for (const std::string& column : columns_) fields.push_back(rows.IndexOf(column));
  std::vector<std::size_t> by_place(columns_.size());
  for (std::size_t c = 0; c < by_place.size(); ++c) by_place[c] = c;
  // stored_ pairs each column's place in columns_ with its type, listed in the order its fields
  // come in the recordset.
  std::sort(by_place.begin(), by_place.end(),
            [&](std::size_t a, std::size_t b) { return fields[a] < fields[b]; });
  for (const std::size_t c : by_place) {
    stored_names_.push_back(rows.FieldName(fields[c]));
    stored_.emplace_back(c, rows.Type(fields[c]));
  }
  return fields;
}

std::size_t SummaryRows::RowOf(const std::string& key) const {
  const auto found = row_of_.find(key);
  if (found == row_of_.end()) throw std::out_of_range("no row " + key + " in " + table_);
  return found->second;
}

std::size_t SummaryRows::ColumnOf(const std::string& column) const {
  const auto found = column_of_.find(column);
  if (found == column_of_.end()) throw std::out_of_range("no column " + column + " in " + table_);
  return found->second;
}

bool SummaryRows::Changed(std::size_t row) const {
  const std::size_t width = columns_.size();
  for (std::size_t c = row * width; c < (row + 1) * width; ++c) {
    if (values_[c] != original_[c]) return true;
  }
  return false;
}

std::string SummaryRows::CodeOf(const std::string& key) {
  return key.substr(0, key.find('\x01'));
}

double SummaryRows::SumOf(const Row& row, const Columns& columns) {
  double sum = 0;
  for (const std::string& column : columns) sum += row.at(column);
  return sum;
}

void SummaryRows::SetToSum(const std::string& key, const std::vector<std::string>& children,
                           const Columns& columns, int decimals) {
  const std::size_t row = RowOf(key);
  std::vector<std::size_t> below;
  for (const std::string& child : children) below.push_back(RowOf(child));
  for (const std::string& column : columns) {
    const std::size_t c = ColumnOf(column);
    double sum = 0;
    // Sums are read from values_, so a child set by an earlier SetToSum adds its new sum, not the
    // sum it was read with.
    for (const std::size_t child : below) sum += values_[child * columns_.size() + c];
    values_[row * columns_.size() + c] = RoundToDecimals(sum, decimals);
  }
}

std::vector<std::string> SummaryRows::Keys() const {
  std::vector<std::string> keys;
  for (const auto& [key, row] : row_of_) keys.push_back(key);
  return keys;
}

std::vector<std::string> SummaryRows::Under(const std::string& prefix, std::size_t extra) const {
  std::vector<std::string> keys;
  // row_of_ is ordered, so every key starting with the prefix follows lower_bound without a gap.
  // With prefix "11" and extra 2, "1101" is kept, while "11" and "110101" are not.
  for (auto it = row_of_.lower_bound(prefix); it != row_of_.end(); ++it) {
    const std::string& key = it->first;
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    if (CodeOf(key).size() == prefix.size() + extra) keys.push_back(key);
  }
  return keys;
}

void SummaryRows::Save(int decimals) {
  // What the balancing moved is written rounded; what it left stays as read.
  for (std::size_t i = 0; i < values_.size(); ++i) {
    // Values are compared before rounding, so a value the balancing left alone is written exactly
    // as it was read.
    if (values_[i] != original_[i]) values_[i] = RoundToDecimals(values_[i], decimals);
  }
  // Row by row in the order of the read, each value as a recordset's
  // SetField stores it into its column, and stored in the batches of a walk
  // that updates the rows as it reads them: the engine stores what it holds
  // each time such a walk would fetch its next rows, so that the rows' new
  // versions lie where that walk leaves them.
  db::Backend& backend = connection_.backend();
  const std::size_t per_fetch = static_cast<std::size_t>(backend.RowsPerFetch());
  std::optional<db::RowWriter> writer;
  std::vector<db::Value> stored(stored_.size());
  for (std::size_t row = 0; row < views_.size(); ++row) {
    // The count runs over every row read, changed or not, so flushes fall where a full walk's
    // fetches would; a per_fetch of 0 never flushes.
    if (writer && per_fetch != 0 && row % per_fetch == 0) backend.Flush();
    if (!Changed(row)) continue;
    if (ids_[row].IsNull()) throw db::DbError("the rows of " + table_ + " cannot be written back");
    for (std::size_t i = 0; i < stored_.size(); ++i) {
      const auto [c, type] = stored_[i];
      stored[i] = db::Value(values_[row * columns_.size() + c]).ForColumn(type, stored_names_[i]);
    }
    // The writer opens only at the first changed row, so when no row changed nothing is written.
    if (!writer) writer.emplace(connection_, table_, stored_names_);
    writer->Update(ids_[row], stored, static_cast<long>(row + 1));
  }
  if (writer) writer->Close();
  // The saved values become the new baseline, so a later Save writes only what changed after this
  // one.
  original_ = values_;
}

}  // namespace landstat::units
