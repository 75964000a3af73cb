// camera_emulator: stands in for one IP camera. It serves the camera's encoder-settings request
// over HTTP and sends an RTP video stream whose bit rate follows the last command.
#include <arpa/inet.h>
#include <signal.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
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

namespace {

// Written by the signal handler and read by main's loop. It is atomic because the handler can
// interrupt the program at almost any point and source threads may be running at the time.
std::atomic<bool> stopRequested{false};

// Only stores the flag, because calls such as printf are not allowed in a signal handler. The
// shutdown itself stays in main, whose loop tests the flag on its next pass.
void onSignal(int) {
  stopRequested = true;
}

// The defaults quoted here repeat the initial values in Options, and the event lines repeat the
// printf formats in main, so a change in one place needs the same change in the other. The
// accepted ranges are mostly not listed; parseOptions holds them.
const char* kUsage =
    "Usage: camera_emulator --dest IP:PORT [options]\n"
    "Stands in for an IP camera: an HTTP/1.0 server for GET /cgi-bin/set_h264 (query keys\n"
    "nr_h264_bandwidth in kbit/s and nr_h264_quality, and brenso_keyframe=1, a key of our own,\n"
    "that asks for a key frame with the next frame) and an RTP source whose bit rate follows\n"
    "the last command.\n"
    "\n"
    "  --dest IP:PORT        where the RTP stream goes (the sender's port for this camera)\n"
    "  --addr IP             the camera's address: HTTP listens there and RTP is sent from it\n"
    "                        (default 127.0.0.1)\n"
    "  --http-port N         HTTP port (default 80)\n"
    "  --src-port N          RTP source port (default 0: any)\n"
    "  --ssrc HEX            SSRC of the stream, 0x optional (default 0x10000001)\n"
    "  --auth TEXT|@FILE     the Basic credential a request must carry (the text after\n"
    "                        \"Basic \"); @FILE reads it from the file's first line. Without\n"
    "                        it every request is accepted. It is never printed.\n"
    "  --rate KBPS           bit rate before the first command (default 1024)\n"
    "  --quality Q           quality before the first command (default 9; no effect on the\n"
    "                        synthetic stream)\n"
    "  --fps F               frames per second (default 30)\n"
    "  --key-interval N      a key frame every N frames, 0: only the first (default 60)\n"
    "  --key-factor F        key frame size relative to other frames (default 4)\n"
    "  --size-variation V    frame sizes vary uniformly by +/- V (default 0.05)\n"
    "  --max-packet BYTES    largest RTP packet, header included (default 1200)\n"
    "  --reaction-ms MS      delay before a commanded bit rate takes effect (default 0)\n"
    "  --seq-start N         first RTP sequence number (default: drawn from the seed)\n"
    "  --seed N              seed of the frame size variation and start values (default 1)\n"
    "  --duration S          stop after S seconds (default 0: run until SIGINT or SIGTERM)\n"
    "  --http-timeout-ms MS  time a client has to send its request (default 5000)\n"
    "  --real-video          send real H.264 instead of synthetic packets: a live test scene\n"
    "                        with a running clock and a picture code (frame number, capture\n"
    "                        time), encoded at the commanded rate; RTP H.264 (packetization\n"
    "                        mode 1) with parameter sets before every key frame, the stamp in an\n"
    "                        RTP header extension; --quality sets the encoder's rate-control\n"
    "                        buffer (200 + 50 x (10 - Q) ms); size variation does not apply\n"
    "                        (only in builds with GStreamer)\n"
    "  --video-size WxH      picture size for --real-video (default 640x360, at least 560x80)\n"
    "  --grain G             luma noise +/- G in the --real-video scene, so that the encoder\n"
    "                        has detail to spend its rate on (default 12)\n"
    "  --help                this text\n"
    "\n"
    "Each RTP packet: version 2, payload type 98, consecutive sequence numbers, 90 kHz\n"
    "timestamps, the marker bit on a frame's last packet, and a payload that starts with an\n"
    "H.264 NAL unit header (type 5 on key frames, 1 otherwise) and a 24-byte stamp (send time\n"
    "in wall-clock microseconds, frame number, packet of frame, key frame) for one-way delay.\n"
    "\n"
    "Standard output, one line per event, flushed:\n"
    "  start t=0.000 wall=SECONDS addr=... http_port=... dest=... ssrc=0x... rate_kbps=...\n"
    "  command t=SECONDS wall=SECONDS from=IP bandwidth_kbps=N|- quality=N|- key_frame=1|-\n"
    "          status=CODE\n"
    "  stop t=SECONDS frames=N packets=N bytes=N send_errors=N\n"
    "t is the time since start; commands with a status other than 200 change nothing.\n"
    "Exit status: 0 after a normal stop, 1 when the video pipeline failed, 2 for a bad command\n"
    "line or a failed set-up.\n";

// Settings as parsed, before conversion. Whole numbers are long because parseIntArg stores into a
// long; main narrows them to int or uint16_t without further checks, so the ranges in parseOptions
// are what keeps those casts from cutting a value.
struct Options {
  // Network byte order, as HttpServer::open expects. It stays 0 until an address is parsed;
  // without --addr, the end of parseOptions fills it from addrText.
  uint32_t addr = 0;
  std::string addrText = "127.0.0.1";
  long httpPort = 80;
  long srcPort = 0;
  uint32_t destAddr = 0;
  uint16_t destPort = 0;
  std::string destText;
  uint32_t ssrc = 0x10000001;
  // Set by --auth alone, so whether requests are checked depends on the option being given and not
  // on the credential's text.
  bool checkCredential = false;
  std::string credential;
  long rate_kbps = 1024;
  long quality = 9;
  double fps = 30;
  long keyInterval = 60;
  double keyFactor = 4;
  double sizeVariation = 0.05;
  long maxPacket = 1200;
  double reaction_ms = 0;
  // Negative means not given, and main then draws the number from the seed. parseOptions accepts 0
  // to 65535, so no value from the command line collides with -1.
  long seqStart = -1;
  long seed = 1;
  double duration_s = 0;
  long httpTimeout_ms = 5000;
  bool realVideo = false;
  long width = 640;
  long height = 360;
  long grain = 12;
};

bool parseSize(const char* text, long* w, long* h) {
  // The test scene's block code needs the width in whole 16-pixel columns.
  return tools::parsePictureSize(text, {560, 3840, 80, 2160, 16}, w, h);
}

// Writes to standard error so that standard output carries event lines alone, and returns the exit
// status so that a caller can report and leave in one statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "camera_emulator: %s\n(see camera_emulator --help)\n", message.c_str());
  return 2;
}

