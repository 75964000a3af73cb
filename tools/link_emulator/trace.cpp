/*
 * Parses a text trace of delivery times and answers when a given opportunity occurs and what the
 * mean rate is. loadTrace reads the file and hands its text to parseTrace, which accepts it only
 * if both queries can be computed: at least one time, none decreasing, and a positive period.
 */
#include "trace.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace linkemu {

namespace {
constexpr int64_t kNsPerMs = 1000000;
// Beyond a day per period the times are surely not milliseconds of a link trace.
constexpr int64_t kMaxTraceMs = 24LL * 3600 * 1000;
}  // namespace

int64_t Trace::opportunityTimeNs(int64_t g) const {
  // The quotient counts whole periods and the remainder picks the entry. With times 0, 0, 3, 4 and
  // period 4, g = 6 gives 1 * 4 + 3 = 7 ms. An empty trace would divide by zero.
  const int64_t n = static_cast<int64_t>(times_ms.size());
  return ((g / n) * period_ms + times_ms[static_cast<size_t>(g % n)]) * kNsPerMs;
}

double Trace::meanRateBps() const {
  return static_cast<double>(times_ms.size()) * kTraceOpportunityBytes * 8.0 /
         (static_cast<double>(period_ms) / 1000.0);
}

bool parseTrace(const std::string& text, const std::string& name, Trace* out, std::string* error) {
  Trace trace;
  trace.name = name;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = name + ":" + std::to_string(lineNo) + ": " + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) return fail("empty line (expected a time in milliseconds)");
    const char* begin = line.c_str();
    char* end = nullptr;
    // strtoll leaves errno alone on success, so an old ERANGE would look like an overflow here.
    errno = 0;
    const long long v = std::strtoll(begin, &end, 10);
    const char* const lineEnd = begin + line.size();  // a NUL byte inside is not the end
    while (end < lineEnd && (*end == ' ' || *end == '\t')) ++end;
    // The first character must be a digit because strtoll itself would accept leading blanks and a
    // sign.
    if (end == begin || end != lineEnd || (begin[0] < '0' || begin[0] > '9'))
      return fail("'" + line + "' is not a whole number of milliseconds");
    if (errno == ERANGE || v > kMaxTraceMs) return fail("time " + line + " ms is out of range");
    // Equal times are allowed and mean several opportunities in the same millisecond.
    if (!trace.times_ms.empty() && v < trace.times_ms.back())
      return fail("time " + std::to_string(v) + " ms is earlier than the line before (" +
                  std::to_string(trace.times_ms.back()) + " ms)");
    trace.times_ms.push_back(v);
  }
  if (trace.times_ms.empty()) {
    lineNo = 0;
    return fail("no delivery opportunities");
  }
  trace.period_ms = trace.times_ms.back();
  // A period of 0 would make meanRateBps divide by zero and keep repetitions from advancing in
  // time.
  if (trace.period_ms <= 0) return fail("the last time must be at least 1 ms (it is the period)");
  *out = std::move(trace);
  return true;
}

bool loadTrace(const std::string& path, Trace* out, std::string* error) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    *error = path + ":0: cannot open the file";
    return false;
  }
  std::ostringstream text;
  text << f.rdbuf();
  return parseTrace(text.str(), path, out, error);
}

}  // namespace linkemu
