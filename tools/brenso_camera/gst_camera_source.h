// The adapter's encoding pipeline and the thread that sends what it produces, one datagram per
// RTP packet, with the encoder's rate and buffer changed while it plays.
#pragma once

#include <gst/gst.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "adapter_options.h"
#include "synthetic_source.h"

namespace brenso_camera {

class GstCameraSource : public tools::RtpSource {
 public:
  GstCameraSource(const AdapterOptions& o, const tools::RtpSourceConfig& rtp) : o_(o), rtp_(rtp) {}
  ~GstCameraSource() override { stop(); }

  bool open(std::string* error) override;
  void start() override;
  void stop() override;
  bool failed() const override { return failed_; }

  void setRate(int kbps);
  void setQuality(int quality);
  // The next picture the encoder makes is a key frame (the interval counts again from it).
  void requestKeyFrame();
  int encoderRate_kbps() const { return encoderRate_kbps_; }

  // Handles what the pipeline reported: a file starts over at its end, its timestamps going
  // on; an error or the end of a live source ends the stream.
  void pollBus();

  // The parameter sets as the payloader announced them; empty until it has seen them.
  std::string parameterSets();

 private:
  bool buildPipeline(std::string* error);
  void setSourceProperties();
  bool startLooping();
  std::string busError();
  void noteParameterSets(GstSample* sample);
  void transmit();

  const AdapterOptions& o_;
  tools::RtpSourceConfig rtp_;
  GstElement* pipeline_ = nullptr;
  GstElement* encoder_ = nullptr;
  GstElement* appsink_ = nullptr;
  std::atomic<int> encoderRate_kbps_{0};
  std::thread transmitter_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> failed_{false};
  std::mutex mutex_;
  std::string sprop_;  // guarded by mutex_
};

}  // namespace brenso_camera
