// The encoder settings that HTTP commands change and the video source reads, shared between the
// server thread and the source thread.
#pragma once

#include <cstdint>
#include <mutex>

namespace tools {

class EncoderSettings {
 public:
  EncoderSettings(int rate_kbps, int quality, uint64_t reaction_ns)
      : rate_kbps_(rate_kbps), quality_(quality), reaction_ns_(reaction_ns) {}

  // Records a command at monotonic time now_ns; -1 leaves a setting as it is. A new bit rate
  // takes effect reaction_ns later, as a real encoder needs a moment to follow.
  void command(int rate_kbps, int quality, uint64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_kbps > 0) {
      applyPending(now_ns);
      pendingRate_kbps_ = rate_kbps;
      pendingAt_ns_ = now_ns + reaction_ns_;
      applyPending(now_ns);
    }
    if (quality >= 0) quality_ = quality;
  }

  // The bit rate in effect at monotonic time now_ns, in kbit/s.
  int rate_kbps(uint64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    applyPending(now_ns);
    return rate_kbps_;
  }

  int quality() {
    std::lock_guard<std::mutex> lock(mutex_);
    return quality_;
  }

 private:
  void applyPending(uint64_t now_ns) {
    if (pendingRate_kbps_ > 0 && now_ns >= pendingAt_ns_) {
      rate_kbps_ = pendingRate_kbps_;
      pendingRate_kbps_ = 0;
    }
  }

  std::mutex mutex_;
  int rate_kbps_;              // guarded by mutex_
  int quality_;                // guarded by mutex_
  int pendingRate_kbps_ = 0;   // guarded by mutex_; 0: none waiting
  uint64_t pendingAt_ns_ = 0;  // guarded by mutex_
  const uint64_t reaction_ns_;
};

}  // namespace tools
