// camera_emulator: stands in for one IP camera. It serves the camera's encoder-settings request
// over HTTP and sends an RTP video stream whose bit rate follows the last command.
#include <atomic>
#include <cstdio>
#include <string>

#include "camera_options.h"
#include "emulator_run.h"
#include "tool_args.h"

namespace {

// Set by the signal handler and handed to runEmulator(); atomic because a signal can arrive at any
// moment of the run.
std::atomic<bool> stopRequested{false};

// Does nothing but set the flag, since printing, locking or allocating is not allowed in a signal
// handler. The orderly stop is left to the running code.
void onSignal(int) {
  stopRequested = true;
}

// The defaults and limits quoted here are plain text, not derived from the parser, so a change in
// parseEmulatorOption() or parseSize() has to be repeated here by hand.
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

// The limits are width 560 to 3840, height 80 to 2160, and a width step of 16. The smallest width
// is 35 columns and the default 640 is 40; a width of 600 would be 37.5 columns and does not fit.
bool parseSize(const char* text, long* w, long* h) {
  // The test scene's block code needs the width in whole 16-pixel columns.
  return tools::parsePictureSize(text, {560, 3840, 80, 2160, 16}, w, h);
}

// The result serves as the process's exit status: parseOptions() returns it and main() passes it
// on.
int usageError(const std::string& message) {
  return tools::usageError("camera_emulator", message);
}

// The options of the emulator alone; false when `name` is none of them.
bool parseEmulatorOption(const std::string& name, const char* v,
                         camera_emulator::EmulatorOptions* o, bool* ok) {
  // The return value and *ok answer different questions: the first says whether the name belongs
  // to this list, the second whether its value was accepted. A bad --seed therefore returns true
  // with *ok false, and parseOptions() reports a bad value, not an unknown option.
  if (name == "--grain") {
    *ok = tools::parseIntArg(v, 0, 100, &o->grain);
  } else if (name == "--video-size") {
    *ok = parseSize(v, &o->width, &o->height);
  } else if (name == "--src-port") {
    *ok = tools::parseIntArg(v, 0, 65535, &o->srcPort);
  } else if (name == "--key-factor") {
    *ok = tools::parseDoubleArg(v, 1, 100, &o->keyFactor);
  } else if (name == "--size-variation") {
    *ok = tools::parseDoubleArg(v, 0, 0.9, &o->sizeVariation);
  } else if (name == "--reaction-ms") {
    *ok = tools::parseDoubleArg(v, 0, 60000, &o->reaction_ms);
  } else if (name == "--seq-start") {
    *ok = tools::parseIntArg(v, 0, 65535, &o->seqStart);
  } else if (name == "--seed") {
    *ok = tools::parseIntArg(v, 0, 2147483647, &o->seed);
  } else if (name == "--http-timeout-ms") {
    *ok = tools::parseIntArg(v, 10, 600000, &o->httpTimeout_ms);
  } else {
    // *ok is left untouched here; the caller goes on to try the name as a shared camera option.
    return false;
  }
  return true;
}

// Returns -1 when the options are fine, otherwise the exit status.
int parseOptions(int argc, char** argv, camera_emulator::EmulatorOptions* o) {
  // Words are handled from left to right and the first problem ends the parse, so a bad option
  // before --help gives the error, not the help text.
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    // --help and --real-video take no value, so they are dealt with before the code below claims
    // the next word as one.
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (name == "--real-video") {
#if BRENSO_REAL_VIDEO
      o->realVideo = true;
      continue;
#else
      // The option is recognised in builds without GStreamer as well, so that the user reads the
      // reason and not "unknown option".
      return usageError("this build has no real-video mode (GStreamer was not found)");
#endif
    }
    // The name has not been looked up yet, so a last word such as --fps without its value and a
    // misspelt option get the same message, which names both causes.
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + name);
    // Moves i past the value, so the loop's own increment lands on the next option. The word is
    // taken whatever it looks like: in "--seed --grain 5", --seed gets "--grain" as its value.
    const char* v = argv[++i];
    bool ok = true;
    // The emulator's own names are tried first, so one that also existed among the shared camera
    // options would be taken here.
    if (!parseEmulatorOption(name, v, o, &ok)) {
      std::string error;
      switch (tools::parseCameraOption(name, v, &o->camera, &error)) {
        case tools::CameraOption::kValue:
          // Continues the for loop, not the switch. Every case leaves this pass, so the check of
          // ok below is reached only for the emulator's own options.
          continue;
        case tools::CameraOption::kBadValue:
          return usageError(error);
        case tools::CameraOption::kUnknown:
          return usageError("unknown option: " + name);
      }
    }
    if (!ok) return usageError("bad value for " + name + ": " + v);
  }
  // Runs once all words are read, so that the order in which the options were given does not
  // matter to it. An empty string means there is nothing to complain about.
  const std::string error = tools::finishCameraOptions(&o->camera);
  if (!error.empty()) return usageError(error);
  // haveSsrc decides, not the value of ssrc, so the default replaces only an SSRC that was not
  // given.
  if (!o->camera.haveSsrc) o->camera.ssrc = camera_emulator::kDefaultSsrc;
  // -1 cannot be mistaken for an exit status, whereas 0 already means that the help was shown.
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  camera_emulator::EmulatorOptions o;
  const int status = parseOptions(argc, argv, &o);
  // Zero has to end the program too: after --help there is nothing to run, and the options may be
  // incomplete.
  if (status >= 0) return status;
  // Installed before the run begins, so a signal during set-up sets the flag instead of killing
  // the process.
  tools::onStopSignals(onSignal);
  // Both o and the flag outlive the call, and its result becomes the exit status that the usage
  // text lists.
  return camera_emulator::runEmulator(o, stopRequested);
}
