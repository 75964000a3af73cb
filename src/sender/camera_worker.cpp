#include "sender/camera_worker.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include "common/clock.h"

namespace {

// Sleeps with lock held by the caller until the programs' clock reaches at_us or stopping is set.
// The condition variable only sleeps; the clock decides when the wait is over.
void waitUntilOrStop(std::condition_variable& wake, std::unique_lock<std::mutex>& lock,
                     const bool& stopping, uint64_t at_us) {
  for (;;) {
    if (stopping) return;
    const uint64_t now_us = getTimeInUs();
    if (now_us >= at_us) return;
    wake.wait_for(lock, std::chrono::microseconds(at_us - now_us));
  }
}

}  // namespace

CameraWorker::CameraWorker(Send send, RetryDelay retryDelay)
    : send_(std::move(send)), retryDelay_(std::move(retryDelay)), thread_([this] { run(); }) {}

CameraWorker::~CameraWorker() {
  stop();
  if (thread_.joinable()) thread_.join();
}

void CameraWorker::post(const CameraCommand& command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    CameraCommand merged = command;
    if (hasPending_) {
      merged.keyFrame = merged.keyFrame || pending_.keyFrame;
      if (merged.kbps == 0) {
        merged.kbps = pending_.kbps;
        merged.quality = pending_.quality;
      }
    }
    pending_ = merged;
    hasPending_ = true;
  }
  wake_.notify_one();
}

void CameraWorker::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_one();
}

void CameraWorker::run() {
  int failures = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || hasPending_; });
    if (stopping_) return;
    const CameraCommand command = pending_;
    hasPending_ = false;
    lock.unlock();  // no lock during an HTTP exchange
    const bool done = send_(command);
    lock.lock();
    if (done) {
      failures = 0;
      continue;
    }
    // Unreachable: the same command again after a growing wait, unless a newer one comes first
    // (then that one is tried at the end of the wait).
    failures++;
    if (!hasPending_) {
      pending_ = command;
      hasPending_ = true;
    }
    const uint64_t delay_us = static_cast<uint64_t>(std::max(0, retryDelay_(failures))) * 1000u;
    waitUntilOrStop(wake_, lock, stopping_, getTimeInUs() + delay_us);
  }
}
