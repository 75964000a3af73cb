/*
 * Puts a two-byte mark before an RTP packet and recognises datagrams that carry it.
 */
#include "wire/resend_packet.h"

#include <cstring>

int buildResendCopy(const uint8_t* rtp, int size, uint8_t* out, int outSize) {
  if (size < kRtpHeaderSize || size + kResendCopyHeaderSize > outSize) return 0;
  out[0] = kResendCopyFirstByte;
  out[1] = kResendCopySecondByte;
  std::memmove(out + kResendCopyHeaderSize, rtp, static_cast<size_t>(size));
  return size + kResendCopyHeaderSize;
}

bool isResendCopy(const uint8_t* buf, int size) {
  // The size test runs first, so under 14 bytes (2 + 12) nothing is read.
  return size >= kResendCopyHeaderSize + kRtpHeaderSize && buf[0] == kResendCopyFirstByte &&
         buf[1] == kResendCopySecondByte;
}
