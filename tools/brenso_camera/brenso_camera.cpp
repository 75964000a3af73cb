// brenso_camera: makes any video source a camera that brenso_sender can drive. It answers the
// camera's encoder-settings request over HTTP, encodes the source to H.264 at the commanded bit
// rate (changed while playing) and sends RTP with payload type 98 and a fixed SSRC.
#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "camera_pipeline.h"
#include "http_server.h"
#include "real_video_source.h"
#include "synthetic_source.h"
#include "tool_args.h"

namespace {

// Written by the signal handler and read at the top of each turn of main's loop, hence an atomic.
// The handler does nothing else, because printing or stopping GStreamer from inside a signal
// handler is not allowed; the clean-up runs in main once the loop has ended.
std::atomic<bool> stopRequested{false};

void onSignal(int) {
  stopRequested = true;
}

const char* kUsage =
    "Usage: brenso_camera --dest IP:PORT [options]\n"
    "Turns a video source into a camera for brenso_sender: an HTTP/1.0 server for\n"
    "GET /cgi-bin/set_h264?nr_h264_bandwidth=KBPS&nr_h264_quality=Q (Basic credential), an\n"
    "H.264 encoder (x264, low latency) that follows the commanded bit rate while it plays,\n"
    "and RTP H.264 (payload type 98, packetization mode 1, parameter sets before every key\n"
    "frame) with a fixed SSRC, sent from the camera's address.\n"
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
    "  --rate KBPS           bit rate before the first command (default 1024)\n"
    "  --quality Q           quality before the first command, 0..10 (default 9); sets the\n"
    "                        encoder's rate-control buffer to 200 + 50 x (10 - Q) ms\n"
    "  --size WxH            encoded picture size (default 1280x720)\n"
    "  --fps N               frames per second (default 30)\n"
    "  --key-interval N      a key frame every N frames (default 60)\n"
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
    "  command t=SECONDS wall=SECONDS from=IP bandwidth_kbps=N|- quality=N|- status=CODE\n"
    "  report t=SECONDS sent_kbps=N encoder_kbps=N packets=N\n"
    "  stop t=SECONDS frames=N packets=N bytes=N send_errors=N\n"
    "Exit status: 0 after a normal stop, 1 when the source or the encoder failed (an RTSP\n"
    "camera that went away, a device unplugged), 2 for a bad command line or a failed set-up.\n";

// Filled by parseOptions. GstCameraSource keeps a reference to it and the HTTP server gets a
// pointer to the credential, so it has to outlive both. Numbers are long because that is what the
// range-checking parsers write; they are narrowed to int or uint16_t only after those checks. The
// two binary addresses are in network byte order, and an sdpPort of 0 means that --sdp-dest was
// not given.
struct Options {
  brenso_camera::VideoSource source;
  std::string rtspUser, rtspPassword;
  uint32_t addr = 0;
  std::string addrText = "127.0.0.1";
  long httpPort = 80;
  uint32_t destAddr = 0;
  uint16_t destPort = 0;
  std::string destText;
  bool haveSsrc = false;
  uint32_t ssrc = 0;
  bool checkCredential = false;
  std::string credential;
  long rate_kbps = 1024;
  long quality = 9;
  long width = 1280, height = 720;
  long fps = 30;
  long keyInterval = 60;
  long maxPacket = 1200;
  std::string sdpPath;
  std::string sdpAddrText;
  uint16_t sdpPort = 0;
  double report_s = 0;
  double duration_s = 0;
};

int usageError(const std::string& message) {
  std::fprintf(stderr, "brenso_camera: %s\n(see brenso_camera --help)\n", message.c_str());
  return 2;
}

bool parseSize(const std::string& t, long* w, long* h) {
  return tools::parsePictureSize(t, {64, 7680, 64, 4320, 2}, w, h);
}

std::string ipText(uint32_t addr) {
  // The address goes into s_addr as it is, so it must already be in network byte order: on a
  // little-endian machine 0x0100007f prints as 127.0.0.1. The "?" stays if the conversion fails.
  char text[INET_ADDRSTRLEN] = "?";
  in_addr a{};
  a.s_addr = addr;
  inet_ntop(AF_INET, &a, text, sizeof(text));
  return text;
}

// Returns -1 when the options are fine, otherwise the exit status.
int parseOptions(int argc, char** argv, Options* o) {
  bool haveDest = false;
  std::string sourceText = "test";
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Only --help stands without a value, so a last word with nothing after it is refused before
    // its name is looked at; that is why the message names both causes. An unknown option that
    // does have a word after it gets as far as the final else.
    if (i + 1 >= argc) return usageError("unknown option or missing value: " + name);
    const char* v = argv[++i];
    bool ok = true;
    std::string error;
    if (name == "--source") {
      sourceText = v;
    } else if (name == "--rtsp-auth") {
      std::string pair;
      // Returns at once with the reader's own message instead of clearing ok, because the shared
      // message below the chain prints the argument itself.
      if (!tools::readSecretArg(v, &pair, &error)) return usageError(error);
      // Splits at the first colon, so a password may hold colons of its own: "user:a:b" gives the
      // user "user" and the password "a:b".
      size_t colon = pair.find(':');
      if (colon == std::string::npos) return usageError("--rtsp-auth: the file holds no user:");
      o->rtspUser = pair.substr(0, colon);
      o->rtspPassword = pair.substr(colon + 1);
    } else if (name == "--dest") {
      ok = haveDest = tools::parseHostPort(v, &o->destAddr, &o->destPort);
      o->destText = v;
    } else if (name == "--addr") {
      ok = tools::parseIPv4(v, &o->addr);
      o->addrText = v;
    } else if (name == "--http-port") {
      ok = tools::parseIntArg(v, 1, 65535, &o->httpPort);
    } else if (name == "--ssrc") {
      ok = o->haveSsrc = tools::parseHex32Arg(v, &o->ssrc);
    } else if (name == "--auth") {
      if (!tools::readSecretArg(v, &o->credential, &error)) return usageError(error);
      o->checkCredential = true;
    } else if (name == "--rate") {
      ok = tools::parseIntArg(v, tools::kMinBandwidth_kbps, tools::kMaxBandwidth_kbps,
                              &o->rate_kbps);
    } else if (name == "--quality") {
      ok = tools::parseIntArg(v, tools::kMinQuality, tools::kMaxQuality, &o->quality);
    } else if (name == "--size") {
      ok = parseSize(v, &o->width, &o->height);
    } else if (name == "--fps") {
      ok = tools::parseIntArg(v, 1, 120, &o->fps);
    } else if (name == "--key-interval") {
      ok = tools::parseIntArg(v, 1, 100000, &o->keyInterval);
    } else if (name == "--max-packet") {
      ok = tools::parseIntArg(v, 200, 1472, &o->maxPacket);
    } else if (name == "--sdp") {
      o->sdpPath = v;
    } else if (name == "--sdp-dest") {
      uint32_t a = 0;
      ok = tools::parseHostPort(v, &a, &o->sdpPort);
      o->sdpAddrText = std::string(v).substr(0, std::string(v).find(':'));
    } else if (name == "--report-s") {
      ok = tools::parseDoubleArg(v, 0, 86400, &o->report_s);
    } else if (name == "--duration") {
      ok = tools::parseDoubleArg(v, 0, 1e7, &o->duration_s);
    } else {
      return usageError("unknown option: " + name);
    }
    // Secrets are never echoed; every other value is.
    if (!ok) return usageError("bad value for " + name + ": " + v);
  }
  if (!haveDest) return usageError("--dest IP:PORT is required");
  // Without --addr the binary form is still 0, so it is made here from the default text. This has
  // to come before the default SSRC, which is computed from the binary address.
  if (o->addr == 0 && !tools::parseIPv4(o->addrText, &o->addr)) return usageError("bad --addr");
  std::string error;
  // Parsed after the loop, so the default word "test" takes the same path as a given one, and of
  // several --source options the last one counts.
  if (!brenso_camera::parseSource(sourceText, &o->source, &error)) return usageError(error);
  if (!o->haveSsrc) o->ssrc = brenso_camera::defaultSsrc(o->addr, o->destPort);
  if (o->sdpPort == 0) {
    o->sdpAddrText = ipText(o->destAddr);
    o->sdpPort = o->destPort;
  }
  return -1;
}

