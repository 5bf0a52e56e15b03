#pragma once

// The per-unit copies of the town-lot base table as the town-lot run writes
// them: on a server beside the run, while the run goes on with what does not
// read them.

#include <memory>

namespace landstat {

class CZdStatContext;

// CZdStatContext::BuildUnitStatData in two steps. The making writes the
// copies; on a server, from the lots grouped as the base table was written,
// each on a connection and thread of its own beside the run, so that the
// run's connection is free until Finish for work that reads neither the
// copies nor the groupings their rows feed. Finish waits for those copies
// and moves each written whole into the run; a copy that failed is logged
// and its table left empty, as BuildUnitStatData leaves it. The end waits
// for the copies still being written, also when Finish was not called (an
// error escaped the run), and moves none in.
class TownUnitCopies {
 public:
  explicit TownUnitCopies(CZdStatContext& context);
  ~TownUnitCopies();
  TownUnitCopies(const TownUnitCopies&) = delete;
  TownUnitCopies& operator=(const TownUnitCopies&) = delete;

  // Whether copies are being written beside the run until Finish.
  bool UnderWay() const;
  void Finish();

  class InMemory;  // the copies written from the lots grouped in memory

 private:
  std::unique_ptr<InMemory> in_memory_;
};

}  // namespace landstat
