// What the camera receive thread does with one datagram at a camera's port: carry it (queue it
// and tell the controller) or drop it, and why. Only this camera's RTP of our payload type under
// the SSRC the receiver knows the camera by goes on; everything else stays off the uplink.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "sender/camera_ssrc.h"

// The only payload type accepted from the cameras.
constexpr int kCameraPayloadType = 98;

enum class CameraIntake {
  kCarry,             // queue it and report it to the controller
  kOtherSource,       // not from this camera's address
  kShort,             // shorter than an RTP header: no sequence number or payload type
  kOtherPayloadType,  // not payload type 98
  kOtherSsrc,         // an SSRC the receiver would drop
  kOversize,          // longer than a queue slot (or cut by the receive): cannot be carried
};

struct CameraIntakeDecision {
  CameraIntake verdict;
  uint16_t seqNr;      // set when carried
  uint32_t timestamp;  // set when carried
};

// fromAddress and cameraAddress are IPv4 addresses in network order; truncated: the receive cut
// the datagram to size. ssrcCheck is the camera's and is asked only for packets that passed the
// other checks but the length; line is set to its message (without newline) when it has one, and
// left empty otherwise. A packet of this camera that is too long to carry is told apart from the
// rest, so that it can be counted: it is the camera's media, and the camera is misconfigured.
CameraIntakeDecision decideCameraDatagram(const unsigned char* buffer, int size, bool truncated,
                                          uint32_t fromAddress, uint32_t cameraAddress,
                                          CameraSsrcCheck& ssrcCheck, std::string& line);

// Camera packets longer than this go out as IP fragments on a 1500-byte path once sealed (the
// seal adds 35 bytes, IPv4 and UDP 28).
constexpr int kSealedUnfragmentedBytes = 1437;

// What the sender says of a camera's packets that are too long: one line at the first one not
// carried, then at most one every kOversizeReportInterval_us while more come, with the count so
// far; and with the sealed flow one line the first time a packet goes out fragmented.
constexpr uint64_t kOversizeReportInterval_us = 10000000;
class CameraOversizeReport {
 public:
  explicit CameraOversizeReport(int number) : number_(number) {}
  // A packet of size bytes (truncated: at least that) not carried at now_us; total counts every
  // one so far, this one included. The line to print, or empty.
  std::string dropped(int size, bool truncated, uint64_t total, uint64_t now_us);
  // A packet of size bytes carried; sealed: with the sealed flow. The line to print, or empty.
  std::string carried(int size, bool sealed);

 private:
  int number_;
  bool reported_ = false;
  uint64_t lastReport_us_ = 0;
  bool fragmentWarned_ = false;
};

// Whether a camera is back after a reboot or a gap: its first packet after more than
// kCameraGap_us without one, or a packet whose sequence number or timestamp jumps (a camera that
// restarts under the same SSRC draws new ones). Such a camera runs at its power-on rate, so the
// sender commands it again at once. The camera's receive thread asks it for every carried packet.
constexpr uint64_t kCameraGap_us = 1000000;
class CameraReturnDetector {
 public:
  // True when the packet at now_us marks the camera's return; false for the very first packet
  // (the start values went out already).
  bool packet(uint64_t now_us, uint16_t seqNr, uint32_t timestamp);

 private:
  bool seen_ = false;
  uint64_t last_us_ = 0;
  uint16_t seqNr_ = 0;
  uint32_t timestamp_ = 0;
};

// A camera whose media stopped for kCameraSilence_us is named once, and again once it resumes,
// whether or not a command falls due; checked every control turn.
constexpr uint64_t kCameraSilence_us = 2000000;
class CameraSilenceReport {
 public:
  CameraSilenceReport(int number, std::string ip) : number_(number), ip_(std::move(ip)) {}
  // lastPacket_us: the time of the camera's latest packet, 0 before its first (then the silence
  // counts from the start). The line to print, or empty.
  std::string update(uint64_t lastPacket_us, uint64_t now_us);

 private:
  int number_;
  std::string ip_;
  bool silent_ = false;
  uint64_t silentSince_us_ = 0;
};