const char* kindName(brenso_camera::SourceKind kind) {
  switch (kind) {
    case brenso_camera::SourceKind::kTest:
      return "test";
    case brenso_camera::SourceKind::kRtsp:
      return "rtsp";
    case brenso_camera::SourceKind::kV4l2:
      return "v4l2";
    case brenso_camera::SourceKind::kFile:
      return "file";
    case brenso_camera::SourceKind::kPipeline:
      return "pipeline";
  }
  return "?";
}

// The encoding pipeline and the thread that sends what it produces, one datagram per packet.
class GstCameraSource : public tools::RtpSource {
 public:
  GstCameraSource(const Options& o, const tools::RtpSourceConfig& rtp) : o_(o), rtp_(rtp) {}
  ~GstCameraSource() override { stop(); }

  // Builds the pipeline from its description, looks up the named elements, sets what must not be
  // in the description and starts playing. A failure may leave the socket, the pipeline or some of
  // the elements behind; stop(), which the destructor also calls, copes with such a half-finished
  // state because it tests each pointer before releasing it.
  bool open(std::string* error) override {
    if (!openSocket(rtp_, error)) return false;
    brenso_camera::EncodeParams p;
    p.width = static_cast<int>(o_.width);
    p.height = static_cast<int>(o_.height);
    p.fps = static_cast<int>(o_.fps);
    p.rate_kbps = static_cast<int>(o_.rate_kbps);
    // By the formula in the usage text the default quality of 9 gives 200 + 50 x 1 = 250 ms.
    p.vbv_ms = tools::vbvBufferForQuality_ms(static_cast<int>(o_.quality));
    p.keyInterval = static_cast<int>(o_.keyInterval);
    p.mtu = static_cast<int>(o_.maxPacket);
    p.ssrc = o_.ssrc;
    // The overlay is optional: naming an element that is not installed would make the whole
    // description fail to parse. The lookup returns a reference of its own, which is given back
    // here.
    if (GstElementFactory* f = gst_element_factory_find("timeoverlay")) {
      p.clockOverlay = true;
      gst_object_unref(f);
    }
    std::string description = brenso_camera::pipelineDescription(o_.source, p);
    GError* gerror = nullptr;
    pipeline_ = gst_parse_launch(description.c_str(), &gerror);
    // gst_parse_launch can return a pipeline and an error together, when it could build only part
    // of the description. That counts as a failure too; the partial pipeline stays in pipeline_
    // for stop() to release.
    if (pipeline_ == nullptr || gerror != nullptr) {
      *error = std::string(
                   "cannot build the pipeline (are the GStreamer base, good, ugly and "
                   "libav plugins installed?): ") +
               (gerror ? gerror->message : "unknown error");
      if (gerror) g_error_free(gerror);
      return false;
    }
    // Each lookup by name returns a new reference. Those to the encoder and the sink are held
    // until stop(), while the one to the source is released as soon as its properties are set.
    encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "enc");
    appsink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
    // A pipeline given with gst: need not have an element called "in", so finding none is no
    // error. For the test source the element exists, but none of the properties below apply to it.
    if (GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline_), "in")) {
      using brenso_camera::SourceKind;
      const SourceKind kind = o_.source.kind;
      if (kind == SourceKind::kRtsp || kind == SourceKind::kFile) {
        g_object_set(in, "location", o_.source.location.c_str(), nullptr);
      } else if (kind == SourceKind::kV4l2) {
        g_object_set(in, "device", o_.source.location.c_str(), nullptr);
      }
      // The login has to be set before the pipeline plays, since rtspsrc opens its connection
      // during the state change.
      if (kind == SourceKind::kRtsp && !o_.rtspUser.empty()) {
        g_object_set(in, "user-id", o_.rtspUser.c_str(), "user-pw", o_.rtspPassword.c_str(),
                     nullptr);
      }
      gst_object_unref(in);
    }
    if (encoder_ == nullptr || appsink_ == nullptr) {
      *error = "the pipeline has no encoder or sink";
      return false;
    }
    // Only an immediate failure is caught here. The state change may also go on in the background,
    // and an error that comes up later, such as a camera that does not answer, arrives on the bus,
    // where pollBus() turns it into failed().
    if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
      *error = "the pipeline does not start: " + busError();
      return false;
    }
    return true;
  }

  // Needs a successful open(), because the thread pulls from appsink_ without testing it. Packets
  // produced between open() and this call wait in the sink's queue.
  void start() override {
    transmitter_ = std::thread([this] { transmit(); });
  }

  // The order matters: the thread is joined first, as it uses both the sink and the socket; the
  // pipeline then goes to the NULL state, which GStreamer requires before the last reference is
  // dropped; the socket is closed last. The join can take up to one pull timeout, 100 ms. Main
  // calls this and the destructor calls it again, so the pointers are cleared to make the second
  // call skip the release.
  void stop() override {
    stop_ = true;
    if (transmitter_.joinable()) transmitter_.join();
    if (pipeline_ != nullptr) {
      gst_element_set_state(pipeline_, GST_STATE_NULL);
      if (encoder_) gst_object_unref(encoder_);
      if (appsink_) gst_object_unref(appsink_);
      gst_object_unref(pipeline_);
      pipeline_ = encoder_ = appsink_ = nullptr;
    }
    closeSocket();
  }

  bool failed() const override { return failed_; }

  // Changes the encoder's property while it plays, without rebuilding the pipeline. It needs a
  // successful open(), as encoder_ is null before that. The remembered value is the rate asked
  // for, not a measured one, and is what the report line prints as encoder_kbps.
  void setRate(int kbps) {
    g_object_set(encoder_, "bitrate", static_cast<guint>(kbps), nullptr);
    encoderRate_kbps_ = kbps;
  }
  // Quality changes only the length of the rate-control buffer, never the bit rate. By the usage
  // text's formula quality 10 gives 200 ms and quality 0 gives 700 ms.
  void setQuality(int quality) {
    g_object_set(encoder_, "vbv-buf-capacity",
                 static_cast<guint>(tools::vbvBufferForQuality_ms(quality)), nullptr);
  }
  int encoderRate_kbps() const { return encoderRate_kbps_; }

  // Handles what the pipeline reported: a file starts over at its end; an error or the end of
  // a live source ends the stream.
  void pollBus() {
    GstBus* bus = gst_element_get_bus(pipeline_);
    // Takes what is waiting and returns without blocking, so main's loop is not held up. Messages
    // of other types are thrown away by the filtered pop, which also keeps them from piling up on
    // the bus.
    while (GstMessage* m = gst_bus_pop_filtered(
               bus, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS))) {
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS && !brenso_camera::isLive(o_.source.kind)) {
        // The flush is what clears the end-of-stream state in the elements; without it they would
        // accept no more data after the jump back to 0.
        gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                                static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH), 0);
      } else {
        std::fprintf(
            stderr, "brenso_camera: %s\n",
            GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS ? "the source ended" : messageText(m).c_str());
        // Main's loop ends on this flag and the program exits with 1. An end of stream leads here
        // for each kind but a file, a gst: pipeline included, since isLive() is true for all of
        // those.
        failed_ = true;
      }
      gst_message_unref(m);
    }
    gst_object_unref(bus);
  }

  // The parameter sets as the payloader announced them; empty until it has seen them.
  std::string parameterSets() {
    // The transmit thread replaces the string while main's loop asks for it, so a copy is handed
    // out under the lock rather than a reference.
    std::lock_guard<std::mutex> lock(mutex_);
    return sprop_;
  }

 private:
  static std::string messageText(GstMessage* m) {
    GError* err = nullptr;
    gchar* debug = nullptr;
    // Valid for error messages only, so pollBus() has to rule out an end of stream before it asks
    // for the text. Both results belong to the caller: g_free accepts null, but g_error_free does
    // not, hence the test before it.
    gst_message_parse_error(m, &err, &debug);
    std::string text = err ? err->message : "unknown error";
    if (debug) text += std::string(" (") + debug + ")";
    if (err) g_error_free(err);
    g_free(debug);
    return text;
  }

  std::string busError() {
    GstBus* bus = gst_element_get_bus(pipeline_);
    std::string text = "no reason given";
    // Looks only at what has already been posted and does not wait, so the default text remains
    // when the state change failed without a message.
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      text = messageText(m);
      gst_message_unref(m);
    }
    gst_object_unref(bus);
    return text;
  }

  // Runs for each packet on the transmit thread. The payloader puts the parameter sets into the
  // caps once it has seen them, so until then the function returns early and sprop_ stays empty.
  // The caps belong to the sample and the string to the caps: nothing is freed here, and the text
  // must be copied before the sample is released.
  void noteParameterSets(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    if (caps == nullptr || gst_caps_get_size(caps) == 0) return;
    const gchar* sprop =
        gst_structure_get_string(gst_caps_get_structure(caps, 0), "sprop-parameter-sets");
    if (sprop == nullptr) return;
    std::lock_guard<std::mutex> lock(mutex_);
    sprop_ = sprop;
  }

  void transmit() {
    while (!stop_) {
      // The timeout lets the loop look at stop_ even when no packets come. A null sample can also
      // mean the end of the stream; the loop carries on, so it picks up again after pollBus() has
      // sent a file back to its start.
      GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), 100 * GST_MSECOND);
      if (sample == nullptr) continue;
      noteParameterSets(sample);
      GstBuffer* buffer = gst_sample_get_buffer(sample);
      GstMapInfo map;
      if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
        // 12 bytes is the fixed part of an RTP header; anything shorter is dropped, which also
        // makes reading byte 1 valid.
        if (map.size >= 12) {
          // The marker is the top bit of the byte that also holds the payload type: 98 is 0x62,
          // and 0xE2 on the last packet of a picture. Counting markers therefore counts pictures,
          // however many packets each one takes.
          if (map.data[1] & 0x80) ++frames_;  // the marker bit ends a picture
          sendPacket(map.data, map.size);
        }
        gst_buffer_unmap(buffer, &map);
      }
      gst_sample_unref(sample);
    }
  }

  // A reference, not a copy: the options must live longer than this object.
  const Options& o_;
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

