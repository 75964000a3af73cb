// video_sink: a decoding stand-in for the viewers behind the receiver's forwarding ports. Each
// port's RTP H.264 is depacketised and decoded; the picture code that the real-video camera
// draws gives frame numbers (frames lost, broken pictures) and the delay from capture to decoded
// picture; the stamp extension gives the packets' one-way delay. At the end the last picture of
// every stream is written as a PNG snapshot.
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "frame_tracker.h"
#include "picture_code.h"
#include "sink_loop.h"
#include "sink_options.h"
#include "stream_stats.h"
#include "tool_args.h"
#include "udp_sockets.h"

namespace {

// Receives RTP H.264 on several UDP ports, decodes each stream with a GStreamer pipeline of its
// own and reports packet and picture figures. The sink loop calls drain, which counts a datagram
// and pushes it into the stream's appsrc; a puller thread per stream takes decoded pictures from
// the appsink, reads their picture code and keeps the newest sample. Both sides meet in Stream,
// whose mutex guards the figures that printInterval and printSummary read. At the end the pullers
// are joined before the last pictures are saved, the summary is printed and the pipelines are
// taken down.
std::atomic<bool> stopRequested{false};

// Sets only the flag, which is all a signal handler may do here. The puller threads poll the same
// flag, so a signal ends them as well.
void onSignal(int) {
  stopRequested = true;
}

const char* kUsage =
    "Usage: video_sink [options]\n"
    "Decodes the RTP H.264 streams (payload type 98) on the receiver's forwarding ports\n"
    "(port = base + 2 x k, k = 0 .. count-1) and reports per stream: bit rate, packets lost,\n"
    "decoded frames per second, frames lost (never decoded), broken pictures (decoded but\n"
    "damaged), the delay from capture to decoded picture (read from the picture code of\n"
    "camera_emulator --real-video) and the packets' one-way delay (from the stamp extension).\n"
    "\n"
    "  --addr IP              address to listen on (default 127.0.0.1)\n"
    "  --base-port N          first port (default 30130)\n"
    "  --count N              number of ports, 1..6 (default 1)\n"
    "  --port-step N          distance between ports (default 2)\n"
    "  --duration S           stop after S seconds (default 0: until SIGINT or SIGTERM)\n"
    "  --csv FILE             per-second rows, one per active stream, with a header line\n"
    "  --summary-csv FILE     the end-of-run table as CSV, one row per port\n"
    "  --snapshot-dir DIR     write the last decoded picture of each stream at the end as\n"
    "                         DIR/stream<k>_port<P>.png\n"
    "  --snapshot-every S     also every S seconds, as DIR/stream<k>_port<P>_<seconds>.png\n"
    "  --quiet                no live lines, only the summary\n"
    "  --help                 this text\n"
    "\n"
    "Standard output: once a second one line (flushed) with a group per active port:\n"
    "  t=SECONDS | PORT kbps=R lost=N fps=F frames_lost=N broken=N delay p50=MS p95=MS "
    "owd p50=MS | ...\n"
    "and at the end a summary table with one row per port (the decoded frame rate is taken\n"
    "from the first to the last decoded picture; the summary CSV adds first_picture_s, the\n"
    "wait from the first packet to the first decoded picture, i.e. to a key frame).\n"
    "CSV columns: time_s,port,ssrc,packets,bytes,bitrate_bps,lost,decoded_frames,frames_lost,\n"
    "broken_frames,frame_delay_p50_ms,frame_delay_p95_ms,delay_p50_ms,delay_p95_ms\n"
    "Exit status: 0 after a normal stop, 2 for a bad command line or a failed set-up.\n";

// The shared sink options plus those for snapshots. An empty directory means no final snapshot,
// and an interval of 0 means none while running.
struct Options : tools::SinkOptions {
  std::string snapshotDir;
  double snapshotEvery_s = 0;
};

int usageError(const std::string& message) {
  return tools::usageError("video_sink", message);
}

// The snapshot options, beyond those every sink has.
std::string snapshotOption(const std::string& name, const char* v, Options* o) {
  // A null v means that no value followed the name. The name has not been looked at yet, so the
  // message names both possible causes.
  if (v == nullptr) return "unknown option or missing value: " + name;
  if (name == "--snapshot-dir") {
    o->snapshotDir = v;
  } else if (name == "--snapshot-every") {
    if (!tools::parseDoubleArg(v, 0.1, 1e6, &o->snapshotEvery_s)) {
      return std::string("bad value for --snapshot-every: ") + v;
    }
  } else {
    return "unknown option: " + name;
  }
  return "";
}

// Returns -1 when the options are fine, otherwise the exit status.
int parseOptions(int argc, char** argv, Options* o) {
  // The default and the limit are set before the command line is read, so that --count can still
  // replace the 1 and is held against 6.
  o->count = 1;
  o->maxCount = 6;
  const int status = tools::readSinkOptions(
      argc, argv, "video_sink", kUsage, o,
      [o](const std::string& name, const char* v) { return snapshotOption(name, v, o); });
  if (status >= 0) return status;
  // Checked after all options are read, because the two may come in either order.
  if (o->snapshotEvery_s > 0 && o->snapshotDir.empty()) {
    return usageError("--snapshot-every needs --snapshot-dir");
  }
  std::string error = tools::finishSinkOptions(o);
  if (!error.empty()) return usageError(error);
  return -1;
}

double ms(uint64_t us) {
  return static_cast<double>(us) / 1000.0;
}

// One forwarded stream with its socket, pipeline and puller thread. The mutex makes it neither
// copyable nor movable, so streams are held by unique_ptr, and the plain pointer given to the
// puller stays valid until main clears the list after the join. The unguarded members are set
// before the puller starts and only read while it runs.
struct Stream {
  int index = 0;
  int port = 0;
  int fd = -1;
  GstElement* pipeline = nullptr;
  GstElement* appsrc = nullptr;
  GstElement* appsink = nullptr;
  std::thread puller;

