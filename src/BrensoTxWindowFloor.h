// The window floor lever (-minwindow) of the sender's controller: after a dip the window may not
// fall below what carries every active stream at its lowest rate over the current round trip,
// with kLowestRatesHeadroom to spare.
#pragma once

class BrensoTx;

constexpr float kLowestRatesHeadroom = 1.2f;

// The window, bytes, that carries the active streams' minimum rates over tx.sRtt.
int windowForLowestRates(const BrensoTx& tx);
