/*
 * Counts each datagram both in running totals and in interval_, while loss, reordering and
 * duplicates are kept in seq_ alone and become interval figures by subtraction in takeInterval.
 */
#include "stream_stats.h"

#include "media_stamp.h"
#include "wire/rtp_header.h"

namespace tools {

void StreamStats::onPacket(const uint8_t* data, size_t length, uint64_t arrival_us) {
  if (packets_ == 0) firstArrival_us_ = arrival_us;
  lastArrival_us_ = arrival_us;
  ++packets_;
  bytes_ += length;
  ++interval_.packets;
  interval_.bytes += length;
  int offset = rtpPayloadOffset(data, length);
  // Datagrams that fail here still count as packets and bytes, but leave the sequence, ssrc and
  // frame figures untouched.
  if (offset < 0) {
    ++invalid_;
    ++interval_.invalid;
    return;
  }
  const RtpHeader header = readRtpHeader(data);
  ssrc_ = header.ssrc;
  if (header.marker()) {
    ++frames_;
    ++interval_.frames;
  }
  seq_.receive(header.seqNr);
  MediaStamp stamp;
  if (!decodePayloadStamp(data + offset, length - static_cast<size_t>(offset), &stamp) &&
      !findStampExtension(data, length, &stamp)) {
    ++noStamp_;
    ++interval_.noStamp;
    return;
  }
  // Both ends read the same wall clock; a stamp from the future (a clock step) counts as 0.
  uint64_t d = arrival_us > stamp.sendTime_us ? arrival_us - stamp.sendTime_us : 0;
  delay_.add(d);
  interval_.delay.add(d);
  frames_by_stamp_.onPacket(stamp, arrival_us);
}

void StreamStats::takeInterval(IntervalFigures* out) {
  // If the total was 5 at the last mark and a late packet lowers it to 4, this gives -1, hence the
  // signed type.
  interval_.lost = seq_.lost() - lostMark_;
  interval_.reordered = seq_.reordered() - reorderedMark_;
  interval_.duplicates = seq_.duplicates() - duplicatesMark_;
  lostMark_ = seq_.lost();
  reorderedMark_ = seq_.reordered();
  duplicatesMark_ = seq_.duplicates();
  *out = interval_;
  interval_ = IntervalFigures();
}

}  // namespace tools
