#!/usr/bin/python3
"""Per-packet record of what reaches the viewer ports, for bench/compare/run.py.

Runs inside the receiver's namespace next to stream_sink and watches the loopback device
passively (a packet socket), so stream_sink keeps the ports and its own figures, while this
keeps one line per media packet: stream_sink's per-second rows cannot give a percentile over a
whole phase, nor tell whether every packet of a frame arrived.

  recorder.py OUT.csv PORT...

Columns: port,seq,marker,send_us,frame,index,count,flags,arrival_ns,bytes
(send_us, frame, index, count and flags are the camera emulator's stamp at the start of the RTP
payload; arrival_ns is the kernel's receive time on the loopback device; bytes is the RTP packet).
Packets without a stamp are left out. Stops on SIGTERM or SIGINT.
"""
import signal
import socket
import struct
import sys

ETH_P_IP = 0x0800
ETH_HEADER = 14
SO_TIMESTAMPNS = 35
SO_RCVBUFFORCE = 33
SOL_PACKET = 263
PACKET_VNET_HDR = 15
VNET_HDR = struct.Struct("=BBHHHH")  # flags, gso_type, hdr_len, gso_size, csum_start, csum_offset
RTP_HEADER = 12
NAL_HEADER = 1
STAMP = struct.Struct(">4sQIHHBB2s")  # magic, send time, frame, index, count, flags, 0, check
MAGIC = b"MS1~"

stopping = False


def stop(signum, frame):
    global stopping
    stopping = True


def fletcher16(data):
    a = b = 0
    for x in data:
        a = (a + x) % 255
        b = (b + a) % 255
    return b << 8 | a


def stamp_of(rtp):
    """The stamp fields, or None for a packet that carries none (wrong magic or check)."""
    if len(rtp) < RTP_HEADER + STAMP.size or rtp[0] >> 6 != 2 or rtp[0] & 0x1F:
        return None  # not version 2, or CSRCs/extension/padding, which the synthetic camera never sets
    # The stamp follows a one-byte H.264 NAL unit header (so that a sender finds key frames), or
    # starts the payload (cameras of before that header).
    for at in (RTP_HEADER + NAL_HEADER, RTP_HEADER):
        if len(rtp) < at + STAMP.size:
            continue
        magic, send_us, frame, index, count, flags, _, check = STAMP.unpack_from(rtp, at)
        body = rtp[at:at + 22]
        if magic == MAGIC and int.from_bytes(check, "big") == fletcher16(body):
            return send_us, frame, index, count, flags
    return None


def record(out, port, rtp, arrival):
    st = stamp_of(rtp)
    if st is None:
        return
    seq = int.from_bytes(rtp[2:4], "big")
    marker = rtp[1] >> 7
    out.write(f"{port},{seq},{marker},{st[0]},{st[1]},{st[2]},{st[3]},{st[4]},"
              f"{arrival},{len(rtp)}\n")


def main():
    out_path, ports = sys.argv[1], {int(p) for p in sys.argv[2:]}
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    s = socket.socket(socket.AF_PACKET, socket.SOCK_RAW, socket.htons(ETH_P_IP))
    # A sender that batches with UDP segmentation offload hands the loopback device one datagram
    # of many segments; the header in front of each packet gives the segment size to split by
    # (only on a raw socket: the loopback device's empty Ethernet header follows it).
    s.setsockopt(SOL_PACKET, PACKET_VNET_HDR, 1)
    s.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 16 << 20)
    s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
    s.bind(("lo", ETH_P_IP))
    s.settimeout(0.2)
    with open(out_path, "w") as out:
        out.write("port,seq,marker,send_us,frame,index,count,flags,arrival_ns,bytes\n")
        while not stopping:
            try:
                packet, anc, _, addr = s.recvmsg(1 << 16, 64)
            except socket.timeout:
                continue
            except InterruptedError:
                continue
            gso_size = VNET_HDR.unpack_from(packet)[3] if len(packet) >= VNET_HDR.size else 0
            ip = packet[VNET_HDR.size + ETH_HEADER:]
            # A loopback packet passes twice: once outgoing, once as received by this host.
            if addr[2] != socket.PACKET_HOST or len(ip) < 20 or ip[9] != 17:
                continue
            ihl = (ip[0] & 0x0F) * 4
            port = int.from_bytes(ip[ihl + 2:ihl + 4], "big")
            if port not in ports:
                continue
            payload = ip[ihl + 8:]
            step = gso_size if 0 < gso_size < len(payload) else len(payload)
            arrival = 0
            for level, kind, data in anc:
                if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                    sec, nsec = struct.unpack("qq", data[:16])
                    arrival = sec * 1_000_000_000 + nsec
            for at in range(0, len(payload), step):
                record(out, port, payload[at:at + step], arrival)
    return 0


if __name__ == "__main__":
    sys.exit(main())
