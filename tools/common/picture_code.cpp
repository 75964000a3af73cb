/*
 * Draws a machine-readable code, a clock text and a test scene into raw picture planes, and reads
 * the code back. drawPictureCode and readPictureCode share rowY and check, so a change to either
 * alters both sides at once. drawTestScene overwrites the whole picture and must therefore run
 * before the code and digits are drawn. It also takes the planes as tightly packed, width bytes
 * per luma row and width / 2 per chroma row, while the code and digit functions accept a luma
 * stride.
 */
#include "picture_code.h"

#include "frame_model.h"

namespace tools {
namespace {

constexpr uint8_t kBright = 235;
constexpr uint8_t kDark = 16;

// Unsigned arithmetic wraps by definition, so both ends get the same value. For number 0 and time
// 0 the result is not 0, so an all-dark picture does not read as a valid code.
uint32_t check(const PictureCode& c) {
  uint32_t h = c.frameNumber * 2654435761u;
  return (h ^ c.captureTime_ms ^ 0xA5C3E10Fu) * 2246822519u;
}

// Does no clipping: the whole block must lie inside the plane.
void fillBlock(uint8_t* luma, int stride, int x, int y, int w, int h, uint8_t value) {
  for (int r = 0; r < h; ++r) {
    uint8_t* row = luma + static_cast<ptrdiff_t>(y + r) * stride + x;
    for (int c = 0; c < w; ++c) row[c] = value;
  }
}

// Segments a..g of a seven-segment digit, bit 0 = a (top), then clockwise, g = middle.
constexpr uint8_t kSegments[10] = {0x3F, 0x06, 0x5B, 0x4F, 0x66, 0x6D, 0x7D, 0x07, 0x7F, 0x6F};

void fillClipped(uint8_t* luma, int stride, int width, int height, int x, int y, int w, int h,
                 uint8_t value) {
  for (int r = y; r < y + h; ++r) {
    if (r < 0 || r >= height) continue;
    for (int c = x; c < x + w; ++c) {
      if (c >= 0 && c < width) luma[static_cast<ptrdiff_t>(r) * stride + c] = value;
    }
  }
}

}  // namespace

int pictureCodeCheckRowY(int height) {
  // Rounds three quarters of the height down to the block grid: 720 gives 540, then 33 * 16 = 528.
  // For low pictures the limit below keeps the check row off the data rows.
  int y = (height * 3 / 4) / kCodeBlock * kCodeBlock;
  const int lowest = kCodeY + 2 * kCodeBlock;  // right below the two data rows
  return y < lowest ? lowest : y;
}

namespace {

int rowY(int row, int height) {
  return row < 2 ? kCodeY + row * kCodeBlock : pictureCodeCheckRowY(height);
}

}  // namespace

void drawPictureCode(uint8_t* luma, int stride, int height, const PictureCode& code) {
  const uint32_t rows[kCodeRows] = {code.frameNumber, code.captureTime_ms, check(code)};
  for (int r = 0; r < kCodeRows; ++r) {
    for (int b = 0; b < kCodeBits; ++b) {
      // The most significant bit is drawn leftmost; the reader shifts bits in from the left in the
      // same order.
      bool one = (rows[r] >> (kCodeBits - 1 - b)) & 1u;
      fillBlock(luma, stride, kCodeX + b * kCodeBlock, rowY(r, height), kCodeBlock, kCodeBlock,
                one ? kBright : kDark);
    }
  }
}

bool readPictureCode(const uint8_t* luma, int stride, int width, int height, PictureCode* code) {
  if (width < kCodeMinWidth || height < kCodeMinHeight) return false;
  uint32_t rows[kCodeRows] = {};
  for (int r = 0; r < kCodeRows; ++r) {
    for (int b = 0; b < kCodeBits; ++b) {
      // The inner half of the block: its edges blur into the neighbours under compression.
      int x0 = kCodeX + b * kCodeBlock + kCodeBlock / 4;
      int y0 = rowY(r, height) + kCodeBlock / 4;
      unsigned sum = 0;
      for (int y = 0; y < kCodeBlock / 2; ++y) {
        const uint8_t* row = luma + static_cast<ptrdiff_t>(y0 + y) * stride + x0;
        for (int x = 0; x < kCodeBlock / 2; ++x) sum += row[x];
      }
      // Divides by the 8 * 8 = 64 pixels summed. The threshold below is (235 + 16) / 2 = 125,
      // midway between the two levels.
      unsigned mean = sum / (kCodeBlock / 2 * kCodeBlock / 2);
      rows[r] = (rows[r] << 1) | (mean > (kBright + kDark) / 2 ? 1u : 0u);
    }
  }
  PictureCode c{rows[0], rows[1]};
  // *code is written only after the check row agrees, so the caller's old value survives a failed
  // read.
  if (check(c) != rows[2]) return false;
  *code = c;
  return true;
}

void drawDigits(uint8_t* luma, int stride, int width, int height, int x, int y, int scale,
                const char* text) {
  int n = 0;
  while (text[n] != '\0') ++n;
  // The box leaves a margin of one unit on each side. Two characters span 11 units, as the gap
  // after the last is not needed, and the box is 2 * 6 + 1 = 13 wide.
  fillClipped(luma, stride, width, height, x - scale, y - scale, (n * 6 + 1) * scale, 12 * scale,
              kDark);
  for (int i = 0; i < n; ++i) {
    int cx = x + i * 6 * scale;
    char ch = text[i];
    auto seg = [&](int sx, int sy, int w, int h) {
      fillClipped(luma, stride, width, height, cx + sx * scale, y + sy * scale, w * scale,
                  h * scale, kBright);
    };
    // '7' has the mask 0x07 and lights a, b and c. A character without a branch here, such as a
    // blank, leaves its cell dark.
    if (ch >= '0' && ch <= '9') {
      uint8_t s = kSegments[ch - '0'];
      if (s & 0x01) seg(0, 0, 5, 1);  // a
      if (s & 0x02) seg(4, 0, 1, 5);  // b
      if (s & 0x04) seg(4, 5, 1, 5);  // c
      if (s & 0x08) seg(0, 9, 5, 1);  // d
      if (s & 0x10) seg(0, 5, 1, 5);  // e
      if (s & 0x20) seg(0, 0, 1, 5);  // f
      if (s & 0x40) seg(0, 4, 5, 1);  // g
    } else if (ch == ':') {
      seg(2, 2, 1, 1);
      seg(2, 7, 1, 1);
    } else if (ch == '.') {
      seg(2, 9, 1, 1);
    } else if (ch == '-') {
      seg(0, 4, 5, 1);
    } else if (ch == '#') {
      seg(1, 2, 1, 7);
      seg(3, 2, 1, 7);
      seg(0, 4, 5, 1);
      seg(0, 6, 5, 1);
    }
  }
}

// Chroma has half the resolution both ways, so positions are halved and sizes rounded up.
void neutralChroma(uint8_t* u, uint8_t* v, int width, int height, int x, int y, int w, int h) {
  const int cw = width / 2;
  const int ch = height / 2;
  fillClipped(u, cw, cw, ch, x / 2, y / 2, (w + 1) / 2, (h + 1) / 2, 128);
  fillClipped(v, cw, cw, ch, x / 2, y / 2, (w + 1) / 2, (h + 1) / 2, 128);
}

void drawTestScene(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, uint32_t frameNumber,
                   int grain) {
  // Eight bars of fixed colours, drifting two pixels per frame.
  static const uint8_t kBarY[8] = {180, 162, 131, 112, 84, 65, 35, 50};
  static const uint8_t kBarU[8] = {128, 44, 156, 72, 184, 100, 212, 128};
  static const uint8_t kBarV[8] = {128, 142, 44, 58, 198, 212, 114, 128};
  const int shift = static_cast<int>((frameNumber * 2u) % static_cast<uint32_t>(width));
  for (int r = 0; r < height; ++r) {
    uint8_t* row = y + static_cast<ptrdiff_t>(r) * width;
    for (int c = 0; c < width; ++c) {
      // c + shift can pass the right edge and wraps round; the result stays within 0..7, since
      // (width - 1) * 8 / width is 7.
      int bar = ((c + shift) % width) * 8 / width;
      row[c] = static_cast<uint8_t>(kBarY[bar] + ((r >> 3) & 7));  // a little texture
    }
  }
  const int cw = width / 2;
  const int ch = height / 2;
  for (int r = 0; r < ch; ++r) {
    for (int c = 0; c < cw; ++c) {
      // Looks up the bar at luma column 2 * c, so that colour and brightness edges move together.
      int bar = ((2 * c + shift) % width) * 8 / width;
      u[static_cast<ptrdiff_t>(r) * cw + c] = kBarU[bar];
      v[static_cast<ptrdiff_t>(r) * cw + c] = kBarV[bar];
    }
  }
  // A square crossing the lower half, one side per two seconds at 30 frames a second.
  int side = height / 6;
  // The position runs up to `span` and back. At 640 x 480, side is 80 and span 560; frame 100
  // gives 800, hence 1120 - 800 = 320. The width must exceed height / 6, or the modulo has no
  // positive divisor.
  int span = width - side;
  int pos = static_cast<int>((frameNumber * 8u) % static_cast<uint32_t>(2 * span));
  int sx = pos < span ? pos : 2 * span - pos;
  int sy = height / 2;
  fillClipped(y, width, width, height, sx, sy, side, side, 235);
  if (grain <= 0) return;
  // The seed depends on the frame number alone, so a frame gets the same grain whenever it is
  // drawn.
  SplitMix64 rng(0x9e11ull * (frameNumber + 1));
  const size_t n = static_cast<size_t>(width) * height;
  const unsigned grainSpan = 2u * static_cast<unsigned>(grain) + 1u;
  for (size_t i = 0; i < n; i += 8) {
    uint64_t bits = rng.next();
    for (size_t k = i; k < i + 8 && k < n; ++k, bits >>= 8) {
      // One random byte serves each pixel. With grain 3 the span is 7, and byte 200 gives 200 % 7
      // - 3 = +1.
      int value = y[k] + static_cast<int>((bits & 0xFF) % grainSpan) - grain;
      y[k] = static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
    }
  }
}

}  // namespace tools
