/*
 * Turns a video source into RTP H.264 with a GStreamer pipeline and sends each packet it yields
 * from a thread of its own. open() builds the pipeline and sets it playing, start() launches the
 * thread that pulls packets from the appsink, and stop() joins that thread before it releases the
 * elements the thread uses. pollBus() has to be called again and again while the stream runs,
 * because a file's restart and a failure are acted on only there. Rate, quality and key-frame
 * requests go straight to the encoder element, so they belong between a successful open() and
 * stop().
 */
#include "gst_camera_source.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

#include <cstdio>
#include <cstring>

#include "real_video_source.h"

namespace brenso_camera {

namespace {

// Takes error messages only, since gst_message_parse_error accepts no other type. Both results are
// copies to be freed here; g_free takes null, g_error_free does not, hence the one check.
std::string messageText(GstMessage* m) {
  GError* err = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(m, &err, &debug);
  std::string text = err ? err->message : "unknown error";
  if (debug) text += std::string(" (") + debug + ")";
  if (err) g_error_free(err);
  g_free(debug);
  return text;
}

// The payload type is not set here and stays at the default of EncodeParams.
EncodeParams encodeParams(const AdapterOptions& o) {
  const tools::CameraOptions& c = o.camera;
  EncodeParams p;
  p.width = static_cast<int>(o.width);
  p.height = static_cast<int>(o.height);
  p.fps = c.fps;
  p.rate_kbps = static_cast<int>(c.rate_kbps);
  p.vbv_ms = tools::vbvBufferForQuality_ms(static_cast<int>(c.quality));
  p.keyInterval = static_cast<int>(c.keyInterval);
  p.mtu = static_cast<int>(c.maxPacket);
  p.ssrc = c.ssrc;
  // gst_parse_launch reports an error for an element that is not installed, so the overlay is
  // asked for only when its factory exists. The lookup returns a reference, which has to be given
  // back.
  if (GstElementFactory* f = gst_element_factory_find("timeoverlay")) {
    p.clockOverlay = true;
    gst_object_unref(f);
  }
  return p;
}

}  // namespace

bool GstCameraSource::open(std::string* error) {
  // A failure at any step returns with whatever was already made still in the members; stop(),
  // which the destructor calls, releases it.
  if (!openSocket(rtp_, error) || !buildPipeline(error)) return false;
  // This has to come before PLAYING: the first pass over the file must already be a segment, or it
  // would end in an end-of-stream message.
  if (!isLive(o_.source.kind) && !startLooping()) {
    *error = "the file does not play: " + busError();
    return false;
  }
  // Only an immediate failure shows here. The state change may complete later, and errors from
  // then on reach pollBus().
  if (gst_element_set_state(pipeline_, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    *error = "the pipeline does not start: " + busError();
    return false;
  }
  return true;
}

bool GstCameraSource::buildPipeline(std::string* error) {
  std::string description = pipelineDescription(o_.source, encodeParams(o_));
  GError* gerror = nullptr;
  pipeline_ = gst_parse_launch(description.c_str(), &gerror);
  // gst_parse_launch can return a partly built pipeline together with an error, so either sign
  // counts as failure. The pointer stays in pipeline_ for stop() to release.
  if (pipeline_ == nullptr || gerror != nullptr) {
    *error = std::string(
                 "cannot build the pipeline (are the GStreamer base, good, ugly and "
                 "libav plugins installed?): ") +
             (gerror ? gerror->message : "unknown error");
    if (gerror) g_error_free(gerror);
    return false;
  }
  // The names must match those in pipelineDescription(). Each lookup adds a reference, which
  // stop() drops.
  encoder_ = gst_bin_get_by_name(GST_BIN(pipeline_), "enc");
  appsink_ = gst_bin_get_by_name(GST_BIN(pipeline_), "sink");
  setSourceProperties();
  if (encoder_ == nullptr || appsink_ == nullptr) {
    *error = "the pipeline has no encoder or sink";
    return false;
  }
  return true;
}

// A file plays in one segment seek after another: each ends in a message instead of the end of
// the stream, and the next one carries on the running time, from which the payloader takes the
// RTP timestamps. A flushing seek at the end would start them again from the first picture's.
bool GstCameraSource::startLooping() {
  // The seek needs a pipeline that has its first picture ready, so this waits up to 10 s for
  // PAUSED to be reached. A live source would answer NO_PREROLL instead of SUCCESS, which is why
  // open() leaves live sources out.
  if (gst_element_set_state(pipeline_, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE ||
      gst_element_get_state(pipeline_, nullptr, nullptr, 10 * GST_SECOND) !=
          GST_STATE_CHANGE_SUCCESS) {
    return false;
  }
  return gst_element_seek_simple(
             pipeline_, GST_FORMAT_TIME,
             static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_SEGMENT), 0) != FALSE;
}

// The location, device and RTSP credential are set by name, so that no quoting is needed.
void GstCameraSource::setSourceProperties() {
  GstElement* in = gst_bin_get_by_name(GST_BIN(pipeline_), "in");
  // A gst: pipeline need not have an element called "in", so its absence is no error. The test
  // source does have one, but gets none of the properties below.
  if (in == nullptr) return;
  const SourceKind kind = o_.source.kind;
  if (kind == SourceKind::kRtsp || kind == SourceKind::kFile) {
    g_object_set(in, "location", o_.source.location.c_str(), nullptr);
  } else if (kind == SourceKind::kV4l2) {
    g_object_set(in, "device", o_.source.location.c_str(), nullptr);
  }
  if (kind == SourceKind::kRtsp && !o_.rtspUser.empty()) {
    g_object_set(in, "user-id", o_.rtspUser.c_str(), "user-pw", o_.rtspPassword.c_str(), nullptr);
  }
  gst_object_unref(in);
}

void GstCameraSource::start() {
  transmitter_ = std::thread([this] { transmit(); });
}

// The flag is set first, then the thread is joined, and only then are the elements released, since
// transmit() pulls from appsink_ until it returns. stop_ is not cleared again, so a stopped object
// cannot send once more.
void GstCameraSource::stop() {
  stop_ = true;
  if (transmitter_.joinable()) transmitter_.join();
  if (pipeline_ != nullptr) {
    // GStreamer requires an element to be in the NULL state before its last reference goes.
    gst_element_set_state(pipeline_, GST_STATE_NULL);
    if (encoder_) gst_object_unref(encoder_);
    if (appsink_) gst_object_unref(appsink_);
    gst_object_unref(pipeline_);
    pipeline_ = encoder_ = appsink_ = nullptr;
  }
  closeSocket();
}

// The value is passed on unclamped, so it must already lie within the encoder's range.
// encoderRate_kbps() reads 0 until the first call, whatever rate the pipeline was built with.
void GstCameraSource::setRate(int kbps) {
  g_object_set(encoder_, "bitrate", static_cast<guint>(kbps), nullptr);
  encoderRate_kbps_ = kbps;
}

// Uses the same mapping as encodeParams(), so a quality gives the same buffer at the start and by
// command.
void GstCameraSource::setQuality(int quality) {
  g_object_set(encoder_, "vbv-buf-capacity",
               static_cast<guint>(tools::vbvBufferForQuality_ms(quality)), nullptr);
}

// The event travels upstream, so it is sent to the encoder's source pad; GST_CLOCK_TIME_NONE asks
// for the key frame as soon as possible. gst_pad_send_event takes over the event, while the pad
// reference is released here.
void GstCameraSource::requestKeyFrame() {
  GstPad* pad = gst_element_get_static_pad(encoder_, "src");
  if (pad == nullptr) return;
  // The encoder puts the parameter sets before every key frame itself; asking for them as well
  // would put a second copy there.
  gst_pad_send_event(pad,
                     gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, FALSE, 0));
  gst_object_unref(pad);
}

void GstCameraSource::pollBus() {
  GstBus* bus = gst_element_get_bus(pipeline_);
  const auto types =
      static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS | GST_MESSAGE_SEGMENT_DONE);
  // Does not wait: the loop ends once the bus is empty. Messages of other types are discarded on
  // the way.
  while (GstMessage* m = gst_bus_pop_filtered(bus, types)) {
    const GstMessageType type = GST_MESSAGE_TYPE(m);
    // This seek has no FLUSH flag, so the running time goes on. The flushing seek for an end of
    // stream resets it, and TimestampContinuity in transmit() then closes the step back.
    if (type == GST_MESSAGE_SEGMENT_DONE) {
      gst_element_seek_simple(pipeline_, GST_FORMAT_TIME, GST_SEEK_FLAG_SEGMENT, 0);
    } else if (type == GST_MESSAGE_EOS && !isLive(o_.source.kind)) {
      // A file that cannot play in segments still starts over, with its timestamps.
      gst_element_seek_simple(pipeline_, GST_FORMAT_TIME,
                              static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH), 0);
    } else {
      // Only an error or a live source's end gets here, and messageText() is reached only for the
      // error.
      std::fprintf(stderr, "brenso_camera: %s\n",
                   type == GST_MESSAGE_EOS ? "the source ended" : messageText(m).c_str());
      failed_ = true;
    }
    gst_message_unref(m);
  }
  gst_object_unref(bus);
}

