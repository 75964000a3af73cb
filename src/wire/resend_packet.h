// The resent copy of a media packet (lever -resend): a packet the receiver reported missing,
// sent once more while its frame can still be shown, wrapped so that the receiver tells it from
// the original and neither acknowledges it nor forwards it twice.
//
//   byte 0   0x7D
//   byte 1   0x7E
//   byte 2.. the original RTP packet, unchanged
//
// The second byte is the SSRC list's, which no RTP packet of payload type 98 has; the first
// byte is not the in-band packets' 0x80. A receiver that does not know the copy takes it for an
// SSRC list and refuses it (a list starts with 0x80), so it is dropped there: never forwarded
// to a renderer, never acknowledged, and the stream map stays as it was.
#pragma once

#include <cstdint>

#include "wire/inband_packet.h"
#include "wire/rtp_header.h"

constexpr uint8_t kResendCopyFirstByte = 0x7D;
constexpr uint8_t kResendCopySecondByte = kInbandSsrcList;
constexpr int kResendCopyHeaderSize = 2;

// Writes the copy of the RTP packet rtp (size bytes, at least kRtpHeaderSize) into out
// (outSize bytes). Returns the copy's length, or 0 when the packet is too short or out cannot
// hold it.
int buildResendCopy(const uint8_t* rtp, int size, uint8_t* out, int outSize);

// Whether the datagram of size bytes is a resent copy (its RTP packet follows the header).
bool isResendCopy(const uint8_t* buf, int size);
