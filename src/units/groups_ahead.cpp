#include "units/groups_ahead.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "engine/stat_context.h"
#include "platform/db/connection.h"
#include "platform/db/db_error.h"
#include "platform/db/reads_apart.h"
#include "platform/host/trace.h"

namespace landstat::units {

GroupsAhead::GroupsAhead(std::string server, std::vector<db::GroupedSumsQuery> queries)
    : server_(std::move(server)), queries_(std::move(queries)) {
  const std::size_t readers = std::min(db::Workers(), queries_.size());
  running_ = readers;
  // Where no thread can be started, a reader runs when its groupings are
  // waited for (deferred).
  for (std::size_t i = 0; i < readers; ++i) {
    readers_.push_back(
        std::async(std::launch::async | std::launch::deferred, [this] { ReadOn(); }));
  }
}

GroupsAhead::~GroupsAhead() {
  {
    std::lock_guard lock(mutex_);
    stopped_ = true;
  }
  // A reader that never started is not run now; the others are joined.
  for (std::future<void>& reader : readers_) {
    // A deferred reader run by Next() has given its state up.
    if (reader.valid() &&
        reader.wait_for(std::chrono::seconds(0)) != std::future_status::deferred) {
      reader.wait();
    }
  }
}

void GroupsAhead::ReadOn() {
  try {
    db::Connection reader(server_);
    CStatContext::RaiseGroupingMemory(reader);
    for (;;) {
      std::size_t query = 0;
      {
        std::lock_guard lock(mutex_);
        if (failed_ || stopped_ || next_ == queries_.size()) break;
        query = next_++;
      }
      std::unique_ptr<db::GroupedSums> sums = db::GroupedSums::ReadGroups(reader, queries_[query]);
      {
        std::lock_guard lock(mutex_);
        ready_.push_back({query, std::move(sums)});
      }
      changed_.notify_all();
    }
  } catch (const std::exception& error) {
    host::yDebugStr(std::string("base tables grouped once statdataex is filled: ") + error.what());
    std::lock_guard lock(mutex_);
    failed_ = true;
  }
  {
    std::lock_guard lock(mutex_);
    --running_;
  }
  changed_.notify_all();
}

bool GroupsAhead::RunWaitingReader() {
  for (std::future<void>& reader : readers_) {
    if (reader.valid() &&
        reader.wait_for(std::chrono::seconds(0)) == std::future_status::deferred) {
      reader.get();
      return true;
    }
  }
  return false;
}

std::optional<GroupsAhead::Read> GroupsAhead::Next() {
  std::unique_lock lock(mutex_);
  // Bounded: each turn gives a grouping, runs a waiting reader, or waits
  // for a reader's change, and every reader ends.
  for (;;) {
    if (failed_) return std::nullopt;
    if (!ready_.empty()) {
      Read read = std::move(ready_.front());
      ready_.pop_front();
      if (++given_ == queries_.size()) host::yDebugTime("base tables grouped ahead");
      return read;
    }
    if (given_ == queries_.size() || running_ == 0) return std::nullopt;
    lock.unlock();
    const bool ran = RunWaitingReader();
    lock.lock();
    if (!ran) changed_.wait(lock, [&] { return failed_ || !ready_.empty() || running_ == 0; });
  }
}

bool GroupsAhead::Failed() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

}  // namespace landstat::units
