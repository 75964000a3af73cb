/*
 * Turns a drawn test scene into live H.264 over RTP, using a GStreamer pipeline between two
 * threads. produce draws pictures at the frame rate and pushes them into appsrc; transmit pulls
 * finished RTP packets from appsink, stamps them and passes them to sendPacket. open must succeed
 * before start, and stop joins both threads before it releases the pipeline they use. Commands
 * reach the encoder through the shared settings, which produce reads before each picture. A
 * pipeline error sets failed_ and ends the producer.
 */
#include "real_video_source.h"

#include <arpa/inet.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video-event.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "media_stamp.h"
#include "picture_code.h"
#include "tool_args.h"
#include "udp_sockets.h"
#include "wire/rtp_header.h"

namespace tools {

// Higher quality means a smaller buffer: 10 gives 200 ms, 9 gives 250 ms and 0 gives 700 ms.
// Values outside 0 to 10 are clamped first.
int vbvBufferForQuality_ms(int quality) {
  if (quality < 0) quality = 0;
  if (quality > 10) quality = 10;
  return 200 + 50 * (10 - quality);
}

bool RealVideoSource::open(std::string* error) {
  if (!openSocket(config_.rtp, error)) return false;
  gint num = 0;
  gint den = 1;
  gst_util_double_to_fraction(config_.rtp.frames.fps, &num, &den);
  // These two values go into the pipeline text and are also what applySettings compares with
  // later, so they must match what the encoder was started with.
  encoderRate_kbps_ = settings_->rate_kbps(monotonic_ns());
  encoderQuality_ = settings_->quality();
  // The payloader leaves room for the stamp extension within the packet limit.
  const int mtu = static_cast<int>(config_.rtp.maxPacketBytes - kStampExtensionBytes);
  char description[1024];
  // sync=false releases packets as soon as they are ready, since produce already paces the
  // pictures. A key interval of 0 is replaced by 100000 because x264enc takes 0 as automatic. The
  // offsets make the RTP numbering begin at the configured values, and transmit relies on the
  // timestamp offset.
  std::snprintf(
      description, sizeof(description),
      "appsrc name=src is-live=true format=time block=false max-bytes=20000000 "
      "caps=video/x-raw,format=I420,width=%d,height=%d,framerate=%d/%d ! "
      "x264enc name=enc tune=zerolatency speed-preset=superfast threads=2 aud=false bitrate=%d "
      "vbv-buf-capacity=%d key-int-max=%d ! video/x-h264,profile=baseline ! "
      "rtph264pay name=pay pt=%u mtu=%d config-interval=0 aggregate-mode=zero-latency "
      "ssrc=%u seqnum-offset=%u timestamp-offset=%u ! "
      "appsink name=sink sync=false max-buffers=5000 drop=false",
      config_.width, config_.height, num, den, encoderRate_kbps_,
      vbvBufferForQuality_ms(encoderQuality_),
      config_.rtp.frames.keyInterval > 0 ? config_.rtp.frames.keyInterval : 100000,
      config_.rtp.payloadType, mtu, config_.rtp.ssrc, config_.rtp.firstSeq,
      config_.rtp.firstTimestamp);
  GError* gerror = nullptr;
  pipeline_ = gst_parse_launch(description, &gerror);
  // gst_parse_launch can return a pipeline and still report an error, so both results are tested
  // and either one counts as a failure.
  if (pipeline_ == nullptr || gerror != nullptr) {
    *error = std::string(
                 "cannot build the video pipeline (are the GStreamer base, good, ugly "
                 "plugins installed?): ") +
             (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    return false;
  }
  // Each lookup returns a new reference, which stop gives back.
  appsrc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "src");
  encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "enc");
  appsink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  // Only an immediate failure is caught here. The change may still be in progress on return, and
  // later errors arrive on the bus that produce reads.
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the video pipeline does not start";
    return false;
  }
  return true;
}

void RealVideoSource::start() {
  transmitter_ = std::thread([this] { transmit(); });
  producer_ = std::thread([this] { produce(); });
}

void RealVideoSource::stop() {
  // Both loops test this flag. The joins must come before the pipeline is released, because the
  // threads use its elements until they end. A second call finds no thread to join and a null
  // pipeline.
  stop_ = true;
  if (producer_.joinable()) producer_.join();
  if (transmitter_.joinable()) transmitter_.join();
  if (pipeline_ != nullptr) {
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (appsrc_) gst_object_unref(appsrc_);
    if (encoder_) gst_object_unref(encoder_);
    if (appsink_) gst_object_unref(appsink_);
    gst_object_unref(pipeline_);
    pipeline_ = appsrc_ = encoder_ = appsink_ = nullptr;
  }
  closeSocket();
}

