#include "sender/frame_gate.h"

#include <algorithm>

namespace {

constexpr int kRtpFixedHeader = 12;
constexpr int kNalTypeIdr = 5, kNalTypeSps = 7, kNalTypePps = 8, kNalTypeStapA = 24,
              kNalTypeFuA = 28;

bool isKeyNal(int type) {
  return type == kNalTypeIdr || type == kNalTypeSps || type == kNalTypePps;
}

// The head frame: its packets and bytes from the queue's read slot on.
struct HeadFrame {
  uint32_t ts = 0;
  bool key = false;
  int packets = 0, bytes = 0;
  float enqueueTime = 0;
};

bool headFrame(const RtpQueue& q, HeadFrame& f) {
  if (q.queuedPackets <= 0) return false;
  const RtpQueueItem* first = q.items[q.readIndex];
  f = HeadFrame();
  f.ts = rtpTimestampOf(first->packet);
  f.enqueueTime = first->enqueueTime;
  for (int i = 0; i < q.queuedPackets; ++i) {
    const RtpQueueItem* it = q.items[(q.readIndex + i) % kRtpQueueSize];
    if (rtpTimestampOf(it->packet) != f.ts) break;
    f.key = f.key || isKeyFramePacket(it->packet, it->size);
    f.packets++;
    f.bytes += it->size;
  }
  return true;
}

void dropHead(RtpQueue& q, int packets) {
  unsigned char scratch[kRtpQueueItemBytes];
  int size = 0;
  uint16_t seqNr = 0;
  for (int i = 0; i < packets; ++i) q.pop(scratch, size, seqNr);
}

// What the arrival estimate of head frame f of stream me reads.
FrameGateView viewOf(const HeadFrame& f, const BrensoTx::Stream& me, const BrensoTx& tx,
                     const SenderLevers& levers, const FrameGateState& st, uint64_t time_us,
                     float now_s) {
  FrameGateView v;
  v.age_s = now_s - f.enqueueTime;
  v.frameBytes = f.bytes;
  for (int i = 0; i < tx.nStreams; ++i) {
    const BrensoTx::Stream* o = tx.streams[i];
    if (o == &me) continue;
    const float share = f.bytes * o->targetPriority / me.targetPriority;
    v.aheadBytes +=
        static_cast<int>(std::min(static_cast<float>(o->rtpQueue->bytesInQueue()), share));
  }
  v.rate_bps = tx.rateAcked > 0 ? tx.rateAcked : tx.rateTransmitted;
  // -gaterate: the larger of the acknowledged rate and the streams' targets (the acknowledged
  // rate lags the targets after every rise, and frames that could have gone in time are
  // dropped).
  if (levers.gateRate) {
    float targets = 0.0f;
    for (int i = 0; i < tx.nStreams; ++i) targets += tx.streams[i]->targetBitrate;
    v.rate_bps = std::max(v.rate_bps, targets);
  }
  v.sRtt_s = tx.sRtt;
  v.queueDelay_s = tx.queueDelay;
  v.inFlight = tx.bytesInFlight > 0;
  v.sinceSend_s = st.hasSent ? (time_us - st.lastSend_us) * 1e-6f : 0.0f;
  return v;
}

}  // namespace

float frameArrivalEstimate(const FrameGateView& v) {
  const float queue = v.inFlight ? v.queueDelay_s : 0.0f;
  const float oneWay = std::max(0.0f, v.sRtt_s - v.queueDelay_s) * 0.5f;
  const float send = v.rate_bps > 0 ? (v.frameBytes + v.aheadBytes) * 8.0f / v.rate_bps : 0.0f;
  return v.age_s + oneWay + queue + send;
}

float frameDeadlineFor(bool keyFrame, const SenderLevers& levers) {
  if (keyFrame && levers.keyRoom > 1.0f) return levers.frameDeadline * levers.keyRoom;
  return levers.frameDeadline;
}

bool frameMayStart(const FrameGateView& v, float deadline_s) {
  if (v.rate_bps <= 0 || v.sinceSend_s > kFrameGateStall_s) return true;
  return frameArrivalEstimate(v) <= deadline_s;
}

uint32_t rtpTimestampOf(const unsigned char* rtp) {
  return static_cast<uint32_t>(rtp[4]) << 24 | static_cast<uint32_t>(rtp[5]) << 16 |
         static_cast<uint32_t>(rtp[6]) << 8 | rtp[7];
}

