/*
 * Carries a send time and frame number in two ways: as a 24-byte block with magic and check inside
 * the payload, or as an RTP header extension. The encoder and decoder of each form must agree on
 * the offsets, so change them together. Both extension functions call rtpPayloadOffset first and
 * rely on it for the bounds of the header reads that follow. The buffers belong to the caller and
 * nothing is kept between calls.
 */
#include "media_stamp.h"

#include <cstring>

#include "wire/byte_order.h"

namespace tools {
namespace {

constexpr uint8_t kMagic[4] = {'M', 'S', '1', '~'};
constexpr size_t kCheckedBytes = 22;

// `b` sums the running values of `a`, so the order of bytes matters too. Bytes 1, 2 give a = 1, 3
// and b = 1, 4, hence 0x0403. The modulo keeps each sum within one byte.
uint16_t fletcher16(const uint8_t* data, size_t length) {
  uint32_t a = 0;
  uint32_t b = 0;
  for (size_t i = 0; i < length; ++i) {
    a = (a + data[i]) % 255;
    b = (b + a) % 255;
  }
  return static_cast<uint16_t>((b << 8) | a);
}

}  // namespace

void encodeMediaStamp(const MediaStamp& stamp, uint8_t* out) {
  for (int i = 0; i < 4; ++i) out[i] = kMagic[i];
  putBe32(out + 4, static_cast<uint32_t>(stamp.sendTime_us >> 32));
  putBe32(out + 8, static_cast<uint32_t>(stamp.sendTime_us));
  putBe32(out + 12, stamp.frameNumber);
  putBe16(out + 16, stamp.packetIndex);
  putBe16(out + 18, stamp.packetCount);
  out[20] = stamp.flags;
  out[21] = 0;
  // Written last because it covers all bytes before it, including the reserved one.
  putBe16(out + 22, fletcher16(out, kCheckedBytes));
}

bool decodeMediaStamp(const uint8_t* payload, size_t length, MediaStamp* stamp) {
  if (length < kMediaStampSize) return false;
  for (int i = 0; i < 4; ++i) {
    if (payload[i] != kMagic[i]) return false;
  }
  if (getBe16(payload + 22) != fletcher16(payload, kCheckedBytes)) return false;
  stamp->sendTime_us = (static_cast<uint64_t>(getBe32(payload + 4)) << 32) | getBe32(payload + 8);
  stamp->frameNumber = getBe32(payload + 12);
  stamp->packetIndex = getBe16(payload + 16);
  stamp->packetCount = getBe16(payload + 18);
  stamp->flags = payload[20];
  return true;
}

bool decodePayloadStamp(const uint8_t* payload, size_t length, MediaStamp* stamp) {
  // The length test protects the read of payload[0]. Neither header value equals 'M', so the two
  // forms cannot be confused.
  if (length > kStampNalBytes && (payload[0] == kStampNalKey || payload[0] == kStampNalOther) &&
      decodeMediaStamp(payload + kStampNalBytes, length - kStampNalBytes, stamp)) {
    return true;
  }
  return decodeMediaStamp(payload, length, stamp);
}

bool addStampExtension(const uint8_t* packet, size_t length, uint64_t sendTime_us,
                       uint32_t frameNumber, uint8_t* out, size_t outCapacity, size_t* outLength) {
  // Success here also means that the fixed header and CSRCs fit in `length`, so `length - head`
  // below cannot wrap.
  if (rtpPayloadOffset(packet, length) < 0 || (packet[0] & 0x10) != 0) return false;
  if (outCapacity < length + kStampExtensionBytes) return false;
  const size_t head = 12 + 4u * (packet[0] & 0x0F);
  std::memcpy(out, packet, head);
  out[0] |= 0x10;
  uint8_t* e = out + head;
  e[0] = 0xBE;
  e[1] = 0xDE;
  // The length field counts 32-bit words after the 4-byte extension head: (20 - 4) / 4 = 4.
  putBe16(e + 2, (kStampExtensionBytes - 4) / 4);
  // The element stores its length minus one: id 1 with 12 bytes gives 0x1B.
  e[4] = static_cast<uint8_t>((kStampExtensionId << 4) | (12 - 1));
  putBe32(e + 5, static_cast<uint32_t>(sendTime_us >> 32));
  putBe32(e + 9, static_cast<uint32_t>(sendTime_us));
  putBe32(e + 13, frameNumber);
  e[17] = e[18] = e[19] = 0;  // padding to the 32-bit boundary
  std::memcpy(out + head + kStampExtensionBytes, packet + head, length - head);
  *outLength = length + kStampExtensionBytes;
  return true;
}

bool findStampExtension(const uint8_t* packet, size_t length, MediaStamp* stamp) {
  if (rtpPayloadOffset(packet, length) < 0 || (packet[0] & 0x10) == 0) return false;
  const size_t head = 12 + 4u * (packet[0] & 0x0F);
  if (getBe16(packet + head) != 0xBEDE) return false;
  const size_t end = head + 4 + 4u * getBe16(packet + head + 2);  // within length: checked above
  size_t i = head + 4;
  while (i < end) {
    uint8_t b = packet[i];
    if (b == 0) {  // padding between elements
      ++i;
      continue;
    }
    uint8_t id = b >> 4;
    size_t len = (b & 0x0F) + 1u;
    // Id 15 ends the search, as does an element that would run past the extension.
    if (id == 15 || i + 1 + len > end) return false;
    if (id == kStampExtensionId && len == 12) {
      const uint8_t* d = packet + i + 1;
      stamp->sendTime_us = (static_cast<uint64_t>(getBe32(d)) << 32) | getBe32(d + 4);
      stamp->frameNumber = getBe32(d + 8);
      return true;
    }
    i += 1 + len;
  }
  return false;
}

int rtpPayloadOffset(const uint8_t* packet, size_t length) {
  constexpr size_t kFixedHeader = 12;
  if (length < kFixedHeader || (packet[0] >> 6) != 2) return -1;
  size_t offset = kFixedHeader + 4u * (packet[0] & 0x0F);
  if (packet[0] & 0x10) {
    // Header extension: 16-bit profile, 16-bit length in 32-bit words, then the words.
    if (length < offset + 4) return -1;
    offset += 4 + 4u * getBe16(packet + offset + 2);
  }
  // An offset equal to the length is valid and means an empty payload.
  if (offset > length) return -1;
  return static_cast<int>(offset);
}

}  // namespace tools
