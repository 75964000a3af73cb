// The camera's web server: HTTP/1.0, one request per connection, several connections at once so
// that one slow or silent client never blocks the others. Every connection has a time limit and
// a bounded buffer; whatever a client sends, the server answers or closes, and goes on.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera_http.h"
#include "http_request.h"

namespace tools {

class HttpServer {
 public:
  static constexpr size_t kMaxConnections = 16;

  // Called for every request to the settings path, whatever its outcome.
  using CommandHandler = std::function<void(const CameraReply& reply, uint32_t peerAddr)>;

  HttpServer(const std::string* expectedCredential, uint64_t timeLimit_ns, CommandHandler handler)
      : expectedCredential_(expectedCredential), timeLimit_ns_(timeLimit_ns), handler_(handler) {}
  ~HttpServer();

  // Binds and listens on addr:port (addr in network byte order). Returns false with *error set.
  bool open(uint32_t addr, uint16_t port, std::string* error);

  // Serves for at most wait_ms (returns earlier when a signal arrives).
  void serveOnce(int wait_ms);

 private:
  struct Connection {
    int fd = -1;
    uint32_t peer = 0;
    uint64_t deadline_ns = 0;
    size_t length = 0;
    char buffer[kMaxHttpRequestBytes];
    std::string reply;
    size_t sent = 0;
    bool replying = false;
  };

  void accept();
  void onReadable(Connection& c);
  void startReply(Connection& c, int status);
  void onWritable(Connection& c);
  void closeConnection(Connection& c);

  const std::string* expectedCredential_;
  uint64_t timeLimit_ns_;
  CommandHandler handler_;
  int listenFd_ = -1;
  std::vector<std::unique_ptr<Connection>> connections_;
};

}  // namespace tools
