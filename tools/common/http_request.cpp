/*
 * Turns the bytes of an HTTP/1.x request head into strings and interprets parts of them.
 * parseHttpRequest first looks for the empty line that ends the head and cuts lines only once it
 * is there, so after kIncomplete the caller passes the whole buffer again from its start. From the
 * result, the target can go through splitTarget to parseQuery, and an Authorization value through
 * parseBasicCredential to credentialMatches. No state is kept between calls. A failed
 * parseHttpRequest or parseQuery can leave its output partly filled, so use it only after success.
 */
#include "http_request.h"

#include <cstring>

namespace tools {
namespace {

// Changes ASCII letters only, whatever the locale; bytes from 0x80 up pass through as they are.
char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Token characters of HTTP (method names, header names).
bool isTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  // strchr also finds the terminating zero of the list, so '\0' has to be excluded separately.
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

bool isToken(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!isTokenChar(c)) return false;
  }
  return true;
}

// Takes an unsigned char because, where char is signed, bytes from 0x80 up would be negative and
// count as below 0x20.
bool isControl(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

std::string trimBlanks(const std::string& s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return s.substr(b, e - b);
}

// Finds the end of the head: returns the index one past the empty line, or 0 when there is none.
size_t findHeadEnd(const char* data, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (data[i] != '\n') continue;
    // The two line ends may differ in style. In "A\r\n\r\n" the '\n' at index 2 is followed by
    // "\r\n", which gives 5. The smallest real result is 2, so 0 is free to mean "none".
    if (i + 1 < length && data[i + 1] == '\n') return i + 2;
    if (i + 2 < length && data[i + 1] == '\r' && data[i + 2] == '\n') return i + 3;
  }
  return 0;
}

bool parseRequestLine(const std::string& line, HttpRequest* request) {
  size_t sp1 = line.find(' ');
  if (sp1 == std::string::npos) return false;
  size_t sp2 = line.find(' ', sp1 + 1);
  // Exactly two spaces are allowed: "GET /a HTTP/1.1" has them at 3 and 6, and a third one fails.
  if (sp2 == std::string::npos || line.find(' ', sp2 + 1) != std::string::npos) return false;
  request->method = line.substr(0, sp1);
  request->target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  request->version = line.substr(sp2 + 1);
  if (!isToken(request->method) || request->target.empty()) return false;
  // parseHttpRequest lets tabs through in a line; here they are refused within the target.
  for (char c : request->target) {
    if (isControl(static_cast<unsigned char>(c))) return false;
  }
  const std::string& v = request->version;
  // The size test comes first so that indices 5 to 7 exist. Minor versions 0 to 9 pass, and "HTTP"
  // must be in capitals.
  return v.size() == 8 && v.compare(0, 5, "HTTP/") == 0 && v[5] == '1' && v[6] == '.' &&
         v[7] >= '0' && v[7] <= '9';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool percentDecode(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      c = ' ';
    } else if (c == '%') {
      // Both digits must lie inside the string: "%41" gives 4 * 16 + 1 = 65, 'A', while "%4"
      // fails.
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]);
      int lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // Tested after decoding, so an escaped control byte such as "%0A" is refused just like a raw
    // one.
    if (isControl(static_cast<unsigned char>(c))) return false;
    out->push_back(c);
  }
  return true;
}

}  // namespace

// The returned pointer refers into `headers`, so it is valid only until that vector changes or the
// request is destroyed.
const std::string* HttpRequest::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (equalsIgnoreCase(h.first, name)) return &h.second;
  }
  return nullptr;
}