  std::mutex mutex;
  tools::StreamStats stats;            // guarded by mutex
  tools::FrameTracker frames;          // guarded by mutex
  tools::DelayHistogram frameDelayIv;  // guarded by mutex; this interval's frame delays
  uint64_t decodedMark = 0;            // guarded by mutex; counts at the interval's start
  uint64_t lostMark = 0;               // guarded by mutex
  uint64_t brokenMark = 0;             // guarded by mutex
  GstSample* lastSample = nullptr;     // guarded by mutex; the newest decoded picture
  uint64_t firstPicture_us = 0;        // guarded by mutex; wall clock of the first picture
  uint64_t lastPicture_us = 0;         // guarded by mutex
  std::string lastSnapshot;            // guarded by mutex
};

// Converts one decoded picture to PNG and writes it to path. The caller keeps its reference to
// sample; the converted copy is released here on each path that got one. Failures are reported on
// stderr and by the result, and do not stop the program.
bool writeSnapshot(GstSample* sample, const std::string& path) {
  GstCaps* png = gst_caps_new_empty_simple("image/png");
  GError* error = nullptr;
  // Blocks the calling thread for up to 5 seconds, after which the conversion counts as failed.
  GstSample* converted = gst_video_convert_sample(sample, png, 5 * GST_SECOND, &error);
  gst_caps_unref(png);
  if (converted == nullptr) {
    std::fprintf(stderr, "video_sink: snapshot %s failed: %s\n", path.c_str(),
                 error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return false;
  }
  bool ok = false;
  GstBuffer* buffer = gst_sample_get_buffer(converted);
  GstMapInfo map;
  if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f != nullptr) {
      ok = std::fwrite(map.data, 1, map.size, f) == map.size;
      // fclose is evaluated first, so the file is closed even after a short write, and an error
      // while flushing turns the result to false.
      ok = std::fclose(f) == 0 && ok;
    }
    gst_buffer_unmap(buffer, &map);
  }
  gst_sample_unref(converted);
  if (!ok) std::fprintf(stderr, "video_sink: cannot write %s\n", path.c_str());
  return ok;
}

