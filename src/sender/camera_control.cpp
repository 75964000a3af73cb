#include "sender/camera_control.h"

const int panasonicRates[panasonicRatesN] = {256,  384,  512,  768,  1024, 1536,
                                             2048, 3072, 4096, 6144, 8192};
const int panasonicQuality[panasonicRatesN] = {9, 9, 9, 7, 5, 3, 3, 3, 1, 1, 1};

int panasonicQuantizeRate(int rate) {
  int i = 0;
  // The bound on i keeps a rate above the top step inside the table.
  while (i + 1 < panasonicRatesN && panasonicRates[i + 1] < rate) i++;
  // No rounding up from the lowest step: 257 .. 384 all stay at 256.
  if (i > 0 && i + 1 < panasonicRatesN) {
    const double lo = panasonicRates[i];
    const double hi = panasonicRates[i + 1];
    if (4.0 * (rate - lo) / (hi - lo) > (hi - rate) / (hi - lo)) i++;
  }
  return panasonicRates[i];
}

int panasonicGetQuality(int rate) {
  int q = panasonicQuality[0];
  for (int i = 0; i < panasonicRatesN; i++) {
    if (panasonicRates[i] == rate) return panasonicQuality[i];
    if (panasonicRates[i] < rate) q = panasonicQuality[i];
  }
  return q;
}

int quantizeRateNotAbove(int rate) {
  int i = 0;
  while (i + 1 < panasonicRatesN && panasonicRates[i + 1] <= rate) i++;
  return panasonicRates[i];
}

bool cameraControlStep(float targetBitrate, int& lastQuantRate, int& step, int& quality,
                       bool notAboveTarget) {
  // -1 (loss or queue discard since the last question) and 0 carry no rate.
  if (!(targetBitrate > 0.0f)) return false;
  float kbps = targetBitrate / 1000.0f;
  if (kbps > static_cast<float>(kCameraMaxRate_kbps))
    kbps = static_cast<float>(kCameraMaxRate_kbps);
  const int rate = static_cast<int>(kbps + 0.5f);
  const int s = notAboveTarget ? quantizeRateNotAbove(rate) : panasonicQuantizeRate(rate);
  if (s == lastQuantRate) return false;
  lastQuantRate = s;
  step = s;
  quality = panasonicGetQuality(s);
  return true;
}
