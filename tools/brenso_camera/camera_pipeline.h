// The adapter's decisions, kept apart from GStreamer so that they can be tested on their own:
// which kind of source a command-line word names, the pipeline that turns it into RTP H.264,
// and the session description a player needs.
#pragma once

#include <cstdint>
#include <string>

namespace brenso_camera {

enum class SourceKind {
  kTest,      // "test": colour bars under a veil of noise, so the encoder has detail to spend on
  kRtsp,      // rtsp://... (decoded and encoded again at the commanded rate)
  kV4l2,      // /dev/video*
  kFile,      // any other path; played at its own pace, from the start again at its end
  kPipeline,  // gst:DESCRIPTION, raw video out of a pipeline of the user's own
};

struct VideoSource {
  SourceKind kind = SourceKind::kTest;
  std::string location;  // URL, device, path or pipeline description
};

// Classifies a --source word; false with *error for an empty word or an empty gst: pipeline.
bool parseSource(const std::string& text, VideoSource* source, std::string* error);

struct EncodeParams {
  int width = 1280;
  int height = 720;
  double fps = 30;  // written into the caps as a fraction: 30 -> 30/1, 29.97 -> 2997/100
  int rate_kbps = 1024;
  int vbv_ms = 250;
  int keyInterval = 60;  // frames; 0: only the first frame is a key frame
  int mtu = 1200;        // RTP packet size, header included
  uint8_t payloadType = 98;
  uint32_t ssrc = 0;
  bool clockOverlay = false;  // "timeoverlay" is available
};

// The encoder's bit-rate range. A real camera has one, and x264 asked for 50 Mbit/s at a small
// picture fills the link with nothing the picture needs; a command outside the range is applied
// at the nearer bound (the HTTP interface itself accepts 1 to 100000 kbit/s).
constexpr int kMinEncoderRate_kbps = 64;
constexpr int kMaxEncoderRate_kbps = 16384;

inline int encoderRateFor(long commanded_kbps) {
  if (commanded_kbps < kMinEncoderRate_kbps) return kMinEncoderRate_kbps;
  if (commanded_kbps > kMaxEncoderRate_kbps) return kMaxEncoderRate_kbps;
  return static_cast<int>(commanded_kbps);
}

// The whole pipeline for gst_parse_launch. The source element is named "in" (its location or
// device is set by name afterwards, so no quoting is needed), the encoder "enc" and the sink
// "sink" (an appsink delivering RTP packets). Every picture is one slice, key frames come only
// every keyInterval frames and when asked for, each with the parameter sets once in front of it,
// so that every decoder (not only a lenient one) takes the stream as it is.
std::string pipelineDescription(const VideoSource& source, const EncodeParams& params);

// Keeps the RTP timestamps of successive pictures strictly increasing where the source's own
// timeline repeats or steps back: a file that starts over, whose last picture lasts beyond the
// duration its container gives, or one that can only start over from its first timestamp. From
// such a picture on, every timestamp moves by what puts that picture one frame period after the
// one before; timestamps that move on (across the 32-bit wrap, too) pass unchanged.
class TimestampContinuity {
 public:
  explicit TimestampContinuity(double fps) : period_(static_cast<uint32_t>(90000 / fps + 0.5)) {}

  // The timestamp to send for a packet with the payloader's timestamp `ts`; `endsPicture` is its
  // marker bit. The packets of one picture keep one timestamp.
  uint32_t next(uint32_t ts, bool endsPicture) {
    uint32_t out = ts + offset_;
    if (startsPicture_ && havePicture_ && static_cast<int32_t>(out - lastPicture_) <= 0) {
      offset_ += lastPicture_ + period_ - out;
      out = lastPicture_ + period_;
    }
    startsPicture_ = endsPicture;
    if (endsPicture) {
      lastPicture_ = out;
      havePicture_ = true;
    }
    return out;
  }

 private:
  uint32_t period_;
  uint32_t offset_ = 0;
  uint32_t lastPicture_ = 0;
  bool havePicture_ = false;
  bool startsPicture_ = true;
};

// Live sources are sent as they come; a file is paced by its own timestamps.
inline bool isLive(SourceKind kind) {
  return kind != SourceKind::kFile;
}

// The SDP of the stream at addr:port, with the parameter sets (empty: left out) so that a
// player can start at any packet.
std::string cameraSdp(const std::string& addr, int port, uint32_t ssrc,
                      const std::string& spropParameterSets);

// A default SSRC that stays the same across restarts and differs between adapters that send
// from different addresses or to different ports (FNV-1a of both, never 0).
uint32_t defaultSsrc(uint32_t addr, uint16_t destPort);

}  // namespace brenso_camera
