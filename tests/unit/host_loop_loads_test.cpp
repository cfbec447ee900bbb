// Where the next connection goes: the loop that accepted it while it holds no more connections
// than any other, else the loop with the fewest.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/loop_loads.hpp"

namespace {

using velk::host::LoopLoads;

TEST(LoopLoadsTest, NextConnectionGoesToTheLeastLoadedLoop) {
  struct Case {
    std::string name;
    std::vector<std::size_t>
        open;  // open connections per loop (each opened and closed twice more on the way)
    std::size_t accepting;
    std::size_t expected;
  };
  const std::vector<Case> cases = {
      {"all idle: stays where accepted", {0, 0}, 1, 1},
      {"even: stays where accepted", {3, 3, 3}, 2, 2},
      {"accepting loop is the least loaded", {5, 2}, 1, 1},
      {"one more than another: moves", {3, 2}, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopLoads loads(c.open.size());
    for (std::size_t loop = 0; loop < c.open.size(); ++loop) {
      for (std::size_t i = 0; i < c.open[loop] + 2; ++i) loads.opened(loop);
      loads.closed(loop);
      loads.closed(loop);
    }
    EXPECT_EQ(loads.least_loaded(c.accepting), c.expected);
  }
}

}  // namespace