// Returns -1 when the options are fine, otherwise the exit status.
int parseOptions(int argc, char** argv, Options* o) {
  bool haveDest = false;
  // Works from left to right and stops at the first bad argument. Options without a value must be
  // handled before the test for a following argument; the others consume the next argument as
  // their value. When an option is repeated, the last one wins.
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (name == "--real-video") {
#if BRENSO_REAL_VIDEO
      o->realVideo = true;
      continue;
#else
      return usageError("this build has no real-video mode (GStreamer was not found)");
#endif
    }
    // Reached when the last argument still needs a value. Its name has not been looked up yet, so
    // the message covers both cases: a final --rate ends here, while an unknown name with
    // something after it gets to the last else.
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + name);
    const char* v = argv[++i];
    bool ok = true;
    if (name == "--grain") {
      ok = tools::parseIntArg(v, 0, 100, &o->grain);
    } else if (name == "--video-size") {
      ok = parseSize(v, &o->width, &o->height);
    } else if (name == "--dest") {
      ok = tools::parseHostPort(v, &o->destAddr, &o->destPort);
      o->destText = v;
      haveDest = ok;
    } else if (name == "--addr") {
      ok = tools::parseIPv4(v, &o->addr);
      o->addrText = v;
    } else if (name == "--http-port") {
      ok = tools::parseIntArg(v, 1, 65535, &o->httpPort);
    } else if (name == "--src-port") {
      ok = tools::parseIntArg(v, 0, 65535, &o->srcPort);
    } else if (name == "--ssrc") {
      ok = tools::parseHex32Arg(v, &o->ssrc);
    } else if (name == "--auth") {
      std::string error;
      // Returns readSecretArg's own message at once, because the common check after the chain
      // would print v, which may be the credential itself.
      if (!tools::readSecretArg(v, &o->credential, &error)) return usageError(error);
      o->checkCredential = true;
    } else if (name == "--rate") {
      ok = tools::parseIntArg(v, tools::kMinBandwidth_kbps, tools::kMaxBandwidth_kbps,
                              &o->rate_kbps);
    } else if (name == "--quality") {
      ok = tools::parseIntArg(v, tools::kMinQuality, tools::kMaxQuality, &o->quality);
    } else if (name == "--fps") {
      ok = tools::parseDoubleArg(v, 1, 240, &o->fps);
    } else if (name == "--key-interval") {
      ok = tools::parseIntArg(v, 0, 100000, &o->keyInterval);
    } else if (name == "--key-factor") {
      ok = tools::parseDoubleArg(v, 1, 100, &o->keyFactor);
    } else if (name == "--size-variation") {
      ok = tools::parseDoubleArg(v, 0, 0.9, &o->sizeVariation);
    } else if (name == "--max-packet") {
      ok = tools::parseIntArg(v, 64, 1472, &o->maxPacket);
    } else if (name == "--reaction-ms") {
      ok = tools::parseDoubleArg(v, 0, 60000, &o->reaction_ms);
    } else if (name == "--seq-start") {
      ok = tools::parseIntArg(v, 0, 65535, &o->seqStart);
    } else if (name == "--seed") {
      ok = tools::parseIntArg(v, 0, 2147483647, &o->seed);
    } else if (name == "--duration") {
      ok = tools::parseDoubleArg(v, 0, 1e7, &o->duration_s);
    } else if (name == "--http-timeout-ms") {
      ok = tools::parseIntArg(v, 10, 600000, &o->httpTimeout_ms);
    } else {
      return usageError("unknown option: " + name);
    }
    // The credential's value is never echoed; every other value is.
    if (!ok) return usageError("bad value for " + name + ": " + v);
  }
  if (!haveDest) return usageError("--dest IP:PORT is required");
  if (o->addr == 0 && !tools::parseIPv4(o->addrText, &o->addr)) return usageError("bad --addr");
  return -1;
}

