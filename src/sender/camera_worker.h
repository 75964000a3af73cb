// One camera's control worker: the camera control thread hands it the command that follows from
// the controller's target, and the worker carries it out with its own HTTP exchanges. A camera
// that answers slowly or not at all then delays only its own commands; the other cameras' go out
// as before.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

// A camera step and its quality level, sent as the bit-rate command and then the quality command;
// kbps 0 leaves the step as it is. keyFrame asks the camera for a new key frame first.
struct CameraCommand {
  int kbps = 0;
  int quality = 0;
  bool keyFrame = false;
};

class CameraWorker {
 public:
  // Carries out one command; false when the camera could not be reached and the command is to be
  // tried again (only when the sender keeps going without a camera).
  using Send = std::function<bool(const CameraCommand&)>;
  // Wait in milliseconds before the next attempt after `failures` unreachable attempts in a row.
  using RetryDelay = std::function<int(int failures)>;

  CameraWorker(Send send, RetryDelay retryDelay);
  ~CameraWorker();  // stops the worker and waits for it to finish its exchange
  CameraWorker(const CameraWorker&) = delete;
  CameraWorker& operator=(const CameraWorker&) = delete;

  // Hands over a command. A command not yet begun is replaced: only the latest step counts, also
  // for a command waiting to be tried again; a key-frame request not yet begun is kept, and a
  // command without a step keeps the step not yet begun.
  void post(const CameraCommand& command);
  // Ends the worker after the exchange in progress.
  void stop();

 private:
  void run();

  Send send_;
  RetryDelay retryDelay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  CameraCommand pending_;
  bool hasPending_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
