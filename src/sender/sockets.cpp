#include "sender/sockets.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

constexpr int kSendBufferBytes = 1000000;
// A camera sends each frame as one burst of packets, a key frame at 8 Mbit/s is over 100 of
// them; the default receive buffer of a socket overflows on such a burst before the receive
// thread has taken the packets out.
constexpr int kCameraReceiveBufferBytes = 1000000;

void printSystemError(const char* message) {
  std::fprintf(stderr, "%s: %s\n", message, std::strerror(errno));
}

sockaddr_in anyAddressOnPort(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// Camera i's socket (counted from 1 in the messages).
bool openCameraSocket(const SenderConfig& cfg, int i, int& fd) {
  const sockaddr_in address = anyAddressOnPort(cfg.in_port[i]);
  char message[100];
  if ((fd = socket(AF_INET, SOCK_DGRAM, 0)) < 0) {
    std::snprintf(message, sizeof message, "cannot create socket for incoming RTP media %d", i + 1);
    printSystemError(message);
    return false;
  }
  // Beyond the system's limit where the process may (as root); a failure is ignored.
  int receiveBuffer = kCameraReceiveBufferBytes;
  if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &receiveBuffer, sizeof receiveBuffer) != 0) {
    (void)setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0) {
    std::snprintf(message, sizeof message, "bind incoming_rtp_addr %d failed", i + 1);
    printSystemError(message);
    std::fprintf(stderr, "%s\n", bindFailureNote(cfg, i).c_str());
    return false;
  }
  std::fprintf(stderr, "Listen on port %d to receive RTP media %d\n", cfg.in_port[i], i + 1);
  return true;
}

// The type-of-service byte is the -ect value itself: its two low bits are the ECN field (1 = 01,
// 2 = 10, 0 = not ECN-capable), the six DSCP bits stay 0. Read back to say whether it took.
void setTypeOfService(int fd, int ect) {
  int tos = ect;
  if (setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos) < 0) {
    std::fprintf(stderr, "Not possible to set ECN bits\n");
  }
  int tosRead = -1;
  socklen_t tosLength = sizeof tosRead;
  getsockopt(fd, IPPROTO_IP, IP_TOS, &tosRead, &tosLength);
  if (tosRead == ect) {
    std::fprintf(stderr, "ECN set successfully\n");
  } else {
    std::fprintf(stderr, "ECN bits _not_ set successfully ? %d %d\n", ect, tosRead);
  }
}

bool openUplinkSocket(const SenderConfig& cfg, const in_addr& receiverIp, SenderSockets& out) {
  out.receiver = sockaddr_in{};
  out.receiver.sin_family = AF_INET;
  out.receiver.sin_addr = receiverIp;
  out.receiver.sin_port = htons(static_cast<uint16_t>(cfg.out_port));

  if ((out.uplink = socket(AF_INET, SOCK_DGRAM, 0)) < 0) {
    printSystemError("cannot create socket for outgoing RTP media");
    return false;
  }
  int sendBuffer = kSendBufferBytes;
  (void)setsockopt(out.uplink, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
  setTypeOfService(out.uplink, cfg.ect);

  // The feedback comes back to the port the media leaves from.
  const sockaddr_in feedback = anyAddressOnPort(cfg.out_port);
  if (bind(out.uplink, reinterpret_cast<const sockaddr*>(&feedback), sizeof feedback) < 0) {
    printSystemError("bind outgoing_rtp_addr failed");
    std::fprintf(stderr, "%s\n", bindFailureNote(cfg, -1).c_str());
    return false;
  }
  std::fprintf(stderr, "Listen on port %d to receive RTCP from encoder \n", cfg.out_port);
  return true;
}

}  // namespace

std::string bindFailureNote(const SenderConfig& cfg, int camera) {
  const int port = camera < 0 ? cfg.out_port : cfg.in_port[camera];
  std::string note = "(UDP port " + std::to_string(port);
  // The sockets are bound in this order: the cameras', then the receiver's.
  for (int j = 0; j < cfg.nSources; j++) {
    if (j != camera && cfg.in_port[j] == port) {
      return note + ", which in_port_" + std::to_string(j + 1) + " names too)";
    }
  }
  if (camera >= 0 && cfg.out_port == port) return note + ", which out_port names too)";
  return note + ": another program may hold it)";
}

bool openSenderSockets(const SenderConfig& cfg, const in_addr& receiverIp, SenderSockets& out) {
  for (int i = 0; i < cfg.nSources; i++) {
    if (!openCameraSocket(cfg, i, out.camera[i])) return false;
  }
  return openUplinkSocket(cfg, receiverIp, out);
}

void shutdownSenderSockets(const SenderSockets& sockets, int nCameras) {
  shutdown(sockets.uplink, SHUT_RDWR);
  for (int i = 0; i < nCameras; i++) shutdown(sockets.camera[i], SHUT_RDWR);
}

void closeSenderSockets(const SenderSockets& sockets, int nCameras) {
  close(sockets.uplink);
  for (int i = 0; i < nCameras; i++) close(sockets.camera[i]);
}
