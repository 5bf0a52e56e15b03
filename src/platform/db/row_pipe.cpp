/*
 * Rows are made in reusable batches on the caller's thread and handed to storing and visiting
 * threads. Send queues each full batch to one storing lane and, with a visit, also to the reading
 * lane. Each lane's Run pops batches under `mutex_`, works on them outside it, and returns a batch
 * to `spare_` once all its users are done. The first failure any lane meets ends every lane, and
 * the caller's next Send, AwaitVisits or Close rethrows it. Close drains the queues before it
 * closes the writers, while Stop, run by the destructor, leaves queued batches unstored.
 */
#include "platform/db/row_pipe.h"

#include <utility>

namespace landstat::db {

namespace {
// Rows a batch holds, and batches at most (for each connection), being
// filled or on their way.
constexpr std::size_t kBatchRows = 1024;
constexpr std::size_t kBatches = 6;
// With a second connection, the batches go to the two in turns of this
// many: while one connection waits for its server to store what it sent,
// the other goes on.
constexpr std::size_t kBatchesPerTurn = 4;
}  // namespace

RowPipe::RowPipe(Connection& connection, std::string table, std::vector<std::string> columns,
                 Visit visit, std::mutex* connection_lock, Connection* beside)
    : writer_(connection, table, columns),
      visit_(std::move(visit)),
      connection_lock_(connection_lock) {
  if (beside) beside_.emplace(*beside, std::move(table), std::move(columns));
  owned_.push_back(std::make_unique<Batch>());
  filling_ = owned_.back().get();
  store_.thread = std::thread([this] {
    Run(store_, [this](const Batch& batch) { Store(writer_, connection_lock_, batch); });
  });
  if (beside_) {
    store_beside_.thread = std::thread([this] {
      Run(store_beside_, [this](const Batch& batch) { Store(*beside_, nullptr, batch); });
    });
  }
  if (visit_) {
    read_.thread = std::thread([this] {
      Run(read_, [this](const Batch& batch) {
        for (std::size_t i = 0; i < batch.count; ++i) visit_(batch.rows[i]);
      });
    });
  }
}

void RowPipe::Store(RowWriter& writer, std::mutex* connection_lock, const Batch& batch) {
  std::unique_lock<std::mutex> held;
  // The lock is held for a whole batch, so the caller can use the connection only between batches.
  if (connection_lock) held = std::unique_lock(*connection_lock);
  for (std::size_t i = 0; i < batch.count; ++i) {
    if (batch.checked[i]) {
      writer.AddChecked(batch.rows[i], batch.records[i]);
    } else {
      writer.Add(batch.rows[i], batch.records[i]);
    }
  }
}

RowPipe::~RowPipe() {
  Stop();
}

void RowPipe::Stop() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
  for (Lane* lane : {&store_, &store_beside_, &read_}) {
    if (lane->thread.joinable()) lane->thread.join();
  }
}

std::vector<Value>& RowPipe::NextRow() {
  Batch& batch = *filling_;
  // A reused batch keeps its old row vectors, so a buffer grows only past the largest count seen
  // and otherwise still holds an earlier row's values.
  if (batch.count == batch.rows.size()) {
    batch.rows.emplace_back();
    batch.records.emplace_back();
    batch.checked.emplace_back();
  }
  return batch.rows[batch.count];
}

std::vector<Value>& RowPipe::Row() {
  std::vector<Value>& row = NextRow();
  filling_->checked[filling_->count] = false;
  return row;
}

void RowPipe::Check() {
  // Add increments `offered_` before it records the row, so `offered_ + 1` names the row about to
  // be added.
  Check(offered_ + 1);
}

void RowPipe::Check(long record) {
  writer_.Check(NextRow(), record);
  filling_->checked[filling_->count] = true;
}

void RowPipe::RaiseFailure() {
  std::lock_guard lock(mutex_);
  if (failure_) std::rethrow_exception(failure_);
}

void RowPipe::Add() {
  Add(offered_ + 1);
}

void RowPipe::Add(long record) {
  NextRow();
  ++offered_;
  filling_->records[filling_->count] = record;
  if (++filling_->count == kBatchRows) Send();
}

void RowPipe::Send() {
  std::unique_lock lock(mutex_);
  // These are the lanes that must finish before the batch can be reused.
  filling_->users = visit_ ? 2 : 1;
  // With a second connection, batches 0 to 3 go to `store_`, 4 to 7 to `store_beside_`, 8 to 11 to
  // `store_` again, and so on.
  const bool aside = beside_ && (sent_ / kBatchesPerTurn) % 2 == 1;
  ++sent_;
  (aside ? store_beside_ : store_).batches.push_back(filling_);
  if (visit_) read_.batches.push_back(filling_);
  changed_.notify_all();
  const std::size_t most = beside_ ? 2 * kBatches : kBatches;
  // This blocks the caller while the lanes fall behind, capping the batches at 6, or 12 with a
  // second connection.
  changed_.wait(lock, [&] { return failure_ || !spare_.empty() || owned_.size() < most; });
  if (failure_) std::rethrow_exception(failure_);
  if (spare_.empty()) {
    owned_.push_back(std::make_unique<Batch>());
    filling_ = owned_.back().get();
  } else {
    filling_ = spare_.back();
    spare_.pop_back();
  }
  filling_->count = 0;
}

void RowPipe::AwaitVisits() {
  // After Close, `filling_` may still hold rows already sent, so it is not sent again.
  if (!closed_ && visit_ && filling_->count > 0) Send();
  std::unique_lock lock(mutex_);
  // `visited_` equals `sent_` only when the reading lane has finished every batch handed over.
  changed_.wait(lock, [&] { return failure_ || !visit_ || visited_ == sent_; });
  if (failure_) std::rethrow_exception(failure_);
}

void RowPipe::Close() {
  // A second Close only rethrows any failure.
  if (closed_) return RaiseFailure();
  closed_ = true;
  if (filling_->count > 0) Send();
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  for (Lane* lane : {&store_, &store_beside_, &read_}) {
    if (lane->thread.joinable()) lane->thread.join();
  }
  RaiseFailure();
  writer_.Close();
  if (beside_) beside_->Close();
}

void RowPipe::Run(Lane& lane, const std::function<void(const Batch&)>& work) {
  for (;;) {
    Batch* batch = nullptr;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock,
                    [&] { return abandoned_ || failure_ || closing_ || !lane.batches.empty(); });
      // On `closing_`, the lane returns only once its queue is empty, so queued batches are still
      // stored. On abandonment or failure, it returns even with batches left.
      if (abandoned_ || failure_ || lane.batches.empty()) return;
      batch = lane.batches.front();
      lane.batches.pop_front();
    }
    try {
      work(*batch);
    } catch (...) {
      std::lock_guard lock(mutex_);
      // Only the first failure is kept, and later ones from other lanes are dropped.
      if (!failure_) failure_ = std::current_exception();
      changed_.notify_all();
      return;
    }
    {
      std::lock_guard lock(mutex_);
      if (&lane == &read_) ++visited_;
      if (--batch->users == 0) spare_.push_back(batch);
    }
    changed_.notify_all();
  }
}

}  // namespace landstat::db
