#pragma once

// The per-unit copies of the town-lot base table as the town-lot run writes
// them: on a server beside the run, while the run goes on with what does not
// read them.

#include <memory>

namespace landstat {

class CZdStatContext;

// CZdStatContext::BuildUnitStatData in steps, so that the run may go on
// meanwhile. On a server, the making starts the copies from the lots grouped
// as the base table was written, each on a connection and thread of its own
// beside the run, without the run's connection, which may still be storing
// the base table. WriteRest writes the copies not started so (all of them
// elsewhere) on the run's connection, once the base table is stored and the
// copies' tables made (CreateUnitStatTables). Until Finish, the run's
// connection is free for work that reads neither the copies nor the sums
// their rows feed; Finish waits for the copies written beside the run and
// moves each written whole into the run. A copy that failed is logged and
// its table left empty, as BuildUnitStatData leaves it. The end waits for
// the copies still being written, also when Finish was not called (an error
// escaped the run), and moves none in.
class TownUnitCopies {
 public:
  explicit TownUnitCopies(CZdStatContext& context);
  ~TownUnitCopies();
  TownUnitCopies(const TownUnitCopies&) = delete;
  TownUnitCopies& operator=(const TownUnitCopies&) = delete;

  void WriteRest();
  // Whether copies are being written beside the run until Finish.
  bool UnderWay() const;
  void Finish();

  class InMemory;  // the copies written from the lots grouped in memory

 private:
  CZdStatContext& context_;
  std::unique_ptr<InMemory> in_memory_;
};

}  // namespace landstat
