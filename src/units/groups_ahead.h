#pragma once

// The base tables' sums that a conversion on a server has the server group
// ahead, each grouping on a connection of its own, handed over one by one
// as their reads end: the conversion writes the summed table of one while
// the server still groups the others.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/grouped_sums.h"

namespace landstat::units {

class GroupsAhead {
 public:
  // Starts reading `queries` on up to db::Workers() connections to
  // `server`, each reading the next query not yet taken. The tables read
  // must not change until the reads end.
  GroupsAhead(std::string server, std::vector<db::GroupedSumsQuery> queries);
  // Lets the reads under way end, begins none, and joins the readers.
  ~GroupsAhead();
  GroupsAhead(const GroupsAhead&) = delete;
  GroupsAhead& operator=(const GroupsAhead&) = delete;

  struct Read {
    std::size_t query;  // its place among the queries
    std::unique_ptr<db::GroupedSums> sums;
  };
  // The next grouping read, in the order the reads end, waiting for it;
  // nothing once every one was given, or once a read failed (Failed).
  std::optional<Read> Next();
  // Whether a read failed: the groupings not given then are not read.
  bool Failed() const;

 private:
  // A reader's turns, on a connection of its own: the next query not yet
  // taken, until none is left or a read failed.
  void ReadOn();
  // Runs, on this thread, a reader that could not start a thread of its
  // own; false when there is none.
  bool RunWaitingReader();

  const std::string server_;
  const std::vector<db::GroupedSumsQuery> queries_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t next_ = 0;     // the next query to read
  std::size_t running_ = 0;  // readers not yet ended
  std::size_t given_ = 0;
  bool failed_ = false;
  bool stopped_ = false;
  std::deque<Read> ready_;
  std::vector<std::future<void>> readers_;
};

}  // namespace landstat::units