// The suffix tells the periodic pictures from the final one: stream 0 on port 30130 gives
// stream0_port30130_10.png at 10 seconds and, with an empty suffix, stream0_port30130.png at the
// end.
std::string snapshotPath(const Options& o, const Stream& s, const char* suffix) {
  return o.snapshotDir + "/stream" + std::to_string(s.index) + "_port" + std::to_string(s.port) +
         suffix + ".png";
}

// Decoded pictures: read the code, account, keep the newest for the snapshot.
void pull(Stream* s, const Options* o, uint64_t start_ns) {
  // 0 means no periodic snapshots; otherwise this is the time of the next one on the monotonic
  // clock, counted from the same start as the printed times.
  uint64_t nextSnapshot_ns =
      o->snapshotEvery_s > 0 ? start_ns + static_cast<uint64_t>(o->snapshotEvery_s * 1e9) : 0;
  while (!stopRequested) {
    // The wait is limited to 100 ms so that the loop looks at stopRequested again even when no
    // pictures come. The sample returned is owned by this thread until it is stored in lastSample.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(s->appsink), 100 * GST_MSECOND);
    if (sample == nullptr) continue;
    // Taken right after the pull, so that mapping the picture and waiting for the mutex do not add
    // to the delay. The milliseconds are cut to 32 bits and so wrap after about 49.7 days.
    const uint32_t now_ms = static_cast<uint32_t>(tools::wallClock_us() / 1000);
    // Stays false when the caps, the mapping or the code cannot be read. The picture still goes to
    // onPicture with that flag, so it is accounted for rather than skipped.
    bool read = false;
    tools::PictureCode code;
    GstVideoInfo info;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    if (buffer != nullptr && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))) {
      GstVideoFrame frame;
      if (gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ)) {
        // Plane 0 is the 8-bit luma of the I420 format that the pipeline's caps demand. Rows lie a
        // stride apart, which may be more than the width.
        read = tools::readPictureCode(
            static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)),
            GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0), GST_VIDEO_FRAME_WIDTH(&frame),
            GST_VIDEO_FRAME_HEIGHT(&frame), &code);
        gst_video_frame_unmap(&frame);
      }
    }
    GstSample* previous;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      int64_t d = s->frames.onPicture(read, code.frameNumber, code.captureTime_ms, now_ms);
      // A negative result carries no delay; casting it to unsigned would put a huge value into the
      // histogram.
      if (d >= 0) s->frameDelayIv.add(static_cast<uint64_t>(d));
      previous = s->lastSample;
      // The stream takes over this thread's reference, and the one it held passes to previous, so
      // each sample is released exactly once.
      s->lastSample = sample;
      const uint64_t wall = tools::wallClock_us();
      // 0 serves as "no picture yet", so the first picture's time is set once and lastPicture_us
      // moves on with each picture.
      if (s->firstPicture_us == 0) s->firstPicture_us = wall;
      s->lastPicture_us = wall;
    }
    // Released after the lock is gone, so that freeing a picture does not hold up drain or the
    // printing.
    if (previous != nullptr) gst_sample_unref(previous);
    uint64_t now_ns = tools::monotonic_ns();
    // Due times are checked only when a picture arrives, and each picture serves at most one of
    // them. With a period of 5 s and a first picture at 12 s, that picture is written as _5, the
    // following one as _10, and the next is due at 15 s.
    if (nextSnapshot_ns != 0 && now_ns >= nextSnapshot_ns) {
      char suffix[32];
      std::snprintf(suffix, sizeof(suffix), "_%.0f",
                    static_cast<double>(nextSnapshot_ns - start_ns) / 1e9);
      // A reference of its own for the time of the conversion, so that the picture's life does not
      // hang on what happens to lastSample. The conversion runs in this thread without the mutex,
      // so drain and the printing go on; meanwhile the appsink holds up to 100 pictures and then
      // drops the oldest.
      gst_sample_ref(sample);
      writeSnapshot(sample, snapshotPath(*o, *s, suffix));
      gst_sample_unref(sample);
      nextSnapshot_ns += static_cast<uint64_t>(o->snapshotEvery_s * 1e9);
    }
  }
}

