// The synthetic video source: frames at a fixed rate whose sizes follow the commanded bit rate,
// cut into RTP packets, each payload an H.264 NAL unit header (key frame or not) and the media
// stamp.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "encoder_settings.h"
#include "frame_model.h"

namespace tools {

struct RtpSourceConfig {
  uint32_t bindAddr = 0;  // network byte order: the camera's address
  uint16_t bindPort = 0;  // 0: any
  uint32_t destAddr = 0;  // network byte order
  uint16_t destPort = 0;
  uint32_t ssrc = 0;
  uint8_t payloadType = 98;
  size_t maxPacketBytes = 1200;  // RTP header included
  uint16_t firstSeq = 0;
  uint32_t firstTimestamp = 0;
  uint64_t seed = 1;
  FrameModelConfig frames;
};

struct RtpSourceCounts {
  uint64_t frames = 0;
  uint64_t packets = 0;
  uint64_t bytes = 0;
  uint64_t sendErrors = 0;
};

// The camera programs' last line: "stop t=SECONDS frames=N packets=N bytes=N send_errors=N".
void printStopLine(const RtpSourceCounts& counts, double elapsed_s);

// Sleeps until the monotonic time due_ns; false, as soon as it is seen, when *stop is set. Sleeps
// in pieces of at most 100 ms so that a stop is seen promptly.
bool sleepUntil_ns(uint64_t due_ns, const std::atomic<bool>& stop);

// What the emulator's main loop needs of a video source, synthetic or encoded.
class RtpSource {
 public:
  virtual ~RtpSource() = default;
  // Creates the socket (bound to the camera's address) and whatever else sending needs.
  virtual bool open(std::string* error) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  RtpSourceCounts counts() const;
  // True after a failure that ended the stream (reported on standard error).
  virtual bool failed() const { return false; }

 protected:
  // The sending socket, bound to the camera's address and aimed at the configured destination;
  // false with *error set.
  bool openSocket(const RtpSourceConfig& config, std::string* error);
  void closeSocket();
  // Sends one datagram and counts it, or counts the failure when it did not go out whole.
  void sendPacket(const uint8_t* data, size_t length);

  std::atomic<uint64_t> frames_{0};

 private:
  int fd_ = -1;
  sockaddr_in destination_{};
  std::atomic<uint64_t> packets_{0}, bytes_{0}, sendErrors_{0};
};

class SyntheticSource : public RtpSource {
 public:
  SyntheticSource(const RtpSourceConfig& config, EncoderSettings* settings)
      : config_(config), settings_(settings), sizer_(config.frames, config.seed) {}
  ~SyntheticSource() override { stop(); }

  bool open(std::string* error) override;
  void start() override;
  void stop() override;

 private:
  void run();
  void sendFrame(uint32_t frameNumber);

  RtpSourceConfig config_;
  EncoderSettings* settings_;
  FrameSizer sizer_;  // source thread only
  uint16_t seq_ = 0;  // source thread only
  std::thread thread_;
  std::atomic<bool> stop_{false};
};

}  // namespace tools