// A double is fine enough for the six decimals printed: near 1.7e9 seconds its neighbouring values
// are about 0.24 microseconds apart.
double wallSeconds() {
  return static_cast<double>(tools::wallClock_us()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = parseOptions(argc, argv, &o);
  // The test includes 0, since --help also ends the program here, with a successful status.
  if (status >= 0) return status;

  // Installed before the sockets and threads exist, so a stop signal during set-up is remembered
  // and the main loop ends at its first test.
  tools::onStopSignals(onSignal);

  // The XOR gives this generator a different seed from the one passed on in rc.seed, while equal
  // --seed values still lead to equal start values.
  tools::SplitMix64 startValues(static_cast<uint64_t>(o.seed) ^ 0x5eedull);
  tools::RtpSourceConfig rc;
  rc.bindAddr = o.addr;
  rc.bindPort = static_cast<uint16_t>(o.srcPort);
  rc.destAddr = o.destAddr;
  rc.destPort = o.destPort;
  rc.ssrc = o.ssrc;
  rc.maxPacketBytes = static_cast<size_t>(o.maxPacket);
  // The mask binds tighter than ?: and so applies to the drawn number alone. With --seq-start
  // nothing is drawn here, and the timestamp on the next line gets the generator's first number
  // instead of its second.
  rc.firstSeq = static_cast<uint16_t>(o.seqStart >= 0 ? o.seqStart : startValues.next() & 0xFFFF);
  rc.firstTimestamp = static_cast<uint32_t>(startValues.next());
  rc.seed = static_cast<uint64_t>(o.seed);
  rc.frames.fps = o.fps;
  rc.frames.keyInterval = static_cast<int>(o.keyInterval);
  rc.frames.keyFactor = o.keyFactor;
  rc.frames.sizeVariation = o.sizeVariation;

  // The server's callback and the source both refer to this object, so it is declared before them
  // and destroyed after them. A --reaction-ms of 250 becomes 250000000 ns.
  tools::EncoderSettings settings(static_cast<int>(o.rate_kbps), static_cast<int>(o.quality),
                                  static_cast<uint64_t>(o.reaction_ms * 1e6));
  // Taken before the sockets and the pipeline are set up, so set-up time counts towards both the
  // printed t and --duration.
  const uint64_t start_ns = tools::monotonic_ns();
  auto elapsed = [start_ns] { return static_cast<double>(tools::monotonic_ns() - start_ns) / 1e9; };

  // The server keeps a pointer into o, which outlives it; null means that no credential is
  // expected. The callback runs on the main thread inside serveOnce, before the answer goes out,
  // so a command is already recorded when its client reads status 200.
  tools::HttpServer server(
      o.checkCredential ? &o.credential : nullptr,
      static_cast<uint64_t>(o.httpTimeout_ms) * 1000000ull,
      [&](const tools::CameraReply& reply, uint32_t peer) {
        if (reply.status == 200) {
          settings.command(reply.command.bandwidth_kbps, reply.command.quality,
                           tools::monotonic_ns());
          if (reply.command.keyFrame) settings.requestKeyFrame();
        }
        char from[INET_ADDRSTRLEN] = "?";
        in_addr a{};
        a.s_addr = peer;
        inet_ntop(AF_INET, &a, from, sizeof(from));
        std::string bw = "-";
        std::string q = "-";
        // These tests mirror EncoderSettings::command: a rate counts from 1 but a quality from 0.
        // A quality of 0 is therefore printed as a value, while a bandwidth of 0 would show as a
        // dash.
        if (reply.status == 200 && reply.command.bandwidth_kbps > 0) {
          bw = std::to_string(reply.command.bandwidth_kbps);
        }
        if (reply.status == 200 && reply.command.quality >= 0) {
          q = std::to_string(reply.command.quality);
        }
        const char* key = reply.status == 200 && reply.command.keyFrame ? "1" : "-";
        std::printf(
            "command t=%.3f wall=%.6f from=%s bandwidth_kbps=%s quality=%s key_frame=%s "
            "status=%d\n",
            elapsed(), wallSeconds(), from, bw.c_str(), q.c_str(), key, reply.status);
        // Standard output is block-buffered when it goes to a pipe or a file, so without the flush
        // a program that follows the events would see them late.
        std::fflush(stdout);
      });
  std::string error;
  // Opened before the source, so an HTTP port that is already taken ends the program before a
  // video pipeline is built.
  if (!server.open(o.addr, static_cast<uint16_t>(o.httpPort), &error)) {
    std::fprintf(stderr, "camera_emulator: %s\n", error.c_str());
    return 2;
  }
  std::unique_ptr<tools::RtpSource> source;
#if BRENSO_REAL_VIDEO
  if (o.realVideo) {
    // GStreamer has to be initialised before its first use, which comes when the source builds its
    // pipeline. The matching gst_deinit at the end has the same condition.
    gst_init(nullptr, nullptr);
    tools::RealVideoConfig vc;
    vc.rtp = rc;
    vc.width = static_cast<int>(o.width);
    vc.height = static_cast<int>(o.height);
    vc.grain = static_cast<int>(o.grain);
    source = std::make_unique<tools::RealVideoSource>(vc, &settings);
  }
#endif
  if (!source) source = std::make_unique<tools::SyntheticSource>(rc, &settings);
  if (!source->open(&error)) {
    std::fprintf(stderr, "camera_emulator: %s\n", error.c_str());
    return 2;
  }

  // Printed once the port is listening and the source is open, so a script that waits for this
  // line can connect at once; the connection queues until serveOnce runs. rc.firstSeq is printed
  // rather than the option, which makes a drawn number visible. The credential shows up only as on
  // or off.
  std::printf("start t=0.000 wall=%.6f addr=%s http_port=%ld dest=%s ssrc=0x%08" PRIx32
              " rate_kbps=%ld quality=%ld fps=%g key_interval=%ld key_factor=%g size_variation=%g"
              " max_packet=%ld reaction_ms=%g seq_start=%u seed=%ld auth=%s mode=%s\n",
              wallSeconds(), o.addrText.c_str(), o.httpPort, o.destText.c_str(), o.ssrc,
              o.rate_kbps, o.quality, o.fps, o.keyInterval, o.keyFactor, o.sizeVariation,
              o.maxPacket, o.reaction_ms, static_cast<unsigned>(rc.firstSeq), o.seed,
              o.checkCredential ? "on" : "off", o.realVideo ? "real-video" : "synthetic");
  std::fflush(stdout);

  source->start();
  // The conditions are tested once per pass and serveOnce waits at most 100 ms, so a stop request,
  // a failed source or the end of the duration is noticed soon even when no client connects.
  while (!stopRequested && !source->failed()) {
    if (o.duration_s > 0 && elapsed() >= o.duration_s) break;
    server.serveOnce(100);
  }
  // Must come before the counts are read: the real video source joins its threads in stop, so its
  // numbers no longer change afterwards.
  source->stop();
  tools::RtpSourceCounts c = source->counts();
  std::printf("stop t=%.3f frames=%" PRIu64 " packets=%" PRIu64 " bytes=%" PRIu64
              " send_errors=%" PRIu64 "\n",
              elapsed(), c.frames, c.packets, c.bytes, c.sendErrors);
  std::fflush(stdout);
  // Read now because the next statement destroys the source. That has to happen before gst_deinit,
  // after which no GStreamer call is allowed.
  const bool failed = source->failed();
  source.reset();
#if BRENSO_REAL_VIDEO
  if (o.realVideo) gst_deinit();
#endif
  return failed ? 1 : 0;
}