void RealVideoSource::applySettings() {
  int rate = settings_->rate_kbps(monotonic_ns());
  if (rate != encoderRate_kbps_) {
    g_object_set(encoder_, "bitrate", static_cast<guint>(rate), nullptr);
    encoderRate_kbps_ = rate;
  }
  int quality = settings_->quality();
  if (quality != encoderQuality_) {
    g_object_set(encoder_, "vbv-buf-capacity", static_cast<guint>(vbvBufferForQuality_ms(quality)),
                 nullptr);
    encoderQuality_ = quality;
  }
  if (settings_->takeKeyFrameRequest()) {
    // The encoder makes its next picture a key frame, parameter sets in front.
    gst_element_send_event(
        encoder_, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
  }
}

void RealVideoSource::produce() {
  const int w = config_.width;
  const int h = config_.height;
  const size_t lumaBytes = static_cast<size_t>(w) * h;
  // I420 has one luma byte per pixel and two chroma planes of a quarter that size: 640x360 takes
  // 230400 + 2 x 57600 = 345600 bytes.
  const size_t frameBytes = lumaBytes * 3 / 2;
  const double period_ns = 1e9 / config_.rtp.frames.fps;
  const uint64_t origin = monotonic_ns();
  GstBus* bus = gst_element_get_bus(pipeline_);
  for (uint32_t frame = 0; !stop_; ++frame) {
    // Computed from the origin and not from the previous picture, so delays do not add up: at 30
    // fps picture 90 is due 3 s after the start, however late picture 89 was.
    uint64_t due = origin + static_cast<uint64_t>(static_cast<double>(frame) * period_ns);
    if (!sleepUntil_ns(due, stop_)) break;
    if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
      GError* err = nullptr;
      gst_message_parse_error(m, &err, nullptr);
      std::fprintf(stderr, "camera_emulator: video pipeline error: %s\n",
                   err ? err->message : "unknown");
      if (err) g_error_free(err);
      gst_message_unref(m);
      failed_ = true;
      break;
    }
    applySettings();

    GstBuffer* buffer = gst_buffer_new_allocate(nullptr, frameBytes, nullptr);
    GstMapInfo map;
    gst_buffer_map(buffer, &map, GST_MAP_WRITE);
    uint8_t* y = map.data;
    uint8_t* u = y + lumaBytes;
    uint8_t* v = u + lumaBytes / 4;
    drawTestScene(y, u, v, w, h, frame, config_.grain);
    // Read once, so that the picture code and the visible clock show the same instant. The code
    // carries milliseconds cut to 32 bits, which wrap after about 49.7 days.
    const uint64_t wall_us = wallClock_us();
    drawPictureCode(y, w, h, {frame, static_cast<uint32_t>(wall_us / 1000)});
    time_t secs = static_cast<time_t>(wall_us / 1000000);
    tm t{};
    gmtime_r(&secs, &t);
    char text[64];
    std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%03d #%u", t.tm_hour, t.tm_min, t.tm_sec,
                  static_cast<int>(wall_us / 1000 % 1000), frame);
    const int scale = h / 90;
    const int textY = h - 12 * scale - 8;
    drawDigits(y, w, w, h, 16, textY, scale, text);
    neutralChroma(u, v, w, h, kCodeX, kCodeY, kCodeBits * kCodeBlock, 2 * kCodeBlock);
    neutralChroma(u, v, w, h, kCodeX, pictureCodeCheckRowY(h), kCodeBits * kCodeBlock, kCodeBlock);
    neutralChroma(u, v, w, h, 16 - scale, textY - scale,
                  (static_cast<int>(std::strlen(text)) * 6 + 1) * scale, 12 * scale);
    gst_buffer_unmap(buffer, &map);
    // Derived from the frame number and not from the clock, because transmit works back from the
    // RTP timestamp to the frame number. Real capture times would break that.
    GST_BUFFER_PTS(buffer) = static_cast<GstClockTime>(static_cast<double>(frame) * period_ns);
    GST_BUFFER_DURATION(buffer) = static_cast<GstClockTime>(period_ns);
    // The push takes over the buffer whatever it returns, so it must not be released or touched
    // afterwards.
    if (gst_app_src_push_buffer(GST_APP_SRC(appsrc_), buffer) != GST_FLOW_OK) break;
    ++frames_;
  }
  gst_object_unref(bus);
  gst_app_src_end_of_stream(GST_APP_SRC(appsrc_));
}

void RealVideoSource::transmit() {
  const double ticksPerFrame = 90000.0 / config_.rtp.frames.fps;
  uint8_t out[2048];
  while (!stop_) {
    // The timeout lets the loop test stop_ again when no packet arrives; a pull without one could
    // keep stop waiting in its join.
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), 100 * GST_MSECOND);
    if (sample == nullptr) continue;
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      if (map.size >= static_cast<size_t>(kRtpHeaderSize)) {
        // The frame follows from the RTP timestamp: the payloader counts it from the first
        // picture's time, which is frame 0.
        uint32_t ticks = readRtpHeader(map.data).timestamp - config_.rtp.firstTimestamp;
        // Adding 0.5 rounds to the nearest frame: at 30 fps a frame has 3000 ticks, so 8999 ticks
        // give 3.4997 and frame 3. The unsigned subtraction before it stays right when the
        // timestamp wraps past 32 bits.
        uint32_t frame = static_cast<uint32_t>(ticks / ticksPerFrame + 0.5);
        size_t length = 0;
        const uint8_t* data = out;
        // The send time is taken here, after encoding, so a delay measured from the stamp leaves
        // out the encoder's share.
        if (!addStampExtension(map.data, map.size, wallClock_us(), frame, out, sizeof(out),
                               &length)) {
          data = map.data;  // sent as it is
          length = map.size;
        }
        // data may point into the mapped buffer, so the packet has to be sent before the unmap
        // below.
        sendPacket(data, length);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
}

}  // namespace tools
