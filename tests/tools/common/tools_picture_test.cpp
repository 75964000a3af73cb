#include <gtest/gtest.h>

#include <vector>

#include "frame_model.h"
#include "picture_code.h"

namespace tools {
namespace {

constexpr int kW = 640;
constexpr int kH = 360;

struct Picture {
  std::vector<uint8_t> y = std::vector<uint8_t>(kW * kH);
  std::vector<uint8_t> u = std::vector<uint8_t>(kW * kH / 4);
  std::vector<uint8_t> v = std::vector<uint8_t>(kW * kH / 4);
};

TEST(PictureCode, SurvivesTheSceneTextAndCodingNoise) {
  struct Case {
    const char* name;
    PictureCode code;
    int noise;  // +/- this much on every pixel, as a coarse quantiser leaves it
  };
  const Case cases[] = {
      {"zeros", {0, 0}, 0},
      {"all ones", {0xFFFFFFFFu, 0xFFFFFFFFu}, 0},
      {"typical", {1234, 2899123456u}, 0},
      {"heavy noise", {98765, 123}, 90},
  };
  SplitMix64 rng(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Picture p;
    drawTestScene(p.y.data(), p.u.data(), p.v.data(), kW, kH, c.code.frameNumber);
    drawPictureCode(p.y.data(), kW, kH, c.code);
    drawDigits(p.y.data(), kW, kW, kH, 16, kH - 60, 4, "12:34:56.789 #1234");
    for (uint8_t& px : p.y) {
      int n = c.noise ? static_cast<int>(rng.next() % (2 * c.noise + 1)) - c.noise : 0;
      px = static_cast<uint8_t>(std::min(255, std::max(0, px + n)));
    }
    PictureCode got;
    ASSERT_TRUE(readPictureCode(p.y.data(), kW, kW, kH, &got));
    EXPECT_EQ(got.frameNumber, c.code.frameNumber);
    EXPECT_EQ(got.captureTime_ms, c.code.captureTime_ms);
  }
}

TEST(PictureCode, ABrokenPictureReadsAsNoCode) {
  Picture p;
  PictureCode got;
  // A decoder that lost the lower part of a picture conceals it with the previous picture's
  // content: the check row still belongs to frame 499, and the code does not read.
  drawPictureCode(p.y.data(), kW, kH, {499, 566});
  Picture next = p;
  drawPictureCode(next.y.data(), kW, kH, {500, 600});
  const int half = kH / 2 * kW;
  std::copy(p.y.begin() + half, p.y.end(), next.y.begin() + half);
  EXPECT_FALSE(readPictureCode(next.y.data(), kW, kW, kH, &got));
  // One inverted block of the frame-number row breaks it as well.
  drawPictureCode(p.y.data(), kW, kH, {500, 600});
  for (int r = kCodeY; r < kCodeY + kCodeBlock; ++r) {
    for (int c = kCodeX + 31 * kCodeBlock; c < kCodeX + 32 * kCodeBlock; ++c) {
      p.y[r * kW + c] = static_cast<uint8_t>(255 - p.y[r * kW + c]);
    }
  }
  EXPECT_FALSE(readPictureCode(p.y.data(), kW, kW, kH, &got));
  // A plain scene without any code, and a picture too small for one.
  Picture scene;
  drawTestScene(scene.y.data(), scene.u.data(), scene.v.data(), kW, kH, 3);
  EXPECT_FALSE(readPictureCode(scene.y.data(), kW, kW, kH, &got));
  EXPECT_FALSE(readPictureCode(p.y.data(), kW, kCodeMinWidth - 1, kH, &got));
  // The smallest picture still holds a readable code.
  std::vector<uint8_t> tiny(kCodeMinWidth * kCodeMinHeight, 0);
  drawPictureCode(tiny.data(), kCodeMinWidth, kCodeMinHeight, {7, 8});
  ASSERT_TRUE(readPictureCode(tiny.data(), kCodeMinWidth, kCodeMinWidth, kCodeMinHeight, &got));
  EXPECT_EQ(got.frameNumber, 7u);
}

TEST(PictureCode, DigitsStayInsideThePlane) {
  // Text running over every edge: nothing is written outside (the sanitizer build checks).
  std::vector<uint8_t> small(64 * 32, 7);
  drawDigits(small.data(), 64, 64, 32, -10, -5, 3, "0123456789:.#- ");
  drawDigits(small.data(), 64, 64, 32, 50, 25, 3, "88");
  EXPECT_NE(small[0], 7);  // something was drawn
}

}  // namespace
}  // namespace tools
