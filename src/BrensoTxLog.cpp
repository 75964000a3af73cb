// The controller's log lines: comma-separated columns, the controller's state first, then one
// group per stream in registration order. Each line ends in ", " and carries no end of line.
#include <cstdarg>
#include <cstdio>

#include "BrensoTx.h"

namespace {

// Appends to a zero-terminated line of at most size bytes; text beyond the buffer is cut.
class LineWriter {
 public:
  LineWriter(char* buffer, size_t size) : buffer_(buffer), size_(size) {
    if (size_ > 0) buffer_[0] = '\0';
  }

  __attribute__((format(printf, 2, 3))) void add(const char* format, ...) {
    if (used_ + 1 >= size_) return;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(buffer_ + used_, size_ - used_, format, args);
    va_end(args);
    if (n < 0) return;
    used_ += static_cast<size_t>(n);
    if (used_ >= size_) used_ = size_ - 1;
  }

 private:
  char* buffer_;
  size_t size_;
  size_t used_ = 0;
};

// How long the head packet of the stream's queue has waited; a packet stamped later than
// time reads as 0.
float queueDelayOf(BrensoTx::Stream* s, float time) {
  const float delay = s->rtpQueue->getDelay(time);
  return delay > 0.0f ? delay : 0.0f;
}

}  // namespace

void BrensoTx::getShortLog(float time, char* buffer, size_t bufferSize) {
  LineWriter line(buffer, bufferSize);
  line.add("%4.3f, %4.3f, %6d, %6d, %6.0f, ", queueDelayMax, sRtt, cwnd, bytesInFlightLog,
           rateTransmitted / 1000.0f);
  // Both hold the largest value since the previous line.
  bytesInFlightLog = bytesInFlight;
  queueDelayMax = 0.0f;
  for (int n = 0; n < nStreams; n++) {
    Stream* s = streams[n];
    line.add("%4.3f, %6.0f, %6.0f, %6.0f, %5.0f, ", queueDelayOf(s, time),
             s->targetBitrate / 1000.0f, s->rateRtp / 1000.0f, s->rateTransmitted / 1000.0f,
             s->rateLost / 1000.0f);
  }
}

void BrensoTx::getLog(float time, char* buffer, size_t bufferSize) {
  LineWriter line(buffer, bufferSize);
  line.add("%4.3f, %4.3f, %4.3f, %4.3f, %6d, %6d, %6.0f, %1d, ", queueDelay, queueDelayMax,
           queueDelayMinAvg, sRtt, cwnd, bytesInFlightLog, rateTransmitted / 1000.0f,
           isInFastStart() ? 1 : 0);
  bytesInFlightLog = bytesInFlight;
  queueDelayMax = 0.0f;
  for (int n = 0; n < nStreams; n++) {
    Stream* s = streams[n];
    line.add("%4.3f, %6.0f, %6.0f, %6.0f, %6.0f, %5.0f, %5d, ", queueDelayOf(s, time),
             s->targetBitrate / 1000.0f, s->rateRtp / 1000.0f, s->rateTransmitted / 1000.0f,
             s->rateAcked / 1000.0f, s->rateLost / 1000.0f, s->hiSeqAck);
  }
}

void BrensoTx::getStatistics(float time, char* buffer, size_t bufferSize) {
  statistics->getSummary(time, buffer, bufferSize);
}
