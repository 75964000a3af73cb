// The sender's UDP sockets: one per camera for its RTP, and one to the receiver that carries the
// media and the in-band packets out and the feedback in, with the -ect type-of-service byte.
#pragma once

#include <netinet/in.h>

#include <string>

#include "sender/options.h"

struct SenderSockets {
  int camera[kMaxSources] = {};  // camera i's RTP arrives here (cfg.in_port[i])
  int uplink = -1;               // bound to cfg.out_port, for the feedback
  sockaddr_in receiver{};        // where the media goes
};

// Creates and binds the sockets for cfg's cameras and for the receiver at receiverIp, and says
// on standard error where it listens and whether the type-of-service byte took. False after the
// message of the first socket that cannot be created or bound.
bool openSenderSockets(const SenderConfig& cfg, const in_addr& receiverIp, SenderSockets& out);

// The line after a failed bind, which the failure's own message leaves out: the port, and which
// other word of the command line names it too (a camera port given twice, or equal to
// out_port). camera is the camera whose socket it was (from 0), or -1 for the receiver's.
std::string bindFailureNote(const SenderConfig& cfg, int camera);

// Wakes the receives blocked on the sockets (on a datagram socket this works although it
// reports "not connected"), so that their threads see a stop and end.
void shutdownSenderSockets(const SenderSockets& sockets, int nCameras);
void closeSenderSockets(const SenderSockets& sockets, int nCameras);
