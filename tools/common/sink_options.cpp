/*
 * Turns a command line into SinkOptions, one option at a time. readSinkOptions offers each name,
 * with the argument after it, to parseSinkOption and hands what that does not know to the caller's
 * callback. Each value is range-checked as it is read, but options may come in any order, so
 * finishSinkOptions checks the port range once all are in.
 */
#include "sink_options.h"

#include <cstdio>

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
    // The limit is read from *o, so a caller with another maxCount must set it before parsing.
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
  } else if (name == "--frame-log") {
    ok = value != nullptr && *value != '\0';
    if (ok) o->frameLogPath = value;
  } else if (name == "--packet-log") {
    ok = value != nullptr && *value != '\0';
    if (ok) o->packetLogPath = value;
  } else if (name == "--summary-csv") {
    ok = value != nullptr && *value != '\0';
    if (ok) o->summaryCsvPath = value;
  } else {
    return SinkOption::kUnknown;
  }
  return ok ? SinkOption::kValue : SinkOption::kBadValue;
}

std::string finishSinkOptions(SinkOptions* o) {
  // The first stream uses basePort itself, hence count - 1: from 65530 in steps of 2, three
  // streams end at 65534 and pass, while a fourth would need 65536.
  if (o->basePort + (o->count - 1) * o->portStep > 65535) {
    return "the last port would be above 65535";
  }
  // Without --addr nothing has converted the default text yet, so addr is filled here.
  if (!parseIPv4(o->addrText, &o->addr)) return "bad --addr: " + o->addrText;
  return "";
}

int readSinkOptions(int argc, char** argv, const char* program, const char* usage, SinkOptions* o,
                    const SinkExtraOption& extra) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::fputs(usage, stdout);
      return 0;
    }
    const char* v = i + 1 < argc ? argv[i + 1] : nullptr;
    // The continue statements go on with the argument loop; only an unknown option leaves the
    // switch and reaches the callback.
    switch (parseSinkOption(name, v, o)) {
      case SinkOption::kFlag:
        continue;
      case SinkOption::kValue:
        ++i;
        continue;
      case SinkOption::kBadValue:
        return usageError(program,
                          v ? "bad value for " + name + ": " + v : "missing value for " + name);
      case SinkOption::kUnknown:
        break;
    }
    const std::string error = extra ? extra(name, v) : "unknown option: " + name;
    if (!error.empty()) return usageError(program, error);
    // An option taken by the callback always uses up the next argument too, so a flag without a
    // value cannot be handled there.
    ++i;
  }
  return -1;
}

}  // namespace tools
