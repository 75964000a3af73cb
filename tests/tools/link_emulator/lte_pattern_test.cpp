#include "lte_pattern.h"

#include <gtest/gtest.h>

#include <set>

namespace linkemu {
namespace {

constexpr int64_t kS = 1000000000;

TEST(LtePattern, SameSeedSamePatternOtherSeedOther) {
  const auto a = ltePattern(7, 60 * kS), b = ltePattern(7, 60 * kS), c = ltePattern(8, 60 * kS);
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_EQ(a[i].atNs, b[i].atNs);
    EXPECT_EQ(a[i].rateBps, b[i].rateBps);
  }
  bool differs = a.size() != c.size();
  for (size_t i = 0; !differs && i < a.size(); ++i) differs = a[i].atNs != c[i].atNs;
  EXPECT_TRUE(differs);
}

TEST(LtePattern, StaysInRangeWithStepsAndFades) {
  for (uint64_t seed : {1, 2, 3, 42}) {
    SCOPED_TRACE(seed);
    const auto p = ltePattern(seed, 600 * kS);
    ASSERT_FALSE(p.empty());
    EXPECT_EQ(p.front().atNs, 0);
    // The last step begins within one longest hold (8 s) before the end.
    EXPECT_LT(p.back().atNs, 600 * kS);
    EXPECT_GT(p.back().atNs, 592 * kS);
    std::set<double> levels;
    int fades = 0;
    for (size_t i = 0; i < p.size(); ++i) {
      EXPECT_GE(p[i].rateBps, 0.5e6);
      EXPECT_LE(p[i].rateBps, 6e6);
      if (i > 0) {
        EXPECT_GT(p[i].atNs, p[i - 1].atNs);
        const int64_t held = p[i].atNs - p[i - 1].atNs;
        // A fade lasts 0.2 to 0.8 s; everything else is a step held 3 s or more (minus a fade).
        if (p[i].rateBps < p[i - 1].rateBps * 0.3) ++fades;
        EXPECT_GE(held, 200000000);
      }
      levels.insert(p[i].rateBps);
    }
    EXPECT_GT(fades, 5);
    EXPECT_GE(levels.size(), 5u);
  }
}

}  // namespace
}  // namespace linkemu
