#include <gtest/gtest.h>

#include <vector>

#include "common/datagram_batch.h"

namespace {

// Which datagrams of a send may share one segmented message: the kernel cuts the message into
// pieces of the first datagram's size, so a wrong run would change the datagrams on the wire.
TEST(SegmentRunLength, EqualSizesThenAtMostOneShorter) {
  struct Case {
    const char* what;
    std::vector<int> sizes;
    int maxSegments;
    int maxBytes;
    int expected;
  };
  const std::vector<int> seventy(70, 100);
  const std::vector<int> sixty(60, 1200);
  const Case cases[] = {
      {"none", {}, 64, 60000, 0},
      {"one", {1200}, 64, 60000, 1},
      {"equal", {1200, 1200, 1200}, 64, 60000, 3},
      {"the shorter one ends the run", {1200, 1200, 1199, 1199}, 64, 60000, 3},
      {"a longer one does not join", {1000, 1200, 1200}, 64, 60000, 1},
      {"a longer one after equal ones", {1000, 1000, 1200}, 64, 60000, 2},
      {"an empty one does not join", {1200, 0, 1200}, 64, 60000, 1},
      {"an empty one stays alone", {0, 0}, 64, 60000, 1},
      {"datagram limit", seventy, 64, 60000, 64},
      {"byte limit", sixty, 64, 60000, 50},
      {"byte limit at the shorter one", {600, 600, 500}, 64, 1650, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segmentRunLength(c.sizes.data(), static_cast<int>(c.sizes.size()), c.maxSegments,
                               c.maxBytes),
              c.expected)
        << c.what;
  }
}

}  // namespace
