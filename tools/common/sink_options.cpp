/*
 * Fills a SinkOptions one argument at a time, then checks what depends on several options
 * together, so finishSinkOptions has to run after the last parseSinkOption call.
 */
#include "sink_options.h"

#include "tool_args.h"

namespace tools {

SinkOption parseSinkOption(const std::string& name, const char* value, SinkOptions* o) {
  if (name == "--quiet") {
    o->quiet = true;
    return SinkOption::kFlag;
  }
  bool ok = true;
  if (name == "--addr") {
    o->addrText = value ? value : "";
    ok = parseIPv4(o->addrText, &o->addr);
  } else if (name == "--base-port") {
    ok = parseIntArg(value, 1, 65535, &o->basePort);
  } else if (name == "--count") {
    // The ceiling is read from o, so a caller with its own maxCount must set it before parsing.
    ok = parseIntArg(value, 1, o->maxCount, &o->count);
  } else if (name == "--port-step") {
    ok = parseIntArg(value, 1, 1000, &o->portStep);
  } else if (name == "--duration") {
    ok = parseDoubleArg(value, 0, 1e7, &o->duration_s);
  } else if (name == "--deadline") {
    ok = parseDoubleArg(value, 1, 1e6, &o->deadline_ms);
  } else if (name == "--csv") {
    ok = value != nullptr && *value != '\0';
    if (ok) o->csvPath = value;
  } else if (name == "--summary-csv") {
    ok = value != nullptr && *value != '\0';
    if (ok) o->summaryCsvPath = value;
  } else {
    return SinkOption::kUnknown;
  }
  return ok ? SinkOption::kValue : SinkOption::kBadValue;
}

std::string finishSinkOptions(SinkOptions* o) {
  // The highest k is count - 1: the defaults give 30130 + 5 * 2 = 30140.
  if (o->basePort + (o->count - 1) * o->portStep > 65535) {
    return "the last port would be above 65535";
  }
  // This also converts the default text when --addr was not given.
  if (!parseIPv4(o->addrText, &o->addr)) return "bad --addr: " + o->addrText;
  return "";
}

}  // namespace tools