std::string GstCameraSource::parameterSets() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sprop_;
}

std::string GstCameraSource::busError() {
  GstBus* bus = gst_element_get_bus(pipeline_);
  std::string text = "no reason given";
  if (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) {
    text = messageText(m);
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  return text;
}

// Called for every packet, so a later change of the sets is picked up. The string belongs to the
// caps, hence the copy while the sample is still held.
void GstCameraSource::noteParameterSets(GstSample* sample) {
  GstCaps* caps = gst_sample_get_caps(sample);
  if (caps == nullptr || gst_caps_get_size(caps) == 0) return;
  const gchar* sprop =
      gst_structure_get_string(gst_caps_get_structure(caps, 0), "sprop-parameter-sets");
  if (sprop == nullptr) return;
  std::lock_guard<std::mutex> lock(mutex_);
  sprop_ = sprop;
}

void GstCameraSource::transmit() {
  TimestampContinuity timestamps(o_.camera.fps);
  uint8_t packet[tools::kMaxCameraPacket];
  while (!stop_) {
    // The 100 ms limit lets the loop look at stop_ even when no packets come, which bounds the
    // wait in stop().
    GstSample* sample = gst_app_sink_try_pull_sample(GST_APP_SINK(appsink_), 100 * GST_MSECOND);
    if (sample == nullptr) continue;
    noteParameterSets(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstMapInfo map;
    if (buffer != nullptr && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
      // 12 bytes is the fixed RTP header, the least that holds the timestamp read below; the upper
      // bound protects the copy into packet.
      if (map.size >= 12 && map.size <= sizeof(packet)) {
        const bool endsPicture = (map.data[1] & 0x80) != 0;  // the marker bit
        if (endsPicture) ++frames_;
        std::memcpy(packet, map.data, map.size);
        // Bytes 4 to 7 hold the timestamp, high byte first. At 30 fps the period is 3000: if the
        // last picture went out at 903000 and the file restarts at 0, the offset becomes 906000,
        // so that picture is sent as 906000 and one at 3000 as 909000.
        const uint32_t ts = timestamps.next(static_cast<uint32_t>(packet[4]) << 24 |
                                                static_cast<uint32_t>(packet[5]) << 16 |
                                                static_cast<uint32_t>(packet[6]) << 8 | packet[7],
                                            endsPicture);
        for (int i = 0; i < 4; ++i) packet[4 + i] = static_cast<uint8_t>(ts >> (24 - 8 * i));
        sendPacket(packet, map.size);
      }
      gst_buffer_unmap(buffer, &map);
    }
    gst_sample_unref(sample);
  }
}

}  // namespace brenso_camera
