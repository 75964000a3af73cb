// What the real-video camera draws into every picture and the decoding sink reads back after
// the trip: a block code with the frame number and the capture time, plus a readable clock.
//
// The code is three rows of 32 blocks of 16 x 16 pixels in the luma plane, from x = 16: at y = 16
// the frame number, at y = 32 the capture time (wall clock, milliseconds, low 32 bits), and three
// quarters down the picture a check of the two. A one bit is a bright block, a zero bit a dark
// one. Blocks on the encoder's macroblock grid, at full contrast, survive even the coarsest
// quantiser. The check row lies far from the other two, in another slice of the picture, so that
// a picture partly broken by loss (where the decoder conceals with older content) reads as "no
// code" rather than as a wrong frame.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

constexpr int kCodeBlock = 16;
constexpr int kCodeBits = 32;
constexpr int kCodeRows = 3;
constexpr int kCodeX = 16;
constexpr int kCodeY = 16;
constexpr int kCodeMinWidth = kCodeX + kCodeBits * kCodeBlock;
constexpr int kCodeMinHeight = kCodeY + kCodeRows * kCodeBlock;

// The top of the check row in a picture of that height (on the 16-pixel grid).
int pictureCodeCheckRowY(int height);

struct PictureCode {
  uint32_t frameNumber = 0;
  uint32_t captureTime_ms = 0;  // low 32 bits of wall-clock milliseconds
};

// Writes the code into a luma plane of at least kCodeMinWidth x kCodeMinHeight pixels.
void drawPictureCode(uint8_t* luma, int stride, int height, const PictureCode& code);

// Reads the code back; false when the picture is too small or the check does not match.
bool readPictureCode(const uint8_t* luma, int stride, int width, int height, PictureCode* code);

// Draws text of digits, ':', '.', '#', '-' and blanks in seven-segment style, `scale` pixels per
// unit (a character is 6 x 10 units), bright on a dark box. Pixels outside the plane are skipped.
void drawDigits(uint8_t* luma, int stride, int width, int height, int x, int y, int scale,
                const char* text);

// Sets the chroma of a luma-pixel rectangle of an I420 picture to neutral grey, so that the code
// and the clock show black and white whatever the scene below them.
void neutralChroma(uint8_t* u, uint8_t* v, int width, int height, int x, int y, int w, int h);

// Fills an I420 picture with the moving test scene of frame `frameNumber`: colour bars that
// drift sideways, a bright square that crosses the picture, and luma grain of +/- `grain` that
// changes every frame, as a camera sensor's noise does. Without grain an encoder codes the
// scene in a fraction of any bit rate; the grain gives it detail to spend the rate on.
void drawTestScene(uint8_t* y, uint8_t* u, uint8_t* v, int width, int height, uint32_t frameNumber,
                   int grain = 0);

}  // namespace tools
