// What the camera receive thread does with one datagram at a camera's port: carry it (queue it
// and tell the controller) or drop it, and why. Only this camera's RTP of our payload type under
// the SSRC the receiver knows the camera by goes on; everything else stays off the uplink.
#pragma once

#include <cstdint>
#include <string>

#include "sender/camera_ssrc.h"

// The only payload type accepted from the cameras.
constexpr int kCameraPayloadType = 98;

enum class CameraIntake {
  kCarry,             // queue it and report it to the controller
  kOtherSource,       // not from this camera's address
  kShort,             // shorter than an RTP header: no sequence number or payload type
  kOtherPayloadType,  // not payload type 98
  kOtherSsrc,         // an SSRC the receiver would drop
};

struct CameraIntakeDecision {
  CameraIntake verdict;
  uint16_t seqNr;      // set when carried
  uint32_t timestamp;  // set when carried
};

// fromAddress and cameraAddress are IPv4 addresses in network order. ssrcCheck is the camera's
// and is asked only for packets that passed the other checks; line is set to its message (without
// newline) when it has one, and left empty otherwise.
CameraIntakeDecision decideCameraDatagram(const unsigned char* buffer, int size,
                                          uint32_t fromAddress, uint32_t cameraAddress,
                                          CameraSsrcCheck& ssrcCheck, std::string& line);
