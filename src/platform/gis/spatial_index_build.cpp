/*
 * Builds the R-tree of each range layer's spatial index in an in-memory SQLite database on a
 * thread of its own, then copies the tree's rows into the GeoPackage. The cut hands entries to an
 * IndexBuild through Add, which passes them in batches through a Feed shared under a mutex; Finish
 * hands the last batch and gives up the future of the thread's BuiltIndex. Once the GeoPackage is
 * closed, WriteBuiltIndexes waits on each future in turn and replaces the rows of that index's
 * three tree tables in one transaction. PageSizeOf reads the file's page size, which each memory
 * tree is built with.
 */
#include "platform/gis/spatial_index_build.h"

#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/db/sql_quote.h"
#include "platform/gis/gis_error.h"

namespace landstat::gis::detail {
namespace {

struct CloseDatabase {
  void operator()(sqlite3* database) const { sqlite3_close(database); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

struct Finalize {
  void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, Finalize>;

// The database is null only when sqlite3_open_v2 could not allocate a handle; otherwise its last
// error names the cause.
[[noreturn]] void Fail(sqlite3* database, const std::string& what) {
  throw GisError("cannot " + what + ": " +
                 (database ? sqlite3_errmsg(database) : "the database does not open"));
}

Database Open(const std::string& path, int flags, const std::string& what) {
  sqlite3* opened = nullptr;
  const int status = sqlite3_open_v2(path.c_str(), &opened, flags, nullptr);
  // Wrapped before the status is checked: SQLite can hand back a handle even when opening fails,
  // and it must be closed after Fail reads its message.
  Database database(opened);
  if (status != SQLITE_OK) Fail(opened, what);
  return database;
}

void Run(sqlite3* database, const std::string& sql, const std::string& what) {
  if (sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
    Fail(database, what);
  }
}

Statement Prepare(sqlite3* database, const std::string& sql, const std::string& what) {
  sqlite3_stmt* prepared = nullptr;
  if (sqlite3_prepare_v2(database, sql.c_str(), -1, &prepared, nullptr) != SQLITE_OK) {
    sqlite3_finalize(prepared);
    Fail(database, what);
  }
  return Statement(prepared);
}

// Steps a statement that gives no row, and readies it for the next.
void Step(sqlite3* database, sqlite3_stmt* statement, const std::string& what) {
  const int status = sqlite3_step(statement);
  // Reset before the status is checked, so the statement can be stepped again. Its bindings stay,
  // but every caller rebinds all of them before the next step.
  sqlite3_reset(statement);
  if (status != SQLITE_DONE) Fail(database, what);
}

// The rows of a table of two columns, the second read by `value`.
template <typename Second, typename Read>
std::vector<std::pair<long long, Second>> Rows(sqlite3* database, const std::string& table,
                                               const std::string& columns, Read value,
                                               const std::string& what) {
  const Statement statement =
      Prepare(database, "SELECT " + columns + " FROM " + db::QuoteName(table), what);
  std::vector<std::pair<long long, Second>> rows;
  int status = SQLITE_ROW;
  while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
    rows.emplace_back(sqlite3_column_int64(statement.get(), 0), value(statement.get()));
  }
  // Anything but SQLITE_DONE ends the loop as an error, even if some rows were already read.
  if (status != SQLITE_DONE) Fail(database, what);
  return rows;
}

// A tree of an index table in a database in memory, taking entries one
// after another.
class MemoryTree {
 public:
  // The page size is set before the table exists, since SQLite fixes it with the first table. The
  // rtree module sizes its nodes from the page size, so node blobs copied into the file match the
  // nodes of the file's own tree.
  MemoryTree(const std::string& what, int page_size)
      : what_(what), database_(Open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, what)) {
    Run(database_.get(), "PRAGMA page_size = " + std::to_string(page_size), what_);
    // The trailing BEGIN leaves one transaction open across all inserts until Rows commits it.
    Run(database_.get(), "CREATE VIRTUAL TABLE tree USING rtree(id, minx, maxx, miny, maxy); BEGIN",
        what_);
    insert_ = Prepare(database_.get(), "INSERT INTO tree VALUES (?, ?, ?, ?, ?)", what_);
  }

  void Insert(const IndexEntry& entry) {
    sqlite3_bind_int64(insert_.get(), 1, entry.id);
    sqlite3_bind_double(insert_.get(), 2, entry.min_x);
    sqlite3_bind_double(insert_.get(), 3, entry.max_x);
    sqlite3_bind_double(insert_.get(), 4, entry.min_y);
    sqlite3_bind_double(insert_.get(), 5, entry.max_y);
    Step(database_.get(), insert_.get(), what_);
  }

  // The rows of the tree's three tables.
  void Rows(BuiltIndex& built) {
    sqlite3* memory = database_.get();
    Run(memory, "COMMIT", what_);
    const auto whole = [](sqlite3_stmt* row) { return sqlite3_column_int64(row, 1); };
    // The rtree module keeps its tree in these three tables. Node blobs are copied byte for byte,
    // since they can hold zero bytes.
    built.nodes = detail::Rows<std::string>(
        memory, "tree_node", "nodeno, data",
        [](sqlite3_stmt* row) {
          return std::string(static_cast<const char*>(sqlite3_column_blob(row, 1)),
                             static_cast<std::size_t>(sqlite3_column_bytes(row, 1)));
        },
        what_);
    built.parents =
        detail::Rows<long long>(memory, "tree_parent", "nodeno, parentnode", whole, what_);
    built.rowids = detail::Rows<long long>(memory, "tree_rowid", "rowid, nodeno", whole, what_);
  }

 private:
  std::string what_;
  Database database_;
  Statement insert_;  // after the database, so that it is finalized first
};

}  // namespace

// What the cut hands the thread of an IndexBuild.
struct IndexBuild::Feed {
  std::mutex mutex;
  std::condition_variable changed;
  // Appended by Hand and emptied all at once by Take.
  std::vector<IndexEntry> handed;  // not yet taken by the thread
  bool last = false;               // no entry comes after those handed
  // Set only by the destructor of an IndexBuild that was never finished.
  bool stop = false;
};

namespace {

// The entries handed next; none after the last. Raises GisError when the
// build is stopped.
std::vector<IndexEntry> Take(IndexBuild::Feed& feed, bool& last, const std::string& what) {
  std::unique_lock<std::mutex> lock(feed.mutex);
  // When last is set and nothing is handed, the wait ends and an empty batch comes back, so an
  // index with no entries still ends.
  feed.changed.wait(lock, [&] { return !feed.handed.empty() || feed.last || feed.stop; });
  if (feed.stop) throw GisError("cannot " + what + ": stopped");
  last = feed.last;
  return std::exchange(feed.handed, {});
}

BuiltIndex Build(IndexBuild::Feed& feed, LayerIndex index, int page_size) {
  const std::string what = "build the spatial index " + index.table + " of the range";
  MemoryTree tree(what, page_size);
  std::vector<IndexEntry> taken;
  bool in_order = true, last = false;
  while (!last) {
    for (const IndexEntry& entry : Take(feed, last, what)) {
      // Strictly rising ids are needed, so a repeated id also counts as out of order. For ids 3,
      // 5, 4: 3 and 5 go into the tree; at 4 inserting stops, but every entry is still gathered in
      // taken.
      in_order = in_order && (taken.empty() || entry.id > taken.back().id);
      if (in_order) tree.Insert(entry);
      taken.push_back(entry);
    }
  }
  BuiltIndex built{std::move(index.table), std::move(index.insert_trigger), {}, {}, {}};
  if (in_order) {
    tree.Rows(built);
    return built;
  }
  // Out of order, the first tree is dropped. All entries are sorted by id and inserted into a
  // fresh tree, so the order read from taken is 3, 4, 5.
  std::sort(taken.begin(), taken.end(),
            [](const IndexEntry& a, const IndexEntry& b) { return a.id < b.id; });
  MemoryTree in_turn(what, page_size);
  for (const IndexEntry& entry : taken) in_turn.Insert(entry);
  in_turn.Rows(built);
  return built;
}

// Replaces the rows of one of the tables of an index table's tree.
template <typename Second, typename Bind>
void Replace(sqlite3* database, const std::string& table,
             const std::vector<std::pair<long long, Second>>& rows, Bind bind,
             const std::string& what) {
  // The file's existing rows are deleted first, so only the built tree's rows remain.
  Run(database, "DELETE FROM " + db::QuoteName(table), what);
  const Statement insert =
      Prepare(database, "INSERT INTO " + db::QuoteName(table) + " VALUES (?, ?)", what);
  for (const auto& [first, second] : rows) {
    sqlite3_bind_int64(insert.get(), 1, first);
    bind(insert.get(), second);
    Step(database, insert.get(), what);
  }
}

}  // namespace

int PageSizeOf(const std::string& path) {
  const std::string what = "read the page size of " + path;
  Database database = Open(path, SQLITE_OPEN_READONLY, what);
  const Statement pragma = Prepare(database.get(), "PRAGMA page_size", what);
  if (sqlite3_step(pragma.get()) != SQLITE_ROW) Fail(database.get(), what);
  return sqlite3_column_int(pragma.get(), 0);
}

// The thread starts at once and waits on the feed. It holds its own shared pointer to the feed, so
// the feed outlives whichever side ends first.
IndexBuild::IndexBuild(LayerIndex index, int page_size) : feed_(std::make_shared<Feed>()) {
  built_ =
      std::async(std::launch::async, [feed = feed_, index = std::move(index), page_size]() mutable {
        return Build(*feed, std::move(index), page_size);
      });
}

IndexBuild::~IndexBuild() {
  // Whether or not the future is still valid tells whether Finish has been called.
  if (!built_.valid()) return;  // finished: the future's holder waits for the thread
  {
    const std::lock_guard<std::mutex> lock(feed_->mutex);
    // Take then raises GisError on the thread. It is kept in the future, which is discarded here.
    feed_->stop = true;
  }
  feed_->changed.notify_all();
  // Blocks until the thread has ended, so no thread is left running after the build object is
  // gone.
  built_.wait();
}

void IndexBuild::Add(const IndexEntry& entry) {
  // Handed a few thousand at a time: the thread takes them in turn.
  constexpr std::size_t kHanded = 4096;
  given_.push_back(entry);
  // With 10000 entries, batches go at 4096 and 8192, and Finish hands the remaining 1808.
  if (given_.size() >= kHanded) Hand(false);
}

std::future<BuiltIndex> IndexBuild::Finish() {
  // Call it once: after the future is moved out, the destructor neither stops nor waits on the
  // thread.
  Hand(true);
  return std::move(built_);
}

void IndexBuild::Hand(bool last) {
  {
    const std::lock_guard<std::mutex> lock(feed_->mutex);
    feed_->handed.insert(feed_->handed.end(), given_.begin(), given_.end());
    feed_->last = last;
  }
  feed_->changed.notify_all();
  // Cleared outside the lock, since only the calling thread touches given_.
  given_.clear();
}

void WriteBuiltIndexes(const std::string& path, std::vector<std::future<BuiltIndex>>& built) {
  const std::string what = "write the spatial indexes of " + path;
  Database database = Open(path, SQLITE_OPEN_READWRITE, what);
  sqlite3* file = database.get();
  // Synced whole before it is moved into place, as the rest of the file.
  Run(file, "PRAGMA synchronous = OFF; BEGIN", what);
  const auto whole = [](sqlite3_stmt* insert, long long value) {
    sqlite3_bind_int64(insert, 2, value);
  };
  for (std::future<BuiltIndex>& pending : built) {
    // Waits for that index's thread in list order and rethrows any GisError it raised. Nothing is
    // committed then, because the transaction is never closed.
    const BuiltIndex index = pending.get();
    Replace(
        file, index.table + "_node", index.nodes,
        [](sqlite3_stmt* insert, const std::string& node) {
          sqlite3_bind_blob(insert, 2, node.data(), static_cast<int>(node.size()),
                            SQLITE_TRANSIENT);
        },
        what);
    Replace(file, index.table + "_parent", index.parents, whole, what);
    Replace(file, index.table + "_rowid", index.rowids, whole, what);
    // The index's insert trigger text is run only after all three of its tables hold the built
    // rows.
    Run(file, index.insert_trigger, what);
  }
  // One commit covers every index, so the file either gets all the built trees or none of them.
  Run(file, "COMMIT", what);
}

}  // namespace landstat::gis::detail
