/*
 * Turns the text of a capacity trace into a Trace, one entry per line, with the last entry as the
 * period. loadTrace gets the whole file from readFile and hands it to parseTrace, with the path as
 * the name that opens the error messages. The TraceRules decide both what is accepted and how a
 * fault is worded. Parsing ends at the first fault.
 */
#include "link_model/trace.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace linkmodel {

bool parseTrace(const std::string& text, const std::string& name, const TraceRules& rules,
                Trace* out, std::string* error) {
  const bool explained = rules.wording == TraceRules::kExplained;
  // Filled here and moved to *out at the very end, so a refused text leaves the caller's Trace as
  // it was.
  Trace trace;
  trace.name = name;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = name + ":" + std::to_string(lineNo) + ": " + why;
    return false;
  };
  auto failFile = [&](const std::string& why) {
    *error = name + (explained ? ":" + std::to_string(lineNo) + ": " : ": ") + why;
    return false;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) {
      if (rules.skipBlankLines) continue;
      return fail("empty line (expected a time in milliseconds)");
    }
    const std::string notNumber = explained ? "'" + line + "' is not a whole number of milliseconds"
                                            : "not a time in milliseconds: \"" + line + "\"";
    const char* begin = line.c_str();
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it, so an old ERANGE would reject a good
    // line.
    errno = 0;
    const unsigned long long v = std::strtoull(begin, &end, 10);
    const char* const lineEnd = begin + line.size();  // a NUL byte inside is not the end
    if (rules.trailingBlanks)
      while (end < lineEnd && (*end == ' ' || *end == '\t')) ++end;
    // strtoull skips leading white space and takes a sign, even turning "-2" into a huge value;
    // the test of the first character refuses both.
    if (end == begin || end != lineEnd || begin[0] < '0' || begin[0] > '9') return fail(notNumber);
    if (errno == ERANGE || v > static_cast<unsigned long long>(rules.maxMs))
      return fail(explained ? "time " + line + " ms is out of range" : notNumber);
    const int64_t ms = static_cast<int64_t>(v);
    if (!trace.times_ms.empty() && ms < trace.times_ms.back())
      return fail(explained
                      ? "time " + std::to_string(ms) + " ms is earlier than the line before (" +
                            std::to_string(trace.times_ms.back()) + " ms)"
                      : "time goes backwards");
    trace.times_ms.push_back(ms);
  }
  if (trace.times_ms.empty()) {
    // Skipped blank lines have raised lineNo, but this fault belongs to no line.
    lineNo = 0;
    return failFile(explained ? "no delivery opportunities" : "empty trace");
  }
  trace.period_ms = trace.times_ms.back();
  // A period of 0 would make meanRateBps divide by zero and opportunityTime stand still from one
  // repetition to the next.
  if (trace.period_ms <= 0)
    return failFile(explained
                        ? "the last time must be at least 1 ms (it is the period)"
                        : "the last time must be above 0 (it is the length of one repetition)");
  *out = std::move(trace);
  return true;
}

// Binary mode hands over the bytes unchanged; parseTrace takes off the '\r' itself.
bool readFile(const std::string& path, std::string* text) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::ostringstream s;
  s << f.rdbuf();
  *text = s.str();
  return true;
}

bool loadTrace(const std::string& path, const TraceRules& rules, Trace* out, std::string* error) {
  std::string text;
  if (!readFile(path, &text)) {
    *error = path + (rules.wording == TraceRules::kExplained ? ":0: cannot open the file"
                                                             : ": cannot open");
    return false;
  }
  return parseTrace(text, path, rules, out, error);
}

}  // namespace linkmodel