// Opens the socket and builds and starts the pipeline for s->port, with a message in *error on
// failure. The appsink runs with sync=false, which hands pictures over as soon as they are
// decoded; waiting for their presentation time would be counted as delay.
bool openStream(Stream* s, const Options& o, std::string* error) {
  s->fd = tools::openUdpListener(o.addr, static_cast<uint16_t>(s->port), error);
  if (s->fd < 0) return false;
  // Slice threads only: frame threads would hold pictures back by one frame per thread.
  const char* description =
      "appsrc name=src is-live=true do-timestamp=true format=time max-bytes=20000000 "
      "caps=application/x-rtp,media=video,clock-rate=90000,encoding-name=H264,payload=98 ! "
      "rtph264depay ! avdec_h264 thread-type=slice max-threads=2 ! videoconvert ! "
      "video/x-raw,format=I420 ! appsink name=sink sync=false max-buffers=100 drop=true";
  GError* gerror = nullptr;
  s->pipeline = gst_parse_launch(description, &gerror);
  // gst_parse_launch can return a pipeline and still set an error, for instance for a property it
  // could not apply, so both are tested.
  if (s->pipeline == nullptr || gerror != nullptr) {
    *error = std::string(
                 "cannot build the decoding pipeline (are the GStreamer good plugins and "
                 "the libav plugin installed?): ") +
             (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    return false;
  }
  // Each lookup by name returns a new reference, which main gives back during the take-down.
  s->appsrc = gst_bin_get_by_name(GST_BIN(s->pipeline), "src");
  s->appsink = gst_bin_get_by_name(GST_BIN(s->pipeline), "sink");
  if (gst_element_set_state(s->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the decoding pipeline does not start";
    return false;
  }
  return true;
}

// Moves up to 256 waiting datagrams from the socket into the statistics and the decoder, then
// returns so that the other streams get their turn. A negative result from the socket ends the
// pass earlier.
void drain(Stream& s) {
  uint8_t buffer[65536];
  uint64_t arrival_us = 0;
  for (int i = 0; i < 256; ++i) {
    ssize_t n = tools::receiveStamped(s.fd, buffer, sizeof(buffer), &arrival_us);
    if (n < 0) return;
    {
      // Held for the accounting alone, so the puller is not kept waiting while a packet is copied
      // and pushed. Counting comes before the payload type test below, so a datagram that the
      // decoder never gets is still handed to the statistics.
      std::lock_guard<std::mutex> lock(s.mutex);
      s.stats.onPacket(buffer, static_cast<size_t>(n), arrival_us);
    }
    // Only RTP of the expected payload type goes to the depacketiser.
    if (n < 12 || (buffer[0] >> 6) != 2 || (buffer[1] & 0x7F) != 98) continue;
    // The bytes are copied into a buffer of their own, because the decoder works on them later in
    // another thread while the local array is filled again. Of the packets that get here, a second
    // byte of 0xE2 is payload type 98 with the marker bit set, and 0x62 the same type without it.
    GstBuffer* b = gst_buffer_new_allocate(nullptr, static_cast<gsize>(n), nullptr);
    gst_buffer_fill(b, 0, buffer, static_cast<gsize>(n));
    // The push takes over the reference to b, so it must not be released or used afterwards.
    gst_app_src_push_buffer(GST_APP_SRC(s.appsrc), b);
  }
}

// Takes each stream's figures for the past interval under its lock and formats them after the lock
// is released, so that slow output does not hold up the puller.
void printInterval(double t, std::vector<std::unique_ptr<Stream>>& streams, bool quiet,
                   std::FILE* csv) {
  std::string line;
  char buf[512];
  std::snprintf(buf, sizeof(buf), "t=%.1f", t);
  line = buf;
  bool any = false;
  for (auto& sp : streams) {
    Stream& s = *sp;
    tools::IntervalFigures f;
    tools::DelayHistogram fd;
    uint64_t decoded, lost, broken;
    uint32_t ssrc;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      s.stats.takeInterval(&f);
      // Skips a stream that is not active yet, with its marks and frame delays untouched; leaving
      // the block releases the lock.
      if (!s.stats.active()) continue;
      // Copied and then emptied under the same lock, so that a delay the puller adds next belongs
      // to the coming interval and none is counted twice.
      fd = s.frameDelayIv;
      s.frameDelayIv.reset();
      // The tracker counts over the whole run, so the interval's share is the difference to the
      // mark: 125 decoded with a mark of 100 prints fps=25, taking the interval as one second. The
      // marks move under the same lock, so no picture falls between two intervals.
      decoded = s.frames.decoded() - s.decodedMark;
      lost = s.frames.lost() - s.lostMark;
      broken = s.frames.broken() - s.brokenMark;
      s.decodedMark = s.frames.decoded();
      s.lostMark = s.frames.lost();
      s.brokenMark = s.frames.broken();
      ssrc = s.stats.ssrc();
    }
    any = true;
    double kbps = static_cast<double>(f.bytes) * 8.0 / 1000.0;
    std::snprintf(buf, sizeof(buf),
                  " | %d kbps=%.0f lost=%" PRId64 " fps=%" PRIu64 " frames_lost=%" PRIu64
                  " broken=%" PRIu64 " delay p50=%.0f p95=%.0f owd p50=%.1f",
                  s.port, kbps, f.lost, decoded, lost, broken, ms(fd.percentile_us(50)),
                  ms(fd.percentile_us(95)), ms(f.delay.percentile_us(50)));
    line += buf;
    if (csv != nullptr) {
      std::fprintf(csv,
                   "%.3f,%d,0x%08" PRIx32 ",%" PRIu64 ",%" PRIu64 ",%.0f,%" PRId64 ",%" PRIu64
                   ",%" PRIu64 ",%" PRIu64 ",%.1f,%.1f,%.3f,%.3f\n",
                   t, s.port, ssrc, f.packets, f.bytes, kbps * 1000.0, f.lost, decoded, lost,
                   broken, ms(fd.percentile_us(50)), ms(fd.percentile_us(95)),
                   ms(f.delay.percentile_us(50)), ms(f.delay.percentile_us(95)));
    }
  }
  if (csv != nullptr) std::fflush(csv);
  // --quiet leaves out only the live line; the CSV rows above are already written, and the
  // interval has been taken.
  if (quiet) return;
  if (!any) line += " | no packets yet";
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Prints the whole-run table, also with --quiet. main calls it after the final snapshots, because
// the last column shows the path that a successful write left in lastSnapshot.
void printSummary(double t, std::vector<std::unique_ptr<Stream>>& streams, std::FILE* csv) {
  std::printf("summary after %.1f s\n", t);
  std::printf("%-6s %-10s %8s %7s %6s %8s %6s %7s %6s %9s %9s %9s %7s  %s\n", "port", "ssrc",
              "packets", "kbps", "lost", "decoded", "fps", "f_lost", "broken", "fdelay50",
              "fdelay95", "fdelaymx", "owd50", "snapshot");
  if (csv != nullptr) {
    std::fprintf(csv,
                 "port,ssrc,packets,bytes,bitrate_bps,lost,decoded_frames,decoded_fps,"
                 "frames_lost,broken_frames,frame_delay_p50_ms,frame_delay_p95_ms,"
                 "frame_delay_max_ms,delay_p50_ms,delay_p95_ms,snapshot,first_picture_s\n");
  }
  for (auto& sp : streams) {
    Stream& s = *sp;
    std::lock_guard<std::mutex> lock(s.mutex);
    const tools::StreamStats& st = s.stats;
    uint64_t span_us = st.lastArrival_us() - st.firstArrival_us();
    double bps =
        span_us > 0 ? static_cast<double>(st.bytes()) * 8e6 / static_cast<double>(span_us) : 0.0;
    // The decoder can start only at a key frame with its parameter sets, so the frame rate is
    // taken over the time it was decoding, and the wait before is reported on its own.
    const uint64_t decoding_us = s.lastPicture_us - s.firstPicture_us;
    // N pictures span N - 1 gaps, hence the minus one: 101 pictures over 4000000 us are 25 per
    // second. With no picture or a single one the span is 0 and the rate is given as 0.
    double fps = decoding_us > 0 ? static_cast<double>(s.frames.decoded() - 1) * 1e6 /
                                       static_cast<double>(decoding_us)
                                 : 0.0;
    // Both times are on the wall clock. Without a picture firstPicture_us is still 0, so the test
    // fails and 0 is reported instead of the wrapped result of an unsigned subtraction.
    double firstPicture_s =
        s.firstPicture_us > st.firstArrival_us()
            ? static_cast<double>(s.firstPicture_us - st.firstArrival_us()) / 1e6
            : 0.0;
    const tools::DelayHistogram& fd = s.frames.delay();
    std::printf("%-6d 0x%08" PRIx32 " %8" PRIu64 " %7.0f %6" PRId64 " %8" PRIu64 " %6.1f %7" PRIu64
                " %6" PRIu64 " %9.0f %9.0f %9.0f %7.1f  %s\n",
                s.port, st.ssrc(), st.packets(), bps / 1000.0, st.seq().lost(), s.frames.decoded(),
                fps, s.frames.lost(), s.frames.broken(), ms(fd.percentile_us(50)),
                ms(fd.percentile_us(95)), ms(fd.max_us()), ms(st.delay().percentile_us(50)),
                s.lastSnapshot.empty() ? "-" : s.lastSnapshot.c_str());
    if (csv != nullptr) {
      std::fprintf(csv,
                   "%d,0x%08" PRIx32 ",%" PRIu64 ",%" PRIu64 ",%.0f,%" PRId64 ",%" PRIu64
                   ",%.2f,%" PRIu64 ",%" PRIu64 ",%.1f,%.1f,%.1f,%.3f,%.3f,%s,%.3f\n",
                   s.port, st.ssrc(), st.packets(), st.bytes(), bps, st.seq().lost(),
                   s.frames.decoded(), fps, s.frames.lost(), s.frames.broken(),
                   ms(fd.percentile_us(50)), ms(fd.percentile_us(95)), ms(fd.max_us()),
                   ms(st.delay().percentile_us(50)), ms(st.delay().percentile_us(95)),
                   s.lastSnapshot.c_str(), firstPicture_s);
    }
  }
  std::fflush(stdout);
}

// Returns null both for an empty path and for a file that cannot be opened; main tells them apart
// by looking at the path. A null header leaves the file empty, as for the summary, whose header
// printSummary writes.
std::FILE* openCsv(const std::string& path, const char* header) {
  if (path.empty()) return nullptr;
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f != nullptr && header != nullptr) {
    std::fputs(header, f);
    std::fflush(f);
  }
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  int status = parseOptions(argc, argv, &o);
  if (status >= 0) return status;
  // Comes after the options, so --help and a bad command line end before GStreamer is loaded, and
  // before openStream makes the first pipeline.
  gst_init(nullptr, nullptr);
  tools::onStopSignals(onSignal);

  std::FILE* csv = openCsv(o.csvPath,
                           "time_s,port,ssrc,packets,bytes,bitrate_bps,lost,decoded_frames,"
                           "frames_lost,broken_frames,frame_delay_p50_ms,frame_delay_p95_ms,"
                           "delay_p50_ms,delay_p95_ms\n");
  std::FILE* summaryCsv = openCsv(o.summaryCsvPath, nullptr);
  // A null file is an error only where a path was given.
  if ((!o.csvPath.empty() && csv == nullptr) ||
      (!o.summaryCsvPath.empty() && summaryCsv == nullptr)) {
    std::fprintf(stderr, "video_sink: cannot write the CSV file: %s\n", std::strerror(errno));
    return 2;
  }

  // The common origin for the printed times, the duration and the periodic snapshots. It is taken
  // before the pipelines are built, so their start-up time is included.
  const uint64_t start = tools::monotonic_ns();
  std::vector<std::unique_ptr<Stream>> streams;
  for (long k = 0; k < o.count; ++k) {
    auto s = std::make_unique<Stream>();
    s->index = static_cast<int>(k);
    s->port = o.port(k);
    std::string error;
    if (!openStream(s.get(), o, &error)) {
      std::fprintf(stderr, "video_sink: port %d: %s\n", s->port, error.c_str());
      return 2;
    }
    streams.push_back(std::move(s));
  }
  // The threads start only when all streams are open. A return from the loop above, after a failed
  // port, thus destroys no running thread, which would end the program through std::terminate.
  // They keep pointers to o and the streams, so both must outlive the joins below.
  for (auto& s : streams) s->puller = std::thread(pull, s.get(), &o, start);
  std::fprintf(stderr, "video_sink: decoding on %s ports %ld..%ld step %ld\n", o.addrText.c_str(),
               o.basePort, o.basePort + (o.count - 1) * o.portStep, o.portStep);

  // In the order of streams, because the loop's callback uses its index to pick the stream to
  // drain.
  std::vector<int> fds;
  for (auto& s : streams) fds.push_back(s->fd);
  tools::runSinkLoop(
      fds, start, o.duration_s, stopRequested,
      [&](double t) { printInterval(t, streams, o.quiet, csv); },
      [&](size_t k) { drain(*streams[k]); });
  // Give the decoders a moment to finish the pictures already received.
  usleep(200000);
  // After a run ended by --duration no signal has set the flag, and the pullers leave their loop
  // only when they see it; without this line the joins would wait forever.
  stopRequested = true;
  for (auto& s : streams) {
    if (s->puller.joinable()) s->puller.join();
  }
  for (auto& s : streams) {
    GstSample* last;
    {
      std::lock_guard<std::mutex> lock(s->mutex);
      last = s->lastSample;
      // The reference moves from the stream to last, so the single unref at the end of this pass
      // releases it, whether or not a snapshot is written.
      s->lastSample = nullptr;
    }
    if (last != nullptr && !o.snapshotDir.empty()) {
      std::string path = snapshotPath(o, *s, "");
      // The path is recorded only after a successful write, so the summary does not name a missing
      // picture: the table shows "-" and the CSV an empty field. Periodic snapshots are not
      // recorded there.
      if (writeSnapshot(last, path)) {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->lastSnapshot = path;
      }
    }
    if (last != nullptr) gst_sample_unref(last);
  }
  double t = static_cast<double>(tools::monotonic_ns() - start) / 1e9;
  printSummary(t, streams, summaryCsv);
  if (csv != nullptr) std::fclose(csv);
  if (summaryCsv != nullptr) std::fclose(summaryCsv);
  for (auto& s : streams) {
    // The pipeline is stopped before its references are dropped, because an element must be in the
    // NULL state when it is freed. The appsrc and appsink references come from the lookups in
    // openStream and are separate from the pipeline's own.
    gst_element_set_state(s->pipeline, GST_STATE_NULL);
    gst_object_unref(s->appsrc);
    gst_object_unref(s->appsink);
    gst_object_unref(s->pipeline);
    close(s->fd);
  }
  // The streams go first, and gst_deinit comes last because GStreamer cannot be used after it.
  streams.clear();
  gst_deinit();
  return 0;
}