bool isKeyFramePacket(const unsigned char* rtp, int size) {
  int h = kRtpFixedHeader + 4 * (rtp[0] & 0x0F);
  if (size > h + 3 && (rtp[0] & 0x10)) h += 4 + 4 * (rtp[h + 2] << 8 | rtp[h + 3]);
  if (size <= h) return false;
  const int type = rtp[h] & 0x1F;
  if (type == kNalTypeStapA) return size > h + 3 && isKeyNal(rtp[h + 3] & 0x1F);
  if (type == kNalTypeFuA) return size > h + 1 && isKeyNal(rtp[h + 1] & 0x1F);
  return isKeyNal(type);
}

int frameGateBeforeSend(RtpQueue& q, FrameGateState& st, const SenderLevers& levers, BrensoTx& tx,
                        uint32_t ssrc, uint64_t time_us, float now_s, bool& askKeyFrame) {
  askKeyFrame = false;
  if (levers.frameDeadline <= 0) return 0;
  BrensoTx::Stream* me = tx.getStream(ssrc);
  if (me == nullptr) return 0;
  int dropped = 0;
  if (levers.repair && st.sent.takeBroken(*me, tx, time_us) && keyRepairMayAsk(st.repair, time_us))
    askKeyFrame = true;
  HeadFrame f;
  // The controller drops every stream's media for two round trips after it marks a queue-clear
  // window (one second after the start, then rarely), so that the path drains; the frames after
  // the window cannot be decoded until the next key frame, and neither can the frames of a
  // camera that began before the sender or that the receiver dropped before it knew the stream.
  // So the first frame after the window is to be a key frame. (Treating the frames after the
  // streams' queue discards alike gave nothing in the simulator: fewer frames in time with six
  // cameras.)
  if (tx.rtpQueueClearT_us != st.clearWindow_us && tx.rtpQueueClearT_us <= time_us) {
    st.clearWindow_us = tx.rtpQueueClearT_us;
    st.afterClear = true;
  }
  if (st.afterClear && time_us - st.clearWindow_us >= 2 * tx.sRtt_us && headFrame(q, f)) {
    if (!f.key) {
      if (levers.dropUntilKey && !st.waitForKey) {
        st.waitForKey = true;
        st.waitStart_us = time_us;
      }
      if (levers.keyRequest && !st.keyAsked) {
        st.keyAsked = true;
        askKeyFrame = true;
      }
    }
    st.afterClear = false;
  }
  while (headFrame(q, f)) {
    if (st.hasSent && f.ts == st.lastSentTs) break;  // finish what was started
    // A key frame answers a request (if it cannot go, the next drop asks again). One that ends
    // a wait goes whatever the estimate: every frame until the next one depends on it.
    if (f.key) {
      st.keyAsked = false;
      keyRepairKeySeen(st.repair);
      if (st.waitForKey) {
        st.waitForKey = false;
        break;
      }
    }
    if (st.waitForKey && time_us - st.waitStart_us > kFrameGateKeyWait_us) st.waitForKey = false;
    bool drop = st.waitForKey;
    if (!drop) {
      const FrameGateView v = viewOf(f, *me, tx, levers, st, time_us, now_s);
      drop = !frameMayStart(v, frameDeadlineFor(f.key, levers));
      // Frames after a dropped one cannot be decoded until the next key frame.
      if (drop && levers.dropUntilKey) {
        st.waitForKey = true;
        st.waitStart_us = time_us;
      }
    }
    if (!drop) {
      st.headDeadline_us = static_cast<uint64_t>(f.enqueueTime * 1e6f) +
                           static_cast<uint64_t>(levers.frameDeadline * 1e6f);
      break;
    }
    if (levers.keyRequest && !st.keyAsked) {
      st.keyAsked = true;
      askKeyFrame = true;
      keyRepairAsked(st.repair, time_us);
    }
    dropHead(q, f.packets);
    dropped += f.packets;
    st.framesDropped++;
  }
  st.keyAskedSinceTurn = st.keyAskedSinceTurn || askKeyFrame;
  return dropped;
}

void frameGateSent(FrameGateState& st, const unsigned char* rtp, uint64_t time_us) {
  const uint32_t ts = rtpTimestampOf(rtp);
  const uint16_t seqNr = static_cast<uint16_t>(rtp[2] << 8 | rtp[3]);
  if (!st.hasSent || ts != st.lastSentTs) {
    st.sent.start(seqNr, st.headDeadline_us, time_us);
  } else {
    st.sent.extend(seqNr);
  }
  st.hasSent = true;
  st.lastSentTs = ts;
  st.lastSend_us = time_us;
}
