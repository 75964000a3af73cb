/*
 * Decides per stream whether a packet is passed on, using a ring of 1024 bits indexed by sequence
 * number. Copies and originals both go through record(), so whichever comes first claims the bit
 * and the other is refused. Until forwardCopy() activates a stream, its originals bypass the ring
 * and leave no trace in it.
 */
#include "receiver/resend_dedupe.h"

#include <cinttypes>

namespace {

// kWindow divides 65536, so slots stay in step when the number wraps: 65535 uses bit 1023, 0 uses
// bit 0.
bool bitOf(const uint64_t* words, uint16_t seqNr) {
  const int bit = seqNr % ResendDedupe::kWindow;
  return ((words[bit / 64] >> (bit % 64)) & 1) != 0;
}

void setBit(uint64_t* words, uint16_t seqNr, bool on) {
  const int bit = seqNr % ResendDedupe::kWindow;
  const uint64_t mask = uint64_t{1} << (bit % 64);
  words[bit / 64] = on ? (words[bit / 64] | mask) : (words[bit / 64] & ~mask);
}

}  // namespace

bool ResendDedupe::record(Stream& s, uint16_t seqNr) {
  // Forward distance modulo 2^16: below half the sequence space the number is newer.
  const uint16_t ahead = static_cast<uint16_t>(seqNr - s.newest);
  // Across the wrap, newest 65530 and seqNr 4 give ahead 10.
  if (ahead != 0 && ahead < 0x8000) {
    if (ahead >= kWindow) {
      for (uint64_t& w : s.forwarded) w = 0;
    } else {
      for (uint16_t n = 1; n <= ahead; ++n)
        setBit(s.forwarded, static_cast<uint16_t>(s.newest + n), false);
    }
    s.newest = seqNr;
  } else if (static_cast<uint16_t>(s.newest - seqNr) >= kWindow) {
    // The slot now belongs to a newer number, so it is neither read nor set.
    return true;
  }
  if (bitOf(s.forwarded, seqNr)) return false;
  setBit(s.forwarded, seqNr, true);
  return true;
}

bool ResendDedupe::forwardCopy(int pos, uint16_t seqNr) {
  if (pos < 0 || pos >= kRendererStreams) return false;
  Stream& s = streams_[pos];
  counters_.copiesReceived++;
  if (!s.active) {
    s = Stream();
    s.active = true;
    // Distance 0 and a clear bit make record() accept this first copy.
    s.newest = seqNr;
  }
  const bool forward = record(s, seqNr);
  if (forward) {
    counters_.copiesForwarded++;
  } else {
    counters_.duplicates++;
  }
  return forward;
}

bool ResendDedupe::forwardOriginal(int pos, uint16_t seqNr) {
  if (pos < 0 || pos >= kRendererStreams || !streams_[pos].active) return true;
  const bool forward = record(streams_[pos], seqNr);
  if (!forward) counters_.lateOriginals++;
  return forward;
}

// Counters and the report timer carry on.
void ResendDedupe::reset() {
  for (Stream& s : streams_) s = Stream();
}

bool ResendDedupe::reportDue(uint64_t now_us) {
  if (counters_.copiesReceived == 0) return false;
  // The first call after a copy only starts the interval.
  if (!reportStarted_) {
    reportStarted_ = true;
    lastReport_us_ = now_us;
    return false;
  }
  if (now_us - lastReport_us_ < kReportInterval_us) return false;
  lastReport_us_ = now_us;
  return true;
}

void ResendDedupe::format(char* out, int size) const {
  std::snprintf(out, static_cast<size_t>(size),
                "resent copies: %" PRIu64 " received, %" PRIu64 " forwarded, %" PRIu64
                " duplicates dropped, %" PRIu64 " originals after their copy dropped",
                counters_.copiesReceived, counters_.copiesForwarded, counters_.duplicates,
                counters_.lateOriginals);
}
