// What the camera adapter runs with once its command line is read.
#pragma once

#include <cstdint>
#include <string>

#include "camera_options.h"
#include "camera_pipeline.h"

namespace brenso_camera {

struct AdapterOptions {
  tools::CameraOptions camera;  // without --ssrc: defaultSsrc(addr, dest port)
  VideoSource source;
  std::string rtspUser, rtspPassword;
  long width = 1280, height = 720;
  std::string sdpPath;
  std::string sdpAddrText;  // the address and port the SDP names (default: --dest)
  uint16_t sdpPort = 0;
  double report_s = 0;  // 0: no report lines
};

}  // namespace brenso_camera
