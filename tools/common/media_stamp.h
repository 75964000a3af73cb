// The stamp that the camera emulator writes into every synthetic RTP payload and that the
// stream sink reads back to measure one-way delay and follow frames. The payload starts with a
// one-byte H.264 NAL unit header (an IDR slice, type 5, on the packets of a key frame; a non-IDR
// slice, type 1, otherwise) so that a sender that looks for key frames by NAL unit finds them;
// the stamp follows it.
//
// Layout (24 bytes, all fields most significant byte first):
//   0..3   magic 'M' 'S' '1' '~' (tells a stamp from arbitrary media bytes)
//   4..11  send time, wall clock, microseconds since the Unix epoch (taken right before sending;
//          both ends read the same system clock, also from different network namespaces)
//   12..15 frame number, counting from 0 at the start of the source
//   16..17 index of this packet within its frame
//   18..19 number of packets of the frame
//   20     flags: bit 0 set on the packets of a key frame
//   21     0 (reserved)
//   22..23 Fletcher-16 check of bytes 0..21, so that a damaged or foreign payload is not taken
//          for a stamp
#pragma once

#include <cstddef>
#include <cstdint>

namespace tools {

constexpr size_t kMediaStampSize = 24;
constexpr uint8_t kMediaStampKeyFrame = 0x01;

struct MediaStamp {
  uint64_t sendTime_us = 0;
  uint32_t frameNumber = 0;
  uint16_t packetIndex = 0;
  uint16_t packetCount = 0;
  uint8_t flags = 0;
};

// Writes the stamp into out[0..kMediaStampSize). The caller provides at least that many bytes.
void encodeMediaStamp(const MediaStamp& stamp, uint8_t* out);

// Reads a stamp from the first bytes of a payload. Returns false (and leaves *stamp alone) when
// the payload is too short, the magic is wrong or the check fails.
bool decodeMediaStamp(const uint8_t* payload, size_t length, MediaStamp* stamp);

// The NAL unit header byte in front of the stamp: nal_ref_idc 3, type 5 (key) or 1.
constexpr uint8_t kStampNalKey = 0x65;
constexpr uint8_t kStampNalOther = 0x41;
constexpr size_t kStampNalBytes = 1;
// Reads the stamp of a synthetic payload: after its NAL unit header, or (as older emulators
// wrote it) at the very start.
bool decodePayloadStamp(const uint8_t* payload, size_t length, MediaStamp* stamp);

// The same send time and frame number can instead travel in an RTP header extension (one-byte
// element form, profile 0xBEDE, element id 1 with 12 bytes: send time, frame number), where it
// leaves a real codec payload untouched; decoders skip extensions they do not know.
constexpr size_t kStampExtensionBytes = 20;  // 4-byte extension head + 16 bytes of elements
constexpr uint8_t kStampExtensionId = 1;

// Copies an RTP packet into out with the stamp extension added; false when the packet already has
// an extension, is not RTP version 2, or out (outCapacity bytes) is too small.
bool addStampExtension(const uint8_t* packet, size_t length, uint64_t sendTime_us,
                       uint32_t frameNumber, uint8_t* out, size_t outCapacity, size_t* outLength);

// Finds the stamp extension in an RTP packet; fills sendTime_us and frameNumber of *stamp.
bool findStampExtension(const uint8_t* packet, size_t length, MediaStamp* stamp);

// Offset of the payload in an RTP packet (after CSRCs and a header extension), or -1 when the
// packet is not RTP version 2 or is too short for the header it announces.
int rtpPayloadOffset(const uint8_t* packet, size_t length);

}  // namespace tools
