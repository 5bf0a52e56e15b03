// The groupings a conversion on a server reads ahead, handed over as their
// reads end: each once, with the groups a read of its own gives; a read
// that fails ends the handing over instead of leaving the caller waiting.

#include "units/groups_ahead.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/survey_fixture.h"
#include "platform/db/connection.h"
#include "platform/db/reads_apart.h"
#include "support/test_databases.h"

namespace landstat::units {
namespace {

using testing::BothEngines;

class GroupsAheadTest : public BothEngines {
 protected:
  void SetUpDatabase() override {
    if (!IsServer()) return;
    conn().Execute("CREATE TABLE parts (k varchar(10), a double precision, b double precision)");
    conn().Execute(
        "INSERT INTO parts SELECT 'g' || (i % 7), i * 0.25, CASE WHEN i % 3 = 0 THEN NULL ELSE i "
        "END FROM generate_series(1, 500) AS i");
  }

  // A grouping's rows written as text, in key order.
  std::vector<std::string> Written(const db::GroupedSums& sums) {
    conn().Execute("DROP TABLE IF EXISTS summed");
    conn().Execute("CREATE TABLE summed (k varchar(10), a double precision, b double precision)");
    sums.WriteTo(conn(), "summed", true);
    return testing::Rows(conn(), "select k, a, b from summed order by k");
  }
};

TEST_P(GroupsAheadTest, GivesEachGroupingOnceOrStopsAtAFailure) {
  if (!IsServer()) GTEST_SKIP() << "a server's groupings are read ahead";
  const std::vector<db::GroupedSumsQuery> queries = {{"parts", "", {"k"}, {"a", "b"}},
                                                     {"parts", "a > 10", {"k"}, {"a", "b"}},
                                                     {"parts", "b < 100", {"k"}, {"b", "a"}}};
  for (std::size_t workers : {1, 2, 8}) {
    SCOPED_TRACE(workers);
    db::SetWorkers(workers);
    GroupsAhead groups(database().ConnectionString(), queries);
    std::set<std::size_t> given;
    while (std::optional<GroupsAhead::Read> read = groups.Next()) {
      EXPECT_TRUE(given.insert(read->query).second) << read->query << " given twice";
      EXPECT_EQ(Written(*read->sums),
                Written(*db::GroupedSums::ReadGroups(conn(), queries[read->query])));
    }
    EXPECT_EQ(given.size(), queries.size());
    EXPECT_FALSE(groups.Failed());
  }
  db::SetWorkers(1);
  {
    GroupsAhead failing(database().ConnectionString(),
                        {queries[0], {"missing", "", {"k"}, {"a"}}, queries[1]});
    std::size_t given = 0;
    while (failing.Next()) ++given;
    EXPECT_TRUE(failing.Failed());
    EXPECT_LE(given, 1u);
  }
  db::SetWorkers(0);
}

LANDSTAT_BOTH_ENGINES(GroupsAheadTest);

}  // namespace
}  // namespace landstat::units
