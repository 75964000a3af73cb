#include "adapter_run.h"

#include <cinttypes>
#include <cstdio>
#include <string>

#include "gst_camera_source.h"
#include "http_server.h"
#include "tool_args.h"

namespace brenso_camera {

namespace {

// The HTTP server's limit for a client to send its request.
constexpr uint64_t kRequestTime_ns = 5000000000ull;

const char* kindName(SourceKind kind) {
  switch (kind) {
    case SourceKind::kTest:
      return "test";
    case SourceKind::kRtsp:
      return "rtsp";
    case SourceKind::kV4l2:
      return "v4l2";
    case SourceKind::kFile:
      return "file";
    case SourceKind::kPipeline:
      return "pipeline";
  }
  return "?";
}

// Replaces the file whole (written beside it, then renamed), so that a player that opens it
// while it changes reads the old description or the new one, never a part.
bool writeText(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

// Applies an accepted command (the rate within the encoder's range) and prints a line for
// every request, with the rate the encoder was given.
void onCommand(const tools::CameraReply& reply, uint32_t peer, const tools::Elapsed& elapsed,
               GstCameraSource* source) {
  const bool accepted = reply.status == 200;
  std::string bw = "-";
  std::string q = "-";
  if (accepted && reply.command.bandwidth_kbps > 0) {
    const int rate = encoderRateFor(reply.command.bandwidth_kbps);
    source->setRate(rate);
    bw = std::to_string(rate);
  }
  if (accepted && reply.command.quality >= 0) {
    source->setQuality(reply.command.quality);
    q = std::to_string(reply.command.quality);
  }
  const bool keyFrame = accepted && reply.command.keyFrame;
  if (keyFrame) source->requestKeyFrame();
  std::printf(
      "command t=%.3f wall=%.6f from=%s bandwidth_kbps=%s quality=%s key_frame=%s status=%d\n",
      elapsed.seconds(), tools::wallSeconds(), tools::ipv4Text(peer).c_str(), bw.c_str(), q.c_str(),
      keyFrame ? "1" : "-", reply.status);
  std::fflush(stdout);
}

void printStart(const AdapterOptions& o) {
  const tools::CameraOptions& c = o.camera;
  std::printf("start t=0.000 wall=%.6f addr=%s http_port=%ld dest=%s ssrc=0x%08" PRIx32
              " source=%s size=%ldx%ld fps=%g rate_kbps=%ld quality=%ld key_interval=%ld"
              " max_packet=%ld auth=%s\n",
              tools::wallSeconds(), c.addrText.c_str(), c.httpPort, c.destText.c_str(), c.ssrc,
              kindName(o.source.kind), o.width, o.height, c.fps, c.rate_kbps, c.quality,
              c.keyInterval, c.maxPacket, c.checkCredential ? "on" : "off");
  std::fflush(stdout);
}

// What the loop announces while the stream runs: the parameter sets once the payloader has
// them (and whenever they change) and, every report_s, the rate sent.
class Announcer {
 public:
  Announcer(const AdapterOptions& o, const tools::Elapsed& elapsed)
      : o_(o), elapsed_(elapsed), nextReport_(o.report_s) {}

  void parameterSets(GstCameraSource& source) {
    std::string sprop = source.parameterSets();
    if (sprop.empty() || sprop == announced_) return;
    announced_ = sprop;
    // The file first: whoever reads the line may open the file at once.
    if (!o_.sdpPath.empty()) {
      writeText(o_.sdpPath, cameraSdp(o_.sdpAddrText, o_.sdpPort, o_.camera.ssrc, sprop));
    }
    std::printf("parameter_sets t=%.3f sprop-parameter-sets=%s\n", elapsed_.seconds(),
                sprop.c_str());
    std::fflush(stdout);
  }

  void report(GstCameraSource& source) {
    if (o_.report_s <= 0 || elapsed_.seconds() < nextReport_) return;
    tools::RtpSourceCounts c = source.counts();
    std::printf("report t=%.3f sent_kbps=%.0f encoder_kbps=%d packets=%" PRIu64 "\n",
                elapsed_.seconds(),
                static_cast<double>(c.bytes - lastCounts_.bytes) * 8 / 1000 / o_.report_s,
                source.encoderRate_kbps(), c.packets);
    std::fflush(stdout);
    lastCounts_ = c;
    nextReport_ += o_.report_s;
  }

 private:
  const AdapterOptions& o_;
  const tools::Elapsed& elapsed_;
  std::string announced_;
  double nextReport_;
  tools::RtpSourceCounts lastCounts_;
};

}  // namespace

int runAdapter(const AdapterOptions& o, const std::atomic<bool>& stopRequested) {
  const tools::CameraOptions& c = o.camera;
  tools::RtpSourceConfig rc;
  rc.bindAddr = c.addr;
  rc.destAddr = c.destAddr;
  rc.destPort = c.destPort;
  rc.ssrc = c.ssrc;
  GstCameraSource source(o, rc);
  const tools::Elapsed elapsed;
  tools::HttpServer server(c.checkCredential ? &c.credential : nullptr, kRequestTime_ns,
                           [&](const tools::CameraReply& reply, uint32_t peer) {
                             onCommand(reply, peer, elapsed, &source);
                           });
  std::string error;
  if (!server.open(c.addr, static_cast<uint16_t>(c.httpPort), &error) || !source.open(&error)) {
    std::fprintf(stderr, "brenso_camera: %s\n", error.c_str());
    return 2;
  }
  source.setRate(static_cast<int>(c.rate_kbps));
  printStart(o);
  if (!o.sdpPath.empty() &&
      !writeText(o.sdpPath, cameraSdp(o.sdpAddrText, o.sdpPort, c.ssrc, ""))) {
    std::fprintf(stderr, "brenso_camera: cannot write %s\n", o.sdpPath.c_str());
    return 2;
  }
  source.start();
  Announcer announce(o, elapsed);
  while (!stopRequested && !source.failed()) {
    if (c.duration_s > 0 && elapsed.seconds() >= c.duration_s) break;
    server.serveOnce(100);
    source.pollBus();
    announce.parameterSets(source);
    announce.report(source);
  }
  const tools::RtpSourceCounts counts = source.counts();
  const bool failed = source.failed();
  source.stop();
  tools::printStopLine(counts, elapsed.seconds());
  return failed ? 1 : 0;
}

}  // namespace brenso_camera