HttpParseResult parseHttpRequest(const char* data, size_t length, size_t maxBytes,
                                 HttpRequest* request) {
  // Bytes beyond maxBytes are not looked at: a head that ends after them is kTooLarge even when it
  // is all in the buffer.
  size_t limit = length < maxBytes ? length : maxBytes;
  size_t end = findHeadEnd(data, limit);
  if (end == 0) {
    // A request line must at least start like one; refuse binary garbage early rather than
    // waiting for the buffer to fill.
    for (size_t i = 0; i < limit; ++i) {
      unsigned char c = static_cast<unsigned char>(data[i]);
      if (c == 0 || (isControl(c) && c != '\r' && c != '\n' && c != '\t')) {
        return HttpParseResult::kBad;
      }
    }
    return length >= maxBytes ? HttpParseResult::kTooLarge : HttpParseResult::kIncomplete;
  }
  *request = HttpRequest();
  size_t pos = 0;
  bool first = true;
  while (pos < end) {
    size_t nl = pos;
    while (data[nl] != '\n') ++nl;  // the head end guarantees a '\n' before `end`
    // Without nl > pos, an empty line would look at the byte before its own start. A '\r'
    // elsewhere stays in the line and fails the control check below.
    size_t lineEnd = (nl > pos && data[nl - 1] == '\r') ? nl - 1 : nl;
    std::string line(data + pos, lineEnd - pos);
    pos = nl + 1;
    if (line.empty()) {
      if (first) return HttpParseResult::kBad;  // a leading empty line is not a request
      break;
    }
    for (char c : line) {
      unsigned char u = static_cast<unsigned char>(c);
      if (isControl(u) && c != '\t') return HttpParseResult::kBad;
    }
    if (first) {
      if (!parseRequestLine(line, request)) return HttpParseResult::kBad;
      first = false;
      continue;
    }
    if (line[0] == ' ' || line[0] == '\t') return HttpParseResult::kBad;  // folded lines
    size_t colon = line.find(':');
    if (colon == std::string::npos) return HttpParseResult::kBad;
    std::string name = line.substr(0, colon);
    // Also refuses an empty name and a blank before the colon.
    if (!isToken(name)) return HttpParseResult::kBad;
    if (request->headers.size() >= kMaxHttpHeaders) return HttpParseResult::kTooLarge;
    request->headers.emplace_back(name, trimBlanks(line.substr(colon + 1)));
  }
  return HttpParseResult::kComplete;
}

void splitTarget(const std::string& target, std::string* path, std::string* query) {
  size_t q = target.find('?');
  if (q == std::string::npos) {
    *path = target;
    query->clear();
  } else {
    *path = target.substr(0, q);
    *query = target.substr(q + 1);
  }
}

bool parseQuery(const std::string& query, std::vector<QueryParam>* params) {
  params->clear();
  size_t pos = 0;
  // The last piece sets pos to size + 1, which ends the loop. An empty query makes one pass with
  // an empty piece and yields no parameters.
  while (pos <= query.size()) {
    size_t amp = query.find('&', pos);
    if (amp == std::string::npos) amp = query.size();
    std::string piece = query.substr(pos, amp - pos);
    pos = amp + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    QueryParam p;
    // Splitting comes before decoding, so an escaped "%26" or "%3D" stays data. Only the first '='
    // divides: "a=b=c" has the value "b=c". Without '=', substr(0, npos) takes the whole piece as
    // the key.
    std::string rawKey = piece.substr(0, eq);
    std::string rawValue = eq == std::string::npos ? std::string() : piece.substr(eq + 1);
    if (!percentDecode(rawKey, &p.key) || !percentDecode(rawValue, &p.value)) return false;
    params->push_back(p);
  }
  return true;
}

bool parseDecimalInt(const std::string& text, long minValue, long maxValue, long* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && text[i] == '-') {
    negative = true;
    ++i;
  }
  // A lone "-" or empty text ends here. Leading zeros count towards the 12 digits.
  if (i == text.size() || text.size() - i > 12) return false;  // also keeps `v` from overflowing
  long v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
  }
  if (negative) v = -v;
  if (v < minValue || v > maxValue) return false;
  *value = v;
  return true;
}

// The credential is handed out still encoded, so the expected value must be in the same encoded
// form.
bool parseBasicCredential(const std::string& authorization, std::string* credential) {
  const std::string scheme = "basic";
  if (authorization.size() <= scheme.size()) return false;
  if (!equalsIgnoreCase(authorization.substr(0, scheme.size()), scheme)) return false;
  if (authorization[scheme.size()] != ' ') return false;
  std::string c = trimBlanks(authorization.substr(scheme.size() + 1));
  if (c.empty() || c.find(' ') != std::string::npos) return false;
  *credential = c;
  return true;
}

bool credentialMatches(const std::string& presented, const std::string& expected) {
  // Walk the whole presented text whatever the lengths; fold every difference into `diff`.
  unsigned diff = presented.size() == expected.size() ? 0u : 1u;
  // The expected text is repeated to the presented length. For "abab" against "ab" each XOR is 0,
  // and only the size difference already in `diff` makes it fail.
  for (size_t i = 0; i < presented.size(); ++i) {
    char e = expected.empty() ? 0 : expected[i % expected.size()];
    diff |= static_cast<unsigned char>(presented[i] ^ e);
  }
  // An empty expected credential matches nothing, not even an empty presented one.
  return diff == 0 && !expected.empty();
}

}  // namespace tools
