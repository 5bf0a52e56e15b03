#pragma once

// The extension table statdataex of a conversion on a server, copied from
// the run's copy of the base table in the target unit on a connection of
// its own while the conversion goes on. Writing some hundred columns of a
// million rows takes the server seconds of one process, during which the
// conversion needs nothing of the copy: the summaries are rebuilt from the
// base tables' sums, grouped ahead on connections of their own.

#include <future>
#include <memory>
#include <string>

#include "platform/db/beside_tables.h"

namespace landstat::units {

// The copy under way. It is made in a schema of the conversion's own and
// committed there (nobody else looks into it), with the columns, types and
// defaults the base table gives the extension table, its rows in the
// copy's order; MoveIn puts it in the extension table's place in the
// conversion's transaction. The schema, which `schema` keeps once it is
// made, must outlive the conversion's transaction: dropped before, it
// would wait on the table moved out of it. Whatever becomes of the copy,
// its thread is joined before this ends.
class ExtensionBeside {
 public:
  // Starts the copy of `copy` into `extension`, made like `base`, on the
  // server `connection` names, in the schema named after the conversion's
  // year and county.
  ExtensionBeside(std::unique_ptr<db::BesideSchema>& schema, std::string connection,
                  std::string year, std::string county, std::string extension, std::string base,
                  std::string copy);
  ExtensionBeside(const ExtensionBeside&) = delete;
  ExtensionBeside& operator=(const ExtensionBeside&) = delete;
  ~ExtensionBeside();

  // Waits for the copy and moves it into the conversion's schema on `run`,
  // which holds no table of its name then. Raises DbError: the copy's own
  // failure, or the move's; the copy is then left in its schema, and goes
  // with it.
  void MoveIn(db::Connection& run);

 private:
  std::unique_ptr<db::BesideSchema>& schema_;
  const std::string extension_;
  std::future<void> copying_;
};

}  // namespace landstat::units
