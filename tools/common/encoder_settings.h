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
  // takes effect reaction_ns later, as a real encoder needs a moment to follow; commands that
  // come quicker than that take effect one after the other, each after its own delay.
  void command(int rate_kbps, int quality, uint64_t now_ns) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (rate_kbps > 0) {
      applyPending(now_ns);
      if (pendingCount_ == kMaxPending) {
        // Far more commands than an encoder can follow: the newest replaces the last waiting.
        --pendingCount_;
      }
      pending_[pendingCount_++] = {rate_kbps, now_ns + reaction_ns_};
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

  // A key frame asked for over HTTP; the source takes the request with its next frame.
  void requestKeyFrame() {
    std::lock_guard<std::mutex> lock(mutex_);
    keyFrameRequested_ = true;
  }

  // True once per request: the next frame is to be a key frame.
  bool takeKeyFrameRequest() {
    std::lock_guard<std::mutex> lock(mutex_);
    const bool requested = keyFrameRequested_;
    keyFrameRequested_ = false;
    return requested;
  }

 private:
  static constexpr int kMaxPending = 16;

  struct Pending {
    int rate_kbps;
    uint64_t at_ns;
  };

  // Applies the waiting rates that are due, oldest first (they are in order of their times).
  void applyPending(uint64_t now_ns) {
    int done = 0;
    while (done < pendingCount_ && now_ns >= pending_[done].at_ns) {
      rate_kbps_ = pending_[done].rate_kbps;
      ++done;
    }
    for (int i = done; i < pendingCount_; ++i) pending_[i - done] = pending_[i];
    pendingCount_ -= done;
  }

  std::mutex mutex_;
  int rate_kbps_;                   // guarded by mutex_
  int quality_;                     // guarded by mutex_
  Pending pending_[kMaxPending]{};  // guarded by mutex_; rates waiting for their time
  int pendingCount_ = 0;            // guarded by mutex_
  bool keyFrameRequested_ = false;  // guarded by mutex_
  const uint64_t reaction_ns_;
};

}  // namespace tools
