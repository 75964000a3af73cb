/*
 * Runs one emulated camera from its parsed options to an exit status. The HTTP server and the RTP
 * source are both opened before the start line is printed, so a failure in either returns 2
 * without that line. The loop then serves HTTP while the started source sends; the two meet in one
 * EncoderSettings object, which accepted commands change and the source reaches by pointer. After
 * the loop the source is stopped, counted and released, in that order.
 */
#include "emulator_run.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>

#include "encoder_settings.h"
#include "http_server.h"
#include "synthetic_source.h"
#include "tool_args.h"
#if BRENSO_REAL_VIDEO
#include <gst/gst.h>

#include "real_video_source.h"
#endif

namespace camera_emulator {

namespace {

tools::RtpSourceConfig rtpConfig(const EmulatorOptions& o) {
  const tools::CameraOptions& c = o.camera;
  // The start values come from the seed, so a run can be repeated packet for packet.
  tools::SplitMix64 startValues(static_cast<uint64_t>(o.seed) ^ 0x5eedull);
  tools::RtpSourceConfig rc;
  rc.bindAddr = c.addr;
  rc.bindPort = static_cast<uint16_t>(o.srcPort);
  rc.destAddr = c.destAddr;
  rc.destPort = c.destPort;
  rc.ssrc = c.ssrc;
  rc.maxPacketBytes = static_cast<size_t>(c.maxPacket);
  // The mask applies only to the drawn value, as & binds tighter than the conditional. A given
  // seqStart skips this draw, so the timestamp below gets the generator's first value instead of
  // its second, and the same seed need not give the same timestamp.
  rc.firstSeq = static_cast<uint16_t>(o.seqStart >= 0 ? o.seqStart : startValues.next() & 0xFFFF);
  rc.firstTimestamp = static_cast<uint32_t>(startValues.next());
  rc.seed = static_cast<uint64_t>(o.seed);
  rc.frames.fps = c.fps;
  rc.frames.keyInterval = static_cast<int>(c.keyInterval);
  rc.frames.keyFactor = o.keyFactor;
  rc.frames.sizeVariation = o.sizeVariation;
  return rc;
}

// Applies a command that was accepted and prints the command line for every request.
void onCommand(const tools::CameraReply& reply, uint32_t peer, const tools::Elapsed& elapsed,
               tools::EncoderSettings* settings) {
  const bool accepted = reply.status == 200;
  if (accepted) {
    // A setting the request left out is still -1 here and stays as it is, so a request for a key
    // frame alone changes neither rate nor quality.
    settings->command(reply.command.bandwidth_kbps, reply.command.quality, tools::monotonic_ns());
    if (reply.command.keyFrame) settings->requestKeyFrame();
  }
  std::string bw = "-";
  std::string q = "-";
  if (accepted && reply.command.bandwidth_kbps > 0)
    bw = std::to_string(reply.command.bandwidth_kbps);
  // Quality 0 is a valid level and must print as a number, hence >= here but > for the bandwidth,
  // whose smallest accepted value is 1.
  if (accepted && reply.command.quality >= 0) q = std::to_string(reply.command.quality);
  const char* key = accepted && reply.command.keyFrame ? "1" : "-";
  std::printf(
      "command t=%.3f wall=%.6f from=%s bandwidth_kbps=%s quality=%s key_frame=%s "
      "status=%d\n",
      elapsed.seconds(), tools::wallSeconds(), tools::ipv4Text(peer).c_str(), bw.c_str(), q.c_str(),
      key, reply.status);
  std::fflush(stdout);
}

std::unique_ptr<tools::RtpSource> makeSource(const EmulatorOptions& o,
                                             const tools::RtpSourceConfig& rc,
                                             tools::EncoderSettings* settings) {
#if BRENSO_REAL_VIDEO
  if (o.realVideo) {
    gst_init(nullptr, nullptr);
    tools::RealVideoConfig vc;
    vc.rtp = rc;
    vc.width = static_cast<int>(o.width);
    vc.height = static_cast<int>(o.height);
    vc.grain = static_cast<int>(o.grain);
    return std::make_unique<tools::RealVideoSource>(vc, settings);
  }
#else
  (void)o;
#endif
  return std::make_unique<tools::SyntheticSource>(rc, settings);
}

void printStart(const EmulatorOptions& o, const tools::RtpSourceConfig& rc) {
  const tools::CameraOptions& c = o.camera;
  std::printf("start t=0.000 wall=%.6f addr=%s http_port=%ld dest=%s ssrc=0x%08" PRIx32
              " rate_kbps=%ld quality=%ld fps=%g key_interval=%ld key_factor=%g size_variation=%g"
              " max_packet=%ld reaction_ms=%g seq_start=%u seed=%ld auth=%s mode=%s\n",
              tools::wallSeconds(), c.addrText.c_str(), c.httpPort, c.destText.c_str(), c.ssrc,
              c.rate_kbps, c.quality, c.fps, c.keyInterval, o.keyFactor, o.sizeVariation,
              c.maxPacket, o.reaction_ms, static_cast<unsigned>(rc.firstSeq), o.seed,
              c.checkCredential ? "on" : "off", o.realVideo ? "real-video" : "synthetic");
  std::fflush(stdout);
}

}  // namespace

int runEmulator(const EmulatorOptions& o, const std::atomic<bool>& stopRequested) {
  const tools::CameraOptions& c = o.camera;
  const tools::RtpSourceConfig rc = rtpConfig(o);
  tools::EncoderSettings settings(static_cast<int>(c.rate_kbps), static_cast<int>(c.quality),
                                  static_cast<uint64_t>(o.reaction_ms * 1e6));
  const tools::Elapsed elapsed;
  // The server gets a pointer to the credential inside the options, which must therefore outlive
  // it; nullptr turns the check off. The handler refers to elapsed and settings, declared earlier
  // so that they are destroyed after the server.
  tools::HttpServer server(c.checkCredential ? &c.credential : nullptr,
                           static_cast<uint64_t>(o.httpTimeout_ms) * 1000000ull,
                           [&](const tools::CameraReply& reply, uint32_t peer) {
                             onCommand(reply, peer, elapsed, &settings);
                           });
  std::string error;
  if (!server.open(c.addr, static_cast<uint16_t>(c.httpPort), &error)) {
    std::fprintf(stderr, "camera_emulator: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<tools::RtpSource> source = makeSource(o, rc, &settings);
  if (!source->open(&error)) {
    std::fprintf(stderr, "camera_emulator: %s\n", error.c_str());
    return 2;
  }
  printStart(o, rc);
  source->start();
  while (!stopRequested && !source->failed()) {
    if (c.duration_s > 0 && elapsed.seconds() >= c.duration_s) break;
    // The 100 ms limit brings the loop back to check the stop flag, the source and the duration
    // even when no client connects.
    server.serveOnce(100);
  }
  source->stop();
  tools::printStopLine(source->counts(), elapsed.seconds());
  const bool failed = source->failed();
  // Left to the end of the scope, the source would be destroyed after gst_deinit(), when GStreamer
  // may no longer be used. Its failure flag is read above for the same reason: the object is gone
  // from here on.
  source.reset();
#if BRENSO_REAL_VIDEO
  if (o.realVideo) gst_deinit();
#endif
  return failed ? 1 : 0;
}

}  // namespace camera_emulator
