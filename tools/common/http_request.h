// Parsing of one HTTP/1.x request head as a small embedded web server sees it: the request line,
// the header fields, the query of the target and a Basic credential. Everything works on bounded
// input and reports malformed input instead of guessing.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace tools {

// Upper bounds that keep a hostile client from making the server hold much memory.
constexpr size_t kMaxHttpRequestBytes = 8192;
constexpr size_t kMaxHttpHeaders = 64;

struct HttpRequest {
  std::string method;
  std::string target;                                        // as sent, with the query
  std::string version;                                       // "HTTP/1.0" or "HTTP/1.1"
  std::vector<std::pair<std::string, std::string>> headers;  // value without surrounding blanks

  // The value of the first header field of that name (names compare case-insensitively), or
  // nullptr when there is none.
  const std::string* header(const std::string& name) const;
};

enum class HttpParseResult {
  kIncomplete,  // the head has not ended yet; read more
  kComplete,    // *request holds the parsed head
  kBad,         // the head is not a well-formed HTTP/1.x request
  kTooLarge,    // the head has not ended within maxBytes (or has too many header fields)
};

// Parses the request head at the start of data[0..length). The head ends with an empty line
// ("\r\n\r\n"; a bare "\n" line end is accepted too). Bytes after the head are ignored.
HttpParseResult parseHttpRequest(const char* data, size_t length, size_t maxBytes,
                                 HttpRequest* request);

struct QueryParam {
  std::string key;
  std::string value;
};

// Splits a target "/path?query" into its path and query (empty when there is no '?').
void splitTarget(const std::string& target, std::string* path, std::string* query);

// Parses "k1=v1&k2=v2" with percent-decoding and '+' as blank. A key without '=' gets an empty
// value; empty pieces ("a=1&&b=2") are skipped. Returns false on a broken percent escape or a
// decoded control byte.
bool parseQuery(const std::string& query, std::vector<QueryParam>* params);

// Strict decimal integer in [minValue, maxValue]: optional '-', digits only, no blanks.
bool parseDecimalInt(const std::string& text, long minValue, long maxValue, long* value);

// Takes the credential out of an Authorization value "Basic <credential>" (the scheme compares
// case-insensitively). Returns false for any other scheme or an empty credential.
bool parseBasicCredential(const std::string& authorization, std::string* credential);

// Compares a presented credential with the expected one in time that does not depend on where
// they differ, so that the answer times do not leak the secret byte by byte.
bool credentialMatches(const std::string& presented, const std::string& expected);

}  // namespace tools
