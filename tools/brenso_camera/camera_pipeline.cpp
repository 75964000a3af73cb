#include "camera_pipeline.h"

#include <cmath>
#include <cstdio>
#include <numeric>

#include "sdp.h"

namespace brenso_camera {

bool parseSource(const std::string& text, VideoSource* source, std::string* error) {
  *source = VideoSource{};
  if (text.empty()) {
    *error = "empty --source";
    return false;
  }
  source->location = text;
  // Only the exact word selects the test picture, so "testing.mkv" falls through to a file. The
  // other kinds go by prefix: rfind with position 0 matches at the start of the word and nowhere
  // else.
  if (text == "test") {
    source->kind = SourceKind::kTest;
    source->location.clear();
  } else if (text.rfind("rtsp://", 0) == 0 || text.rfind("rtsps://", 0) == 0) {
    source->kind = SourceKind::kRtsp;
  } else if (text.rfind("/dev/video", 0) == 0) {
    source->kind = SourceKind::kV4l2;
  } else if (text.rfind("gst:", 0) == 0) {
    source->kind = SourceKind::kPipeline;
    source->location = text.substr(4);
    if (source->location.find_first_not_of(' ') == std::string::npos) {
      *error = "gst: needs a pipeline description";
      return false;
    }
  } else {
    source->kind = SourceKind::kFile;
  }
  return true;
}

namespace {

// The encoder's own word for "never again": its largest key-frame distance.
constexpr long kKeyIntervalNever = 1L << 30;

// A frame rate as the caps' fraction, to a thousandth of a frame per second.
void framerateFraction(double fps, long* numerator, long* denominator) {
  long num = std::lround(fps * 1000);
  long den = 1000;
  const long divisor = std::gcd(num, den);
  *numerator = num / divisor;
  *denominator = den / divisor;
}

}  // namespace

std::string pipelineDescription(const VideoSource& source, const EncodeParams& p) {
  long fpsNum = 0, fpsDen = 1;
  framerateFraction(p.fps, &fpsNum, &fpsDen);
  char rawCaps[160];
  std::snprintf(rawCaps, sizeof(rawCaps), "video/x-raw,width=%d,height=%d,framerate=%ld/%ld",
                p.width, p.height, fpsNum, fpsDen);
  std::string head;
  switch (source.kind) {
    case SourceKind::kTest:
      // Bars alone compress to almost nothing; the faint noise on top keeps every frame as
      // costly as the commanded rate allows, which is what a busy scene does to a camera.
      head = "compositor name=mix sink_1::alpha=0.15 ! ";
      break;
    case SourceKind::kRtsp:
      // Only the video stream is decoded; a camera's audio stream goes to a sink of its own,
      // since a stream left unlinked stops the whole source ("not-linked") when its data
      // arrives before the video's.
      head = "rtspsrc name=in latency=200 ! application/x-rtp,media=video ! decodebin ! ";
      break;
    case SourceKind::kV4l2:
      head = "v4l2src name=in ! decodebin ! ";
      break;
    case SourceKind::kFile:
      head = "filesrc name=in ! decodebin ! ";
      break;
    case SourceKind::kPipeline:
      head = source.location + " ! ";
      break;
  }
  // x264's low-latency tuning slices every picture for threads of its own, and its scene-cut
  // detection takes the noisy test picture for a new scene every few frames: one thread (a
  // superfast picture of 1280x720 takes a few ms) makes one slice per picture, and scene cuts
  // off leaves key frames to the interval and to requests. The encoder repeats the parameter
  // sets before each key frame, so the payloader adds none (config-interval=0): a second copy
  // in front of every slice made some decoders split a picture into several.
  char encode[1024];
  std::snprintf(encode, sizeof(encode),
                "videoconvert ! videoscale ! videorate ! %s,format=I420 ! %s"
                "x264enc name=enc tune=zerolatency speed-preset=superfast aud=false bitrate=%d "
                "vbv-buf-capacity=%d key-int-max=%ld threads=1 sliced-threads=false "
                "option-string=scenecut=0 ! video/x-h264,profile=baseline ! "
                "rtph264pay name=pay pt=%u mtu=%d config-interval=0 aggregate-mode=zero-latency "
                "ssrc=%u ! appsink name=sink sync=%s max-buffers=5000 drop=false",
                rawCaps, p.clockOverlay ? "timeoverlay ! " : "", p.rate_kbps, p.vbv_ms,
                p.keyInterval > 0 ? p.keyInterval : kKeyIntervalNever,
                static_cast<unsigned>(p.payloadType), p.mtu, static_cast<unsigned>(p.ssrc),
                isLive(source.kind) ? "false" : "true");
  std::string description = head + encode;
  if (source.kind == SourceKind::kRtsp) {
    description += "  in. ! application/x-rtp,media=audio ! fakesink sync=false async=false";
  }
  if (source.kind == SourceKind::kTest) {
    for (const char* pattern : {"smpte name=in", "snow"}) {
      description += std::string("  videotestsrc is-live=true pattern=") + pattern + " ! " +
                     rawCaps + " ! mix.";
    }
  }
  return description;
}

std::string cameraSdp(const std::string& addr, int port, uint32_t ssrc,
                      const std::string& spropParameterSets) {
  std::string sdp = tools::h264Sdp(addr, port, ssrc, "brenso_camera");
  if (spropParameterSets.empty()) return sdp;
  const std::string mode = "packetization-mode=1";
  const size_t at = sdp.find(mode);
  // Inserted directly after the mode, so the sets join the same format line. If the SDP lacks that
  // text, it is returned unchanged.
  if (at != std::string::npos) {
    sdp.insert(at + mode.size(), ";sprop-parameter-sets=" + spropParameterSets);
  }
  return sdp;
}

uint32_t defaultSsrc(uint32_t addr, uint16_t destPort) {
  uint32_t h = 2166136261u;
  const uint8_t bytes[6] = {static_cast<uint8_t>(addr),       static_cast<uint8_t>(addr >> 8),
                            static_cast<uint8_t>(addr >> 16), static_cast<uint8_t>(addr >> 24),
                            static_cast<uint8_t>(destPort),   static_cast<uint8_t>(destPort >> 8)};
  for (uint8_t b : bytes) {
    h ^= b;
    // Unsigned arithmetic wraps at 32 bits, as this hash requires.
    h *= 16777619u;
  }
  return h != 0 ? h : 1;
}

}  // namespace brenso_camera
