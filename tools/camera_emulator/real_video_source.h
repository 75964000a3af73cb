// The real-video source: a live test scene with a running clock and a machine-readable picture
// code, encoded to H.264 at the commanded bit rate (changed while playing) and sent as RTP.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "encoder_settings.h"
#include "synthetic_source.h"

typedef struct _GstElement GstElement;

namespace tools {

struct RealVideoConfig {
  RtpSourceConfig rtp;
  int width = 640;
  int height = 360;
  int grain = 12;  // luma noise amplitude of the test scene
};

class RealVideoSource : public RtpSource {
 public:
  RealVideoSource(const RealVideoConfig& config, EncoderSettings* settings)
      : config_(config), settings_(settings) {}
  ~RealVideoSource() override { stop(); }

  // Builds the pipeline and the socket; false with *error when an element is missing.
  bool open(std::string* error) override;
  void start() override;
  void stop() override;
  bool failed() const override { return failed_; }

 private:
  void produce();
  void transmit();
  void applySettings();

  RealVideoConfig config_;
  EncoderSettings* settings_;
  GstElement* pipeline_ = nullptr;
  GstElement* appsrc_ = nullptr;
  GstElement* encoder_ = nullptr;
  GstElement* appsink_ = nullptr;
  int encoderRate_kbps_ = 0;  // produce thread only
  int encoderQuality_ = -1;   // produce thread only
  std::thread producer_;
  std::thread transmitter_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
};

// Encoder rate-control buffer for a quality level: finer levels (1) allow larger swings of the
// frame size, coarser ones (9) keep frames even.
int vbvBufferForQuality_ms(int quality);

}  // namespace tools
