// brenso_camera: makes any video source a camera that brenso_sender can drive. It answers the
// camera's encoder-settings request over HTTP, encodes the source to H.264 at the commanded bit
// rate (changed while playing) and sends RTP with payload type 98 and a fixed SSRC.
#include <gst/gst.h>

#include <atomic>
#include <cstdio>
#include <string>

#include "adapter_run.h"
#include "camera_options.h"
#include "camera_pipeline.h"
#include "tool_args.h"

namespace {

using brenso_camera::AdapterOptions;

// Set by the signal handler and read by runAdapter()'s loop before each turn, so a stop takes
// effect once the current turn is over.
std::atomic<bool> stopRequested{false};

// Nothing but the flag is touched here; stopping the source and printing the stop line are left to
// runAdapter(), outside the signal handler.
void onSignal(int) {
  stopRequested = true;
}

// The defaults and bounds quoted in this text are plain words, not taken from the code. The
// 1280x720 of --size, for one, is set in AdapterOptions, so a change there needs a change here as
// well.
const char* kUsage =
    "Usage: brenso_camera --dest IP:PORT [options]\n"
    "Turns a video source into a camera for brenso_sender: an HTTP/1.0 server for\n"
    "GET /cgi-bin/set_h264?nr_h264_bandwidth=KBPS&nr_h264_quality=Q (Basic credential;\n"
    "brenso_keyframe=1 asks for a key frame at once), an H.264 encoder (x264, low latency)\n"
    "that follows the commanded bit rate while it plays, within 64..16384 kbit/s (a command\n"
    "outside is applied at the nearer bound), and RTP H.264 (payload type 98, packetization\n"
    "mode 1, one slice per picture, parameter sets once before every key frame, timestamps\n"
    "by capture time) with a fixed SSRC, sent from the camera's address.\n"
    "\n"
    "  --source SRC          test (default): colour bars under faint noise;\n"
    "                        rtsp://HOST/PATH: an RTSP camera (decoded and encoded again);\n"
    "                        /dev/videoN: a V4L2 device; gst:DESCRIPTION: a GStreamer pipeline\n"
    "                        that ends in raw video; any other word: a video file, played at\n"
    "                        its own pace and from the start again at its end\n"
    "  --rtsp-auth @FILE     user:password for the RTSP source, from the file's first line\n"
    "                        (kept out of the URL and the process list)\n"
    "  --dest IP:PORT        where the RTP stream goes (the sender's port for this camera)\n"
    "  --addr IP             the camera's address: HTTP listens there and RTP is sent from\n"
    "                        it; the sender is given this address (default 127.0.0.1)\n"
    "  --http-port N         HTTP port (default 80, where the sender sends its commands)\n"
    "  --ssrc HEX            SSRC of the stream, 0x optional (default: derived from --addr\n"
    "                        and the --dest port, the same at every start; it is printed)\n"
    "  --auth TEXT|@FILE     the Basic credential a command must carry (Base64 of\n"
    "                        user:password, the sender's AUTH); @FILE reads the file's first\n"
    "                        line. Without it every command is accepted. Never printed.\n"
    "  --rate KBPS           bit rate before the first command, 64..16384 (default 1024)\n"
    "  --quality Q           quality before the first command, 0..10 (default 9); sets the\n"
    "                        encoder's rate-control buffer to 200 + 50 x (10 - Q) ms\n"
    "  --size WxH            encoded picture size (default 1280x720)\n"
    "  --fps F               frames per second (default 30)\n"
    "  --key-interval N      a key frame every N frames, 0: only the first (default 60);\n"
    "                        otherwise only when a command asks for one\n"
    "  --max-packet BYTES    largest RTP packet, header included (default 1200)\n"
    "  --sdp FILE            write the stream's SDP (with sprop-parameter-sets once the\n"
    "                        encoder has produced them) to FILE\n"
    "  --sdp-dest IP:PORT    the address and port the SDP names (default: --dest); for a\n"
    "                        stream forwarded by brenso_receiver 127.0.0.1:30130+2k\n"
    "  --report-s S          print the rate sent every S seconds (default 0: never)\n"
    "  --duration S          stop after S seconds (default 0: run until SIGINT or SIGTERM)\n"
    "  --help                this text\n"
    "\n"
    "Standard output, one line per event, flushed:\n"
    "  start t=0.000 wall=SECONDS addr=IP http_port=N dest=IP:PORT ssrc=0x... source=KIND ...\n"
    "  parameter_sets t=SECONDS sprop-parameter-sets=BASE64,BASE64\n"
    "  command t=SECONDS wall=SECONDS from=IP bandwidth_kbps=N|- quality=N|- key_frame=1|-\n"
    "          status=CODE     (bandwidth_kbps: the rate the encoder was given)\n"
    "  report t=SECONDS sent_kbps=N encoder_kbps=N packets=N\n"
    "  stop t=SECONDS frames=N packets=N bytes=N send_errors=N\n"
    "Exit status: 0 after a normal stop, 1 when the source or the encoder failed (an RTSP\n"
    "camera that went away, a device unplugged), 2 for a bad command line or a failed set-up.\n";

// Hands back the exit status for a bad command line, so that callers can print and return in one
// statement.
int usageError(const std::string& message) {
  std::fprintf(stderr, "brenso_camera: %s\n(see brenso_camera --help)\n", message.c_str());
  return 2;
}

bool parseSize(const std::string& t, long* w, long* h) {
  return tools::parsePictureSize(t, {64, 7680, 64, 4320, 2}, w, h);
}

// The options of the adapter alone. Returns false when `name` is none of them; *error is set
// when the value is bad.
bool parseAdapterOption(const std::string& name, const char* v, AdapterOptions* o,
                        std::string* sourceText, std::string* error) {
  // Covers the values that may be repeated in a message. --rtsp-auth leaves it true and reports
  // through *error itself, which keeps the secret out of the text below.
  bool ok = true;
  // Only stored here: finishOptions() parses it after the last option, so when --source is given
  // twice the later one counts.
  if (name == "--source") {
    *sourceText = v;
  } else if (name == "--rtsp-auth") {
    std::string pair;
    // True says that the name was recognised, not that the value was good; parseOptions() looks at
    // *error for that.
    if (!tools::readSecretArg(v, &pair, error)) return true;
    // The first colon separates the two, so a password may contain colons: me:a:b gives the user
    // me and the password a:b.
    size_t colon = pair.find(':');
    if (colon == std::string::npos) {
      *error = "--rtsp-auth: the file holds no user:";
      return true;
    }
    o->rtspUser = pair.substr(0, colon);
    o->rtspPassword = pair.substr(colon + 1);
  } else if (name == "--size") {
    ok = parseSize(v, &o->width, &o->height);
  } else if (name == "--sdp") {
    o->sdpPath = v;
  } else if (name == "--sdp-dest") {
    // The parsed address serves only as a check and is dropped; the SDP gets the text before the
    // colon as it was typed.
    uint32_t a = 0;
    ok = tools::parseHostPort(v, &a, &o->sdpPort);
    o->sdpAddrText = std::string(v).substr(0, std::string(v).find(':'));
  } else if (name == "--report-s") {
    ok = tools::parseDoubleArg(v, 0, 86400, &o->report_s);
  } else {
    // Leaves *error untouched, and parseOptions() then offers the name to the shared camera
    // options.
    return false;
  }
  // Secrets are never echoed; every other value is.
  if (!ok) *error = "bad value for " + name + ": " + v;
  return true;
}

// The defaults that follow from other options, and the source word.
std::string finishOptions(const std::string& sourceText, AdapterOptions* o) {
  // Comes first, since the steps below read the camera options that it completes.
  std::string error = tools::finishCameraOptions(&o->camera);
  if (!error.empty()) return error;
  if (!brenso_camera::parseSource(sourceText, &o->source, &error)) return error;
  tools::CameraOptions& c = o->camera;
  // encoderRateFor() moves a rate outside the range to the nearer bound, so a changed value means
  // it was outside. With a lower bound of 64, 32 comes back as 64 and is refused here, whereas the
  // same rate in an HTTP command is applied as 64.
  if (brenso_camera::encoderRateFor(c.rate_kbps) != c.rate_kbps) {
    return "--rate must lie within " + std::to_string(brenso_camera::kMinEncoderRate_kbps) + ".." +
           std::to_string(brenso_camera::kMaxEncoderRate_kbps);
  }
  // Decided by the flag and not by the value, so an SSRC given on the command line is kept
  // whatever it is.
  if (!c.haveSsrc) c.ssrc = brenso_camera::defaultSsrc(c.addr, c.destPort);
  // Port 0 stands for no --sdp-dest; address and port are then both taken from --dest, so that the
  // SDP names one consistent target.
  if (o->sdpPort == 0) {
    o->sdpAddrText = tools::ipv4Text(c.destAddr);
    o->sdpPort = c.destPort;
  }
  return "";
}

// Returns -1 when the options are fine, otherwise the exit status.
int parseOptions(int argc, char** argv, AdapterOptions* o) {
  // The default takes the same way through parseSource() as a typed word.
  std::string sourceText = "test";
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // Help takes no value, so it must be tested before the check for a missing one. It ends the
    // run at once, even when --dest has not been given.
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // The name has not been looked up yet, so a last word that is unknown and an option that lacks
    // its value get the same message.
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + name);
    // The next word is taken as the value whatever it looks like: in --sdp --dest the file name
    // becomes --dest.
    const char* v = argv[++i];
    // New for each option, so text in it can only come from the current one.
    std::string error;
    if (parseAdapterOption(name, v, o, &sourceText, &error)) {
      if (!error.empty()) return usageError(error);
      continue;
    }
    // Asked only for names the adapter does not know; if both knew a name, the adapter's meaning
    // would win.
    switch (tools::parseCameraOption(name, v, &o->camera, &error)) {
      case tools::CameraOption::kValue:
        break;
      case tools::CameraOption::kBadValue:
        return usageError(error);
      case tools::CameraOption::kUnknown:
        return usageError("unknown option: " + name);
    }
  }
  const std::string error = finishOptions(sourceText, o);
  // -1 means carry on, because 0 is already the exit status after --help.
  return error.empty() ? -1 : usageError(error);
}

}  // namespace

int main(int argc, char** argv) {
  AdapterOptions o;
  const int status = parseOptions(argc, argv, &o);
  if (status >= 0) return status;
  // Installed before the set-up, so a signal that arrives while the source is being opened is
  // remembered and the loop ends at its first test.
  tools::onStopSignals(onSignal);
  // GStreamer has to be ready before runAdapter() builds its source. The null arguments keep it
  // from reading this program's command line.
  gst_init(nullptr, nullptr);
  const int exitStatus = brenso_camera::runAdapter(o, stopRequested);
  // The source is a local of runAdapter() and is gone by now; no GStreamer call may follow this
  // one.
  gst_deinit();
  return exitStatus;
}
