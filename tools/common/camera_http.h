// The camera's side of its encoder-settings interface: from a parsed request to the answer and
// the settings it carries. The network code around it only moves bytes.
#pragma once

#include <string>

#include "http_request.h"

namespace tools {

constexpr const char* kSetH264Path = "/cgi-bin/set_h264";
// Accepted ranges of the two settings; anything outside is refused with 400 and applies nothing.
constexpr long kMinBandwidth_kbps = 1;
constexpr long kMaxBandwidth_kbps = 100000;
constexpr long kMinQuality = 0;
constexpr long kMaxQuality = 10;
// A query key of our own, not a camera vendor's: "brenso_keyframe=1" asks the encoder for a key
// frame as soon as it can (0 asks nothing). A camera that does not know it ignores it, as it
// ignores every unknown key.
constexpr const char* kKeyFrameKey = "brenso_keyframe";

struct CameraCommand {
  int bandwidth_kbps = -1;  // -1: not given
  int quality = -1;         // -1: not given
  bool keyFrame = false;    // a key frame was asked for
};

struct CameraReply {
  int status = 500;
  bool isSetH264 = false;  // the request named the settings path (whatever its outcome)
  CameraCommand command;   // only meaningful with status 200
};

// Decides the answer to one request. `expectedCredential` is the Basic credential text that must
// be presented; nullptr turns the check off. Order of checks: well-formed (400), method GET (405),
// path (404), credential (401), values (400). Unknown query keys are ignored, as a camera ignores
// settings it does not know; a key given twice takes its last value.
CameraReply handleCameraRequest(HttpParseResult parsed, const HttpRequest& request,
                                const std::string* expectedCredential);

// A complete HTTP/1.0 answer with a short text body; 401 carries the Basic challenge.
std::string formatHttpResponse(int status);

}  // namespace tools
