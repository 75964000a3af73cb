/*
 * Tests the small HTTP server side of a camera, from raw bytes to the status and settings it
 * answers with. Text goes through the request parser, whose result and parsed head are passed on
 * to the handler that checks method, path, credential and query values. Tables pin down each stage
 * by itself and then the whole path. Two randomised tests follow, which compare no fixed answers
 * but check rules that must hold for whatever bytes come in. They share helpers and a fixed seed
 * each, so a failing iteration can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "camera_http.h"
#include "http_request.h"
#include "link_model/rng.h"

namespace tools {
namespace {

// Passes the length explicitly, so zero bytes inside the text reach the parser instead of ending
// it.
HttpParseResult parse(const std::string& text, HttpRequest* request,
                      size_t maxBytes = kMaxHttpRequestBytes) {
  return parseHttpRequest(text.data(), text.size(), maxBytes, request);
}

// The request exactly as the sender writes it.
std::string senderRequest(const std::string& query, const std::string& credential) {
  return "GET /cgi-bin/set_h264?" + query + " HTTP/1.0\r\nHost: 10.0.0.2\r\nAuthorization: Basic " +
         credential + "\r\n\r\n";
}

TEST(HttpParse, SenderRequestIsComplete) {
  HttpRequest r;
  // The header lookups below dereference what they find, so a failed parse has to stop the test
  // here.
  ASSERT_EQ(parse(senderRequest("nr_h264_bandwidth=768", "dXNlcjpwdw=="), &r),
            HttpParseResult::kComplete);
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/cgi-bin/set_h264?nr_h264_bandwidth=768");
  EXPECT_EQ(r.version, "HTTP/1.0");
  ASSERT_NE(r.header("authorization"), nullptr);  // names compare case-insensitively
  EXPECT_EQ(*r.header("AUTHORIZATION"), "Basic dXNlcjpwdw==");
  EXPECT_EQ(*r.header("Host"), "10.0.0.2");
  EXPECT_EQ(r.header("Cookie"), nullptr);
}

// Incomplete means that more bytes could still finish the head, whereas the other two failures are
// final. A caller that reads in a loop depends on that difference: bytes that can no longer become
// a request must not be reported as incomplete.
TEST(HttpParse, Cases) {
  struct Case {
    const char* name;
    // A std::string rather than a C string, because the binary case contains a zero byte and is
    // built with its length of 4.
    std::string text;
    HttpParseResult expected;
  };
  // Fills the whole limit by itself, so with the five characters put before it the head is over
  // the limit before any line end appears.
  const std::string big(kMaxHttpRequestBytes, 'a');
  std::string manyHeaders = "GET / HTTP/1.0\r\n";
  // The loop includes its bound and so writes kMaxHttpHeaders + 1 fields, one more than allowed.
  for (size_t i = 0; i <= kMaxHttpHeaders; ++i) manyHeaders += "X-A: b\r\n";
  manyHeaders += "\r\n";
  const Case cases[] = {
      {"empty", "", HttpParseResult::kIncomplete},
      {"line not ended", "GET / HTTP/1.0", HttpParseResult::kIncomplete},
      {"head not ended", "GET / HTTP/1.0\r\nHost: a\r\n", HttpParseResult::kIncomplete},
      {"bare newlines", "GET / HTTP/1.0\nHost: a\n\n", HttpParseResult::kComplete},
      {"no headers", "GET / HTTP/1.1\r\n\r\n", HttpParseResult::kComplete},
      {"body after head ignored", "GET / HTTP/1.0\r\n\r\ngarbage\x01", HttpParseResult::kComplete},
      {"leading empty line", "\r\n\r\nGET / HTTP/1.0\r\n\r\n", HttpParseResult::kBad},
      {"two words", "GET /\r\n\r\n", HttpParseResult::kBad},
      {"four words", "GET / x HTTP/1.0\r\n\r\n", HttpParseResult::kBad},
      {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", HttpParseResult::kBad},
      {"lower-case version", "GET / http/1.0\r\n\r\n", HttpParseResult::kBad},
      {"header without colon", "GET / HTTP/1.0\r\nHost\r\n\r\n", HttpParseResult::kBad},
      {"folded header", "GET / HTTP/1.0\r\nA: b\r\n c\r\n\r\n", HttpParseResult::kBad},
      {"blank in header name", "GET / HTTP/1.0\r\nA b: c\r\n\r\n", HttpParseResult::kBad},
      {"control byte in target", "GET /\x7f HTTP/1.0\r\n\r\n", HttpParseResult::kBad},
      {"binary garbage before any line end", std::string("\x16\x03\x01\x00", 4),
       HttpParseResult::kBad},
      {"head longer than the limit", "GET /" + big, HttpParseResult::kTooLarge},
      {"too many header fields", manyHeaders, HttpParseResult::kTooLarge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    EXPECT_EQ(parse(c.text, &r), c.expected);
  }
}

TEST(HttpParse, LimitAppliesToTheBytesLookedAt) {
  // A complete head is refused when it ends beyond the limit, even if more bytes were passed.
  HttpRequest r;
  // This head is 18 bytes long. A limit of 18 accepts it and a limit of 17 must refuse it, which
  // shows that the limit itself is still allowed.
  std::string text = "GET / HTTP/1.0\r\n\r\n";
  EXPECT_EQ(parse(text, &r, text.size()), HttpParseResult::kComplete);
  EXPECT_EQ(parse(text, &r, text.size() - 1), HttpParseResult::kTooLarge);
}

// Pieces are split at the ampersand and then at their first equals sign, so a=b=c has the value
// b=c. Escapes are decoded in keys as well as values, and a decoded control byte spoils the whole
// query.
TEST(HttpQuery, Cases) {
  struct Case {
    const char* name;
    std::string query;
    bool ok;
    std::vector<std::pair<std::string, std::string>> params;
  };
  const Case cases[] = {
      {"empty", "", true, {}},
      {"one", "nr_h264_bandwidth=1024", true, {{"nr_h264_bandwidth", "1024"}}},
      {"two", "a=1&b=2", true, {{"a", "1"}, {"b", "2"}}},
      {"empty pieces skipped", "&a=1&&b=2&", true, {{"a", "1"}, {"b", "2"}}},
      {"key without value", "a", true, {{"a", ""}}},
      {"value with '='", "a=b=c", true, {{"a", "b=c"}}},
      {"percent and plus", "k%5Fx=%31+2", true, {{"k_x", "1 2"}}},
      {"cut escape", "a=%3", false, {}},
      {"escape at end", "a=%", false, {}},
      {"bad hex", "a=%zz", false, {}},
      {"decoded control byte", "a=%0d%0a", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<QueryParam> params;
    ASSERT_EQ(parseQuery(c.query, &params), c.ok);
    // After a refusal the parameter list is left unchecked, so callers should not rely on its
    // content.
    if (!c.ok) continue;
    ASSERT_EQ(params.size(), c.params.size());
    for (size_t i = 0; i < params.size(); ++i) {
      EXPECT_EQ(params[i].key, c.params[i].first);
      EXPECT_EQ(params[i].value, c.params[i].second);
    }
  }
}

// Only an optional minus and digits are accepted: no blanks, plus sign or fraction. The rows
// 100001 and -11 lie one outside the range passed below. The 17-digit row would not fit a 32-bit
// long, so it must be refused and not wrapped into range.
TEST(HttpQuery, DecimalInt) {
  struct Case {
    const char* text;
    bool ok;
    long value;
  };
  const Case cases[] = {
      {"0", true, 0},
      {"8192", true, 8192},
      {"-5", true, -5},
      {"", false, 0},
      {"-", false, 0},
      {"12a", false, 0},
      {" 1", false, 0},
      {"1.5", false, 0},
      {"+1", false, 0},
      {"100001", false, 0},
      {"99999999999999999", false, 0},
      {"-11", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    long v = 0;
    ASSERT_EQ(parseDecimalInt(c.text, -10, 100000, &v), c.ok);
    if (c.ok) {
      EXPECT_EQ(v, c.value);
    }
  }
}

// The scheme name ignores case and blanks around the credential are dropped, but at least one
// blank must separate the two. A blank inside the credential is refused, as is a scheme with
// nothing behind it.
TEST(HttpCredential, BasicScheme) {
  struct Case {
    const char* value;
    bool ok;
    const char* credential;
  };
  const Case cases[] = {
      {"Basic dXNlcjpwdw==", true, "dXNlcjpwdw=="},
      {"basic dXNlcjpwdw==", true, "dXNlcjpwdw=="},
      {"BASIC   abc  ", true, "abc"},
      {"Basic", false, ""},
      {"Basic ", false, ""},
      {"Basicabc", false, ""},
      {"Bearer abc", false, ""},
      {"Basic a b", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    std::string credential;
    ASSERT_EQ(parseBasicCredential(c.value, &credential), c.ok);
    if (c.ok) {
      EXPECT_EQ(credential, c.credential);
    }
  }
}

// Only the full string matches, so a common beginning is not enough in either direction. Two empty
// strings are equal and still do not match: an empty expected credential admits nobody.
TEST(HttpCredential, Matching) {
  EXPECT_TRUE(credentialMatches("dXNlcjpwdw==", "dXNlcjpwdw=="));
  EXPECT_FALSE(credentialMatches("dXNlcjpwdw=", "dXNlcjpwdw=="));    // prefix
  EXPECT_FALSE(credentialMatches("dXNlcjpwdw===", "dXNlcjpwdw=="));  // longer
  EXPECT_FALSE(credentialMatches("eXNlcjpwdw==", "dXNlcjpwdw=="));   // first byte
  EXPECT_FALSE(credentialMatches("", ""));                           // nothing expected
}

// The rows also fix the order of the checks. A wrong credential gives 401 even when the value is
// bad too, while a POST without any credential gives 405 and a malformed head 400, so those two
// are decided before the credential.
TEST(CameraRequest, Outcomes) {
  const std::string key = "dXNlcjpwdw==";
  struct Case {
    const char* name;
    std::string text;
    bool checkCredential;
    int status;
    // Here and for quality, -1 means that the request did not carry the setting, which differs
    // from a bad value: that gives 400.
    int bandwidth;
    int quality;
  };
  const Case cases[] = {
      {"bandwidth", senderRequest("nr_h264_bandwidth=768", key), true, 200, 768, -1},
      {"quality", senderRequest("nr_h264_quality=7", key), true, 200, -1, 7},
      {"both, unknown key ignored",
       senderRequest("x=1&nr_h264_quality=3&nr_h264_bandwidth=2048", key), true, 200, 2048, 3},
      {"last value wins", senderRequest("nr_h264_bandwidth=256&nr_h264_bandwidth=512", key), true,
       200, 512, -1},
      {"no settings", senderRequest("", key), true, 200, -1, -1},
      {"wrong credential", senderRequest("nr_h264_bandwidth=768", "d3Jvbmc="), true, 401, -1, -1},
      {"no authorization",
       "GET /cgi-bin/set_h264?nr_h264_bandwidth=768 HTTP/1.0\r\nHost: a\r\n\r\n", true, 401, -1,
       -1},
      {"other scheme",
       "GET /cgi-bin/set_h264?nr_h264_bandwidth=768 HTTP/1.0\r\nAuthorization: Digest " + key +
           "\r\n\r\n",
       true, 401, -1, -1},
      {"check off", senderRequest("nr_h264_bandwidth=768", "anything"), false, 200, 768, -1},
      {"credential checked before values", senderRequest("nr_h264_bandwidth=zz", "bad"), true, 401,
       -1, -1},
      {"bandwidth not a number", senderRequest("nr_h264_bandwidth=zz", key), true, 400, -1, -1},
      {"bandwidth zero", senderRequest("nr_h264_bandwidth=0", key), true, 400, -1, -1},
      {"bandwidth too high", senderRequest("nr_h264_bandwidth=100001", key), true, 400, -1, -1},
      {"quality out of range", senderRequest("nr_h264_quality=11", key), true, 400, -1, -1},
      {"broken escape", senderRequest("nr_h264_quality=%", key), true, 400, -1, -1},
      {"other path",
       "GET /cgi-bin/other?nr_h264_bandwidth=768 HTTP/1.0\r\nAuthorization: Basic " + key +
           "\r\n\r\n",
       true, 404, -1, -1},
      {"path prefix is not the path",
       "GET /cgi-bin/set_h264x HTTP/1.0\r\nAuthorization: Basic " + key + "\r\n\r\n", true, 404, -1,
       -1},
      {"POST", "POST /cgi-bin/set_h264 HTTP/1.0\r\n\r\n", true, 405, -1, -1},
      {"malformed", "GET /cgi-bin/set_h264\r\n\r\n", true, 400, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpRequest r;
    HttpParseResult parsed = parse(c.text, &r);
    // A null key turns the credential check off; the row with an arbitrary credential and status
    // 200 depends on it.
    CameraReply reply = handleCameraRequest(parsed, r, c.checkCredential ? &key : nullptr);
    EXPECT_EQ(reply.status, c.status);
    // Settings are compared only for accepted requests. The -1 entries in the refused rows are
    // fillers.
    if (reply.status == 200) {
      EXPECT_EQ(reply.command.bandwidth_kbps, c.bandwidth);
      EXPECT_EQ(reply.command.quality, c.quality);
    }
  }
}

// Only 0 and 1 are valid, and an empty value is an error instead of counting as 0. The flag is
// compared for refused requests too, so a 400 must not leave a key frame request behind.
TEST(CameraRequest, KeyFrameRequest) {
  const std::string key = "dXNlcjpwdw==";
  const struct {
    const char* query;
    int status;
    bool keyFrame;
  } cases[] = {
      {"brenso_keyframe=1", 200, true},
      {"brenso_keyframe=0", 200, false},
      {"nr_h264_bandwidth=512&brenso_keyframe=1", 200, true},
      {"brenso_keyframe=2", 400, false},
      {"brenso_keyframe=", 400, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    HttpRequest r;
    CameraReply reply = handleCameraRequest(parse(senderRequest(c.query, key), &r), r, &key);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.command.keyFrame, c.keyFrame);
  }
}

TEST(CameraRequest, OversizedHeadIs431) {
  HttpRequest r;
  // The request is still empty, so the status has to come from the parse result alone.
  CameraReply reply = handleCameraRequest(HttpParseResult::kTooLarge, r, nullptr);
  EXPECT_EQ(reply.status, 431);
}

// Clients find the end of the body by its declared length, so that length must equal the bytes
// behind the empty line.
TEST(CameraRequest, ResponsesAreCompleteAndChallengeOnlyOn401) {
  for (int status : {200, 400, 401, 404, 405, 408, 431, 503}) {
    SCOPED_TRACE(status);
    std::string text = formatHttpResponse(status);
    EXPECT_EQ(text.rfind("HTTP/1.0 " + std::to_string(status) + " ", 0), 0u);
    size_t headEnd = text.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    // Skips the four bytes of the two line ends that close the head.
    std::string body = text.substr(headEnd + 4);
    EXPECT_NE(text.find("Content-Length: " + std::to_string(body.size()) + "\r\n"),
              std::string::npos);
    // Compares two truth values, so the test fails when a 401 lacks the challenge and also when
    // another status carries it.
    EXPECT_EQ(text.find("WWW-Authenticate: Basic") != std::string::npos, status == 401);
  }
}

// What every parse must give, whatever the bytes: kIncomplete only while the limit is not
// reached, and a complete head only of the shape the answer code relies on.
void expectSoundParse(HttpParseResult result, const HttpRequest& r, size_t length,
                      size_t maxBytes) {
  // At the limit the parser has to decide. Answering incomplete there would make a reader wait for
  // bytes it has no room to take.
  if (result == HttpParseResult::kIncomplete) {
    ASSERT_LT(length, maxBytes);
  }
  if (result != HttpParseResult::kComplete) return;
  ASSERT_FALSE(r.method.empty());
  ASSERT_FALSE(r.target.empty());
  // Eight characters are the seven compared on the next line and one more for the minor version.
  ASSERT_EQ(r.version.size(), 8u);
  ASSERT_EQ(r.version.compare(0, 7, "HTTP/1."), 0);
  ASSERT_LE(r.headers.size(), kMaxHttpHeaders);
  for (const auto& h : r.headers) {
    ASSERT_FALSE(h.first.empty());
    ASSERT_EQ(h.first.find_first_of(": \t\r\n"), std::string::npos);
    ASSERT_EQ(h.second.find_first_of("\r\n"), std::string::npos);
    // Taking the first or last character of an empty string is undefined, and a header may have an
    // empty value.
    if (!h.second.empty()) {
      ASSERT_NE(h.second.front(), ' ');
      ASSERT_NE(h.second.back(), ' ');
    }
  }
}

// A 200 with the check on means that the first Authorization field presented exactly the
// expected credential, and the settings it carries are within their ranges.
void expectSoundReply(const CameraReply& reply, const HttpRequest& r, const std::string* key) {
  // The response formatter also knows 408 and 503, but the request handler must not return them.
  const int allowed[] = {200, 400, 401, 404, 405, 431};
  ASSERT_NE(std::find(std::begin(allowed), std::end(allowed), reply.status), std::end(allowed))
      << reply.status;
  if (reply.status != 200) return;
  const int bw = reply.command.bandwidth_kbps;
  const int q = reply.command.quality;
  ASSERT_TRUE(bw == -1 || (bw >= kMinBandwidth_kbps && bw <= kMaxBandwidth_kbps)) << bw;
  ASSERT_TRUE(q == -1 || (q >= kMinQuality && q <= kMaxQuality)) << q;
  if (key == nullptr) return;
  const std::string* auth = r.header("Authorization");
  ASSERT_NE(auth, nullptr);
  // The scheme with its blank takes six characters, so a seventh is needed for any credential at
  // all.
  ASSERT_GT(auth->size(), 6u);
  // The credential is taken apart again here without the parser's own functions, so a mistake in
  // those cannot hide itself. The sixth character must be a blank: a tab right after the scheme
  // name must not lead to a 200.
  std::string scheme = auth->substr(0, 6);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(scheme, "basic ");
  std::string presented = auth->substr(6);
  while (!presented.empty() && (presented.front() == ' ' || presented.front() == '\t'))
    presented.erase(0, 1);
  while (!presented.empty() && (presented.back() == ' ' || presented.back() == '\t'))
    presented.pop_back();
  ASSERT_EQ(presented, *key);
}

// Parses `text` from a heap block of exactly its size (a read past it is caught by the
// address sanitizer build), then answers it.
void parseAndAnswer(const std::string& text, size_t maxBytes, const std::string* key) {
  std::vector<char> block(text.begin(), text.end());
  HttpRequest r;
  // An empty text is passed as a null pointer with length 0, so the parser must not touch the
  // pointer before looking at the length.
  const HttpParseResult result =
      parseHttpRequest(block.empty() ? nullptr : block.data(), block.size(), maxBytes, &r);
  expectSoundParse(result, r, block.size(), maxBytes);
  // The handler and the check get the same key. With a null key only the status and the setting
  // ranges are checked.
  expectSoundReply(handleCameraRequest(result, r, key), r, key);
}

// Random bytes, mostly from the characters that steer the parser, at lengths around the
// limit as well as short ones.
TEST(HttpFuzz, RandomBytesEndInAnAnswer) {
  linkmodel::Rng rng(20261222);  // fixed seed: a failure replays
  const std::string key = "dXNlcjpwdw==";
  const char steer[] = "GET /?&=%+:\r\n\t aB0123456789zZ";
  for (int iter = 0; iter < 20000; ++iter) {
    // About one text in 16 may reach up to 99 bytes past the request limit; the others stay below
    // 200 bytes, which keeps 20000 rounds quick.
    const size_t length = rng() % 16 == 0 ? rng() % (kMaxHttpRequestBytes + 100) : rng() % 200;
    std::string text(length, '\0');
    // Chosen once for the whole text: about a quarter consist of arbitrary bytes, the others only
    // of the steering characters, which get deeper into the parser.
    const bool anyByte = rng() % 4 == 0;
    for (char& c : text) {
      // One less than the array size leaves out the terminating zero.
      c = anyByte ? static_cast<char>(rng()) : steer[rng() % (sizeof(steer) - 1)];
    }
    // A third of the rounds use a limit between 1 and 256, so short texts run into it as well. The
    // added 1 keeps the limit from being zero.
    const size_t maxBytes = rng() % 3 == 0 ? 1 + rng() % 256 : kMaxHttpRequestBytes;
    parseAndAnswer(text, maxBytes, rng() % 2 ? &key : nullptr);
    // A fatal assertion inside a helper returns only from that helper, so the loop has to ask for
    // failures itself or it would go on.
    if (HasFatalFailure()) {
      ADD_FAILURE() << "iteration " << iter;
      return;
    }
  }
}

// One of the ways a request head gets bent: truncation, an over-long line, a lost CR or LF, a
// changed byte, an extra credential, an extra query piece or a cut.
void mutateOnce(std::string& text, linkmodel::Rng& rng, const std::vector<std::string>& credentials,
                const std::vector<std::string>& pieces) {
  // The position may equal the text length, which is valid for resizing and inserting. The cases
  // that change or erase a byte test for it first, since there is no byte at that place.
  const size_t at = rng() % (text.size() + 1);
  switch (rng() % 7) {
    case 0:
      text.resize(at);  // truncation
      break;
    case 1:
      text.insert(at, std::string(rng() % 9000, 'a'));  // over-long line
      break;
    case 2: {
      const size_t crlf = text.find("\r\n", at);
      // Offset 0 removes the CR and offset 1 the LF. Without a line end after the chosen position
      // the text stays as it is.
      if (crlf != std::string::npos) text.erase(crlf + (rng() % 2), 1);  // lost CR or LF
      break;
    }
    case 3:
      if (at < text.size()) text[at] = static_cast<char>(rng());
      break;
    case 4:
      // The position need not be the start of a line. When it is one ahead of the existing field,
      // this credential becomes the first and decides the answer; elsewhere it splits a line in
      // two.
      text.insert(at, "Authorization: Basic " + credentials[rng() % credentials.size()] + "\r\n");
      break;
    case 5:
      text.insert(at, pieces[rng() % pieces.size()]);
      break;
    case 6:
      // Removes between nothing and everything from the position to the end.
      if (at < text.size()) text.erase(at, rng() % (text.size() - at + 1));
      break;
  }
}

// The head delivered in random pieces, as the server re-parses its buffer after every read: each
// prefix is incomplete until the whole is there, which parses to the same request.
void expectSameInPieces(const std::string& text, const HttpRequest& whole, linkmodel::Rng& rng) {
  // The caller must pass a text that parses completely within the full request limit, as the
  // loop's end depends on it.
  size_t length = 0;
  for (;;) {
    // Each round adds 1 to 64 bytes and parses again from the first byte with a new request, so
    // nothing is carried over between rounds.
    length += 1 + rng() % 64;
    if (length > text.size()) length = text.size();
    std::vector<char> block(text.begin(), text.begin() + static_cast<long>(length));
    HttpRequest r;
    const HttpParseResult result =
        parseHttpRequest(block.data(), block.size(), kMaxHttpRequestBytes, &r);
    if (result == HttpParseResult::kIncomplete) {
      // Fails if the full text is still incomplete, and so also keeps the loop from running
      // forever.
      ASSERT_LT(length, text.size());
      continue;
    }
    // This may happen before the last byte is delivered, because a mutation can end the head early
    // and leave the rest as body. The request must be the same even then.
    ASSERT_EQ(result, HttpParseResult::kComplete);
    ASSERT_EQ(r.method, whole.method);
    ASSERT_EQ(r.target, whole.target);
    ASSERT_EQ(r.headers, whole.headers);
    break;
  }
}

// Valid requests cut, stretched and bent in the ways clients and attackers do: truncation,
// over-long lines, lost CR or LF, odd percent escapes, huge and signed numbers, repeated keys
// and credentials that are nearly right. Each is also delivered in random pieces, as the
// server re-parses its buffer after every read: no prefix of a complete head may be anything
// but incomplete, and the whole must parse to the same request.
TEST(HttpFuzz, MutatedRequestsNeverAcceptAWrongCredential) {
  linkmodel::Rng rng(20261223);  // fixed seed: a failure replays
  const std::string key = "dXNlcjpwdw==";
  // The first entry is the right credential. The others differ by one character, by letter case,
  // by length, by a blank or tab inside, or by an escape that must not be decoded in a header.
  const std::vector<std::string> credentials = {
      key,        "dXNlcjpwdw=",         key + "=",        "eXNlcjpwdw==",  "DXNLCJPWDW==", "",
      key + " x", std::string(300, 'A'), "dXNl\tcjpwdw==", "%64XNlcjpwdw=="};
  const std::vector<std::string> pieces = {"nr_h264_bandwidth=",
                                           "nr_h264_quality=",
                                           "768",
                                           "0",
                                           "-1",
                                           "100000",
                                           "100001",
                                           "99999999999999999999",
                                           "000000000007",
                                           "-000000000000",
                                           "%",
                                           "%3",
                                           "%zz",
                                           "%00",
                                           "%37",
                                           "+",
                                           "&",
                                           "&&",
                                           "=",
                                           "nr_h264_bandwidth=512&nr_h264_bandwidth=",
                                           "%26",
                                           "%3D"};
  for (int iter = 0; iter < 5000; ++iter) {
    std::string query;
    // Joins up to seven pieces without separators, so keys, numbers and cut escapes run together.
    // For instance, a key followed by 768 and 0 asks for 7680.
    for (int n = static_cast<int>(rng() % 8); n > 0; --n) query += pieces[rng() % pieces.size()];
    std::string text = "GET /cgi-bin/set_h264?" + query + " HTTP/1.0\r\nHost: 10.0.0.2\r\n";
    // A quarter of the requests get an extra field ahead of the usual one. The first field is the
    // one that counts, so a right credential in the second must not help.
    if (rng() % 4 == 0) {
      text += "Authorization: Basic " + credentials[rng() % credentials.size()] + "\r\n";
    }
    const char* schemes[] = {"Basic ", "basic ", "BASIC  ", "Basic", "Digest ", "Basic\t"};
    text += std::string("Authorization: ") + schemes[rng() % 6] +
            credentials[rng() % credentials.size()] + "\r\n\r\n";
    // Between zero and three changes. Requests left unchanged keep well-formed heads in the mix,
    // so accepted answers are tested too.
    for (int m = static_cast<int>(rng() % 4); m > 0; --m) {
      mutateOnce(text, rng, credentials, pieces);
    }
    SCOPED_TRACE(testing::Message() << "iteration " << iter);
    parseAndAnswer(text, kMaxHttpRequestBytes, &key);
    if (HasFatalFailure()) return;

    HttpRequest whole;
    const HttpParseResult wholeResult =
        parseHttpRequest(text.data(), text.size(), kMaxHttpRequestBytes, &whole);
    // Only a complete head makes a promise about its prefixes. Bent heads that are bad, too large
    // or still unfinished have been checked above already.
    if (wholeResult != HttpParseResult::kComplete) continue;
    expectSameInPieces(text, whole, rng);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
}  // namespace tools
