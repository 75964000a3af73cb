/*
 * Runs one thread that paces numbered frames to a fixed rate and sends each as a run of stamped
 * RTP packets. open() has to succeed before start(), since the thread sends on that socket and
 * counts on from the sequence number set there. The commanded rate is read afresh for each frame,
 * so a command changes frame sizes but not the pacing.
 */
#include "synthetic_source.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "media_stamp.h"
#include "tool_args.h"
#include "udp_sockets.h"

namespace tools {
namespace {

// A source more than this far behind its schedule (a stopped process, an overloaded machine)
// starts a fresh schedule instead of sending a burst of old frames.
constexpr uint64_t kMaxLag_ns = 1000000000ull;

}  // namespace

bool SyntheticSource::open(std::string* error) {
  if (!openSocket(config_, error)) return false;
  seq_ = config_.firstSeq;
  return true;
}

void SyntheticSource::start() {
  thread_ = std::thread([this] { run(); });
}

void SyntheticSource::stop() {
  stop_ = true;
  // The thread is joined before the socket closes, so it cannot send on a closed descriptor. A
  // repeated call, as from the destructor, finds nothing left to join or close.
  if (thread_.joinable()) thread_.join();
  closeSocket();
}

void SyntheticSource::run() {
  const double period_ns = 1e9 / config_.frames.fps;
  uint64_t origin = monotonic_ns();
  uint64_t framesSinceOrigin = 0;
  for (uint32_t frame = 0; !stop_; ++frame, ++framesSinceOrigin) {
    uint64_t due =
        origin + static_cast<uint64_t>(static_cast<double>(framesSinceOrigin) * period_ns);
    if (!sleepUntil_ns(due, stop_)) break;
    uint64_t now = monotonic_ns();
    if (now > due + kMaxLag_ns) {
      // The next frame falls due one period from now. The frame number runs on unbroken, so RTP
      // timestamps do not show the pause.
      origin = now;
      framesSinceOrigin = 0;
    }
    sendFrame(frame);
  }
}

void SyntheticSource::sendFrame(uint32_t frameNumber) {
  const double rate_bps = settings_->rate_kbps(monotonic_ns()) * 1000.0;
  // Taking the request clears it, so it is read once and the result serves both the flag and the
  // size.
  const bool asked = settings_->takeKeyFrameRequest();
  const bool key = asked || sizer_.isKeyFrame(frameNumber);
  const size_t frameBytes = sizer_.frameBytes(frameNumber, rate_bps, asked);
  const size_t maxPayload = config_.maxPacketBytes - kRtpHeaderBytes;
  const size_t n = packetCount(frameBytes, maxPayload);
  const uint32_t timestamp = rtpTimestamp(config_.firstTimestamp, frameNumber, config_.frames.fps);
  uint8_t packet[2048] = {};
  for (size_t i = 0; i < n; ++i) {
    size_t payload = packetPayloadBytes(frameBytes, maxPayload, i);
    writeRtpHeader(packet, i + 1 == n, config_.payloadType, seq_++, timestamp, config_.ssrc);
    MediaStamp stamp;
    stamp.frameNumber = frameNumber;
    stamp.packetIndex = static_cast<uint16_t>(i);
    stamp.packetCount = static_cast<uint16_t>(n);
    stamp.flags = key ? kMediaStampKeyFrame : 0;
    stamp.sendTime_us = wallClock_us();
    packet[kRtpHeaderBytes] = key ? kStampNalKey : kStampNalOther;
    encodeMediaStamp(stamp, packet + kRtpHeaderBytes + kStampNalBytes);
    sendPacket(packet, kRtpHeaderBytes + payload);
  }
  ++frames_;
}

}  // namespace tools
