/*
 * Fills CameraOptions from one name and value at a time. parseCameraOption deals with the
 * credential itself and passes other names to parseValueOption, which separates an unknown name
 * from a bad value. finishCameraOptions belongs after the last option, since it checks for the
 * destination and resolves the default address.
 */
#include "camera_options.h"

#include "camera_http.h"
#include "tool_args.h"

namespace tools {

namespace {

// The options whose value is a number or an address; false when `name` is none of them.
bool parseValueOption(const std::string& name, const char* v, CameraOptions* o, bool* ok) {
  // A later --dest that fails to parse also clears haveDest, so the flag describes the last one
  // given.
  if (name == "--dest") {
    *ok = o->haveDest = parseHostPort(v, &o->destAddr, &o->destPort);
    o->destText = v;
  } else if (name == "--addr") {
    *ok = parseIPv4(v, &o->addr);
    o->addrText = v;
  } else if (name == "--http-port") {
    *ok = parseIntArg(v, 1, 65535, &o->httpPort);
  } else if (name == "--ssrc") {
    *ok = o->haveSsrc = parseHex32Arg(v, &o->ssrc);
  } else if (name == "--rate") {
    *ok = parseIntArg(v, kMinBandwidth_kbps, kMaxBandwidth_kbps, &o->rate_kbps);
  } else if (name == "--quality") {
    *ok = parseIntArg(v, kMinQuality, kMaxQuality, &o->quality);
  } else if (name == "--fps") {
    *ok = parseDoubleArg(v, kMinCameraFps, kMaxCameraFps, &o->fps);
  } else if (name == "--key-interval") {
    *ok = parseIntArg(v, 0, kMaxKeyInterval, &o->keyInterval);
  } else if (name == "--max-packet") {
    *ok = parseIntArg(v, kMinCameraPacket, kMaxCameraPacket, &o->maxPacket);
  } else if (name == "--duration") {
    *ok = parseDoubleArg(v, 0, 1e7, &o->duration_s);
  } else {
    return false;
  }
  return true;
}

}  // namespace

CameraOption parseCameraOption(const std::string& name, const char* value, CameraOptions* o,
                               std::string* error) {
  // Handled apart from the other options so that the credential cannot reach the message below,
  // which quotes the value.
  if (name == "--auth") {
    if (value == nullptr || !readSecretArg(value, &o->credential, error)) {
      if (value == nullptr) *error = "--auth needs a value";
      return CameraOption::kBadValue;
    }
    o->checkCredential = true;
    return CameraOption::kValue;
  }
  bool ok = false;
  if (!parseValueOption(name, value ? value : "", o, &ok)) return CameraOption::kUnknown;
  if (ok) return CameraOption::kValue;
  *error = "bad value for " + name + ": " + (value ? value : "");
  return CameraOption::kBadValue;
}

std::string finishCameraOptions(CameraOptions* o) {
  if (!o->haveDest) return "--dest IP:PORT is required";
  if (o->addr == 0 && !parseIPv4(o->addrText, &o->addr)) return "bad --addr";
  return "";
}

}  // namespace tools