// Replaces the file whole (written beside it, then renamed), so that a player that opens it
// while it changes reads the old description or the new one, never a part.
bool writeText(const std::string& path, const std::string& text) {
  // The temporary file sits in the same directory, and so normally on the same file system, which
  // rename needs to swap the two in one step.
  const std::string temporary = path + ".tmp";
  std::FILE* f = std::fopen(temporary.c_str(), "w");
  bool ok = f != nullptr && std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose stands on the left so that it runs even after a failed write. Its result counts because
  // buffered data may reach the disk only now, and a full disk would show up here; the old file
  // then stays as it was.
  if (f != nullptr) ok = std::fclose(f) == 0 && ok;
  return ok && std::rename(temporary.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = parseOptions(argc, argv, &o);
  // -1 means go on; 0 after --help and 2 after a bad command line become the exit status.
  if (status >= 0) return status;
  tools::onStopSignals(onSignal);
  // GStreamer is not given the command line, so its own options are not recognised and
  // parseOptions sees each word.
  gst_init(nullptr, nullptr);

  tools::RtpSourceConfig rc;
  rc.bindAddr = o.addr;
  rc.destAddr = o.destAddr;
  rc.destPort = o.destPort;
  rc.ssrc = o.ssrc;
  GstCameraSource source(o, rc);

  const uint64_t start_ns = tools::monotonic_ns();
  // Times in the output come from the monotonic clock, so setting the system clock does not make
  // them jump; the wall= fields allow matching with other logs.
  auto elapsed = [start_ns] { return static_cast<double>(tools::monotonic_ns() - start_ns) / 1e9; };
  auto wall = [] { return static_cast<double>(tools::wallClock_us()) / 1e6; };

  tools::HttpServer server(
      o.checkCredential ? &o.credential : nullptr, 5000000000ull,
      [&](const tools::CameraReply& reply, uint32_t peer) {
        // A dash marks a value that was not applied. Any status but 200 leaves both as dashes and
        // the encoder untouched. Quality is tested with >= 0 because 0 is a valid quality, whereas
        // a bandwidth of 0 counts as none: a reply with status 200, bandwidth 2048 and a negative
        // quality logs "bandwidth_kbps=2048 quality=-".
        std::string bw = "-";
        std::string q = "-";
        if (reply.status == 200 && reply.command.bandwidth_kbps > 0) {
          source.setRate(reply.command.bandwidth_kbps);
          bw = std::to_string(reply.command.bandwidth_kbps);
        }
        if (reply.status == 200 && reply.command.quality >= 0) {
          source.setQuality(reply.command.quality);
          q = std::to_string(reply.command.quality);
        }
        std::printf("command t=%.3f wall=%.6f from=%s bandwidth_kbps=%s quality=%s status=%d\n",
                    elapsed(), wall(), ipText(peer).c_str(), bw.c_str(), q.c_str(), reply.status);
        std::fflush(stdout);
      });
  std::string error;
  // The server comes first, so if it cannot be opened the pipeline is never started. The loop
  // below serves requests only after both have opened, when the encoder that a command changes
  // exists.
  if (!server.open(o.addr, static_cast<uint16_t>(o.httpPort), &error) || !source.open(&error)) {
    std::fprintf(stderr, "brenso_camera: %s\n", error.c_str());
    return 2;
  }
  // The encoder already has this rate from the pipeline description; the call is there to record
  // it, as encoder_kbps would otherwise be reported as 0 until the first command.
  source.setRate(static_cast<int>(o.rate_kbps));
  std::printf("start t=0.000 wall=%.6f addr=%s http_port=%ld dest=%s ssrc=0x%08" PRIx32
              " source=%s size=%ldx%ld fps=%ld rate_kbps=%ld quality=%ld key_interval=%ld"
              " max_packet=%ld auth=%s\n",
              wall(), o.addrText.c_str(), o.httpPort, o.destText.c_str(), o.ssrc,
              kindName(o.source.kind), o.width, o.height, o.fps, o.rate_kbps, o.quality,
              o.keyInterval, o.maxPacket, o.checkCredential ? "on" : "off");
  std::fflush(stdout);
  // Written once without parameter sets, so that a description exists before the encoder has
  // produced any. It is rewritten in the loop when they are known.
  if (!o.sdpPath.empty() &&
      !writeText(o.sdpPath, brenso_camera::cameraSdp(o.sdpAddrText, o.sdpPort, o.ssrc, ""))) {
    std::fprintf(stderr, "brenso_camera: cannot write %s\n", o.sdpPath.c_str());
    return 2;
  }

  source.start();
  std::string announced;
  double nextReport = o.report_s;
  tools::RtpSourceCounts lastCounts;
  while (!stopRequested && !source.failed()) {
    if (o.duration_s > 0 && elapsed() >= o.duration_s) break;
    server.serveOnce(100);
    source.pollBus();
    std::string sprop = source.parameterSets();
    // The sets are noted again with each packet, so only a change is announced. If the encoder
    // comes up with different ones later, the file is rewritten and a new line printed.
    if (!sprop.empty() && sprop != announced) {
      announced = sprop;
      // The file first: whoever reads the line may open the file at once.
      if (!o.sdpPath.empty()) {
        writeText(o.sdpPath, brenso_camera::cameraSdp(o.sdpAddrText, o.sdpPort, o.ssrc, sprop));
      }
      std::printf("parameter_sets t=%.3f sprop-parameter-sets=%s\n", elapsed(), sprop.c_str());
      std::fflush(stdout);
    }
    if (o.report_s > 0 && elapsed() >= nextReport) {
      tools::RtpSourceCounts c = source.counts();
      // Bytes since the last report, as kilobits per second: 1,250,000 bytes with an interval of
      // 10 s are 10,000 kilobits, so 1000 kbps.
      std::printf("report t=%.3f sent_kbps=%.0f encoder_kbps=%d packets=%" PRIu64 "\n", elapsed(),
                  static_cast<double>(c.bytes - lastCounts.bytes) * 8 / 1000 / o.report_s,
                  source.encoderRate_kbps(), c.packets);
      std::fflush(stdout);
      lastCounts = c;
      // Counted on from the time the report was due, not from now, so small delays do not add up:
      // with 5 s the reports fall due at 5, 10 and 15 even if the first is printed at 5.1.
      nextReport += o.report_s;
    }
  }
  tools::RtpSourceCounts c = source.counts();
  const bool failed = source.failed();
  // Has to come before gst_deinit(), after which no GStreamer call is allowed. The destructor runs
  // later still, but finds pipeline_ already null and makes none.
  source.stop();
  std::printf("stop t=%.3f frames=%" PRIu64 " packets=%" PRIu64 " bytes=%" PRIu64
              " send_errors=%" PRIu64 "\n",
              elapsed(), c.frames, c.packets, c.bytes, c.sendErrors);
  std::fflush(stdout);
  gst_deinit();
  return failed ? 1 : 0;
}
