#include "BrensoTxWindowFloor.h"

#include "BrensoTx.h"

int windowForLowestRates(const BrensoTx& tx) {
  float lowest = 0.0f;
  for (int i = 0; i < tx.nStreams; i++) {
    if (tx.streams[i]->isActive) lowest += tx.streams[i]->minBitrate;
  }
  return int(kLowestRatesHeadroom * lowest * tx.sRtt / 8);
}
