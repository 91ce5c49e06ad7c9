/*
 * Sends and receives IPv4 datagrams in batches on a non-blocking socket, with Qt notifiers
 * reporting when it can be read or written. Open binds the socket, wires the message vectors and
 * connects the notifiers to the owner's handlers, which run in the event loop of the opening
 * thread. Receiving and sending fill the same vectors without a lock, so calls on one socket must
 * not overlap. Write readiness is reported once per request, so a caller asks again after each
 * send that would block. Addresses and ports stay in network order throughout.
 */
#include "platform/udp_socket.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

struct plat_Udp {
    int fd = -1;
    QSocketNotifier* readN = nullptr;
    QSocketNotifier* writeN = nullptr;
    plat_UdpHandlers handlers;
    void* owner = nullptr;
    int lastError = 0;
    // While set, sends answer would-block and the write notice is withheld.
    bool testHold = false;
    // Remembers a request for the write notice during a hold, so that releasing the hold can arm
    // the notifier.
    bool writeWanted = false;
    // The vectors of one batched call.
    mmsghdr msgs[plat_kUdpBatch];
    iovec iov[plat_kUdpBatch];
    sockaddr_in addr[plat_kUdpBatch];
};

plat_Udp* plat_Udp_Open(uint32_t localIp, uint16_t localPort, plat_UdpHandlers handlers, void* owner) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = localIp;
    // Port 0 lets the system choose a port, which plat_Udp_LocalPort then tells.
    a.sin_port = localPort;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return nullptr;
    }
    auto* s = new plat_Udp;
    s->fd = fd;
    // Each message of the vectors points at its own buffer slot and address for good; a call sets
    // only what differs.
    for (int i = 0; i < plat_kUdpBatch; i++) {
        s->msgs[i] = {};
        s->msgs[i].msg_hdr.msg_iov = &s->iov[i];
        s->msgs[i].msg_hdr.msg_iovlen = 1;
        s->msgs[i].msg_hdr.msg_name = &s->addr[i];
    }
    s->handlers = handlers;
    s->owner = owner;
    s->readN = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(s->readN, &QSocketNotifier::activated, [s] {
        if (s->handlers.onReadable) s->handlers.onReadable(s->owner);
    });
    s->writeN = new QSocketNotifier(fd, QSocketNotifier::Write);
    s->writeN->setEnabled(false);
    QObject::connect(s->writeN, &QSocketNotifier::activated, [s] {
        // A UDP socket is writable nearly all the time, so a notifier left on would fire again and
        // again.
        s->writeN->setEnabled(false);
        // Leaves writeWanted set, so the request outlives the hold.
        if (s->testHold) return;
        s->writeWanted = false;
        if (s->handlers.onWritable) s->handlers.onWritable(s->owner);
    });
    return s;
}

void plat_Udp_Close(plat_Udp* s) {
    if (!s) return;
    // The notifiers go first, as they must not watch a descriptor that is closed or already
    // reused.
    delete s->readN;
    delete s->writeN;
    if (s->fd >= 0) close(s->fd);
    delete s;
}

int plat_Udp_RecvMany(plat_Udp* s, plat_UdpIn* in, int count) {
    if (!s || s->fd < 0 || count <= 0) return plat_UdpError;
    if (count > plat_kUdpBatch) count = plat_kUdpBatch;
    for (int i = 0; i < count; i++) {
        s->iov[i] = {in[i].buf, static_cast<size_t>(in[i].size)};
        // The kernel overwrites this with the length of the sender's address, so it is set again
        // for each call.
        s->msgs[i].msg_hdr.msg_namelen = sizeof s->addr[i];
    }
    const int n = recvmmsg(s->fd, s->msgs, static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n < 0) {
        s->lastError = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? plat_UdpWouldBlock : plat_UdpError;
    }
    for (int i = 0; i < n; i++) {
        in[i].ip = s->addr[i].sin_addr.s_addr;
        in[i].port = s->addr[i].sin_port;
        // A datagram cut to the buffer is noticed, not handed on in part.
        const bool cut = (s->msgs[i].msg_hdr.msg_flags & MSG_TRUNC) != 0;
        // A cut datagram has already left the queue, so its content cannot be read again. An empty
        // datagram gives length 0.
        in[i].length = cut ? plat_UdpTooBig : static_cast<int>(s->msgs[i].msg_len);
    }
    return n;
}

int plat_Udp_SendMany(plat_Udp* s, const plat_UdpOut* out, int count) {
    if (!s || s->fd < 0 || count <= 0) return plat_UdpError;
    if (s->testHold) return plat_UdpWouldBlock;
    if (count > plat_kUdpBatch) count = plat_kUdpBatch;
    for (int i = 0; i < count; i++) {
        // The entry may still hold a sender from an earlier receive, so it is rebuilt in full.
        s->addr[i] = {};
        s->addr[i].sin_family = AF_INET;
        s->addr[i].sin_addr.s_addr = out[i].ip;
        s->addr[i].sin_port = out[i].port;
        s->iov[i] = {const_cast<uint8_t*>(out[i].data), static_cast<size_t>(out[i].length)};
        s->msgs[i].msg_hdr.msg_namelen = sizeof s->addr[i];
    }
    const int n = sendmmsg(s->fd, s->msgs, static_cast<unsigned>(count), 0);
    if (n < 0) {
        s->lastError = errno;
        // ENOBUFS, a full queue on the way out, passes with time and so counts as would-block.
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) ? plat_UdpWouldBlock : plat_UdpError;
    }
    // This can be less than the caller's count, through the batch limit or a failure after the
    // first datagram; the caller has to offer the rest again.
    return n;
}

void plat_Udp_SetBuffers(plat_Udp* s, int receive, int send, int* gotReceive, int* gotSend) {
    int r = 0, w = 0;
    if (s && s->fd >= 0) {
        setsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &receive, sizeof receive);
        setsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &send, sizeof send);
        socklen_t len = sizeof r;
        // Read back because Linux caps a request at a system limit and doubles it: 100000, if
        // within the limit, is reported as 200000.
        getsockopt(s->fd, SOL_SOCKET, SO_RCVBUF, &r, &len);
        len = sizeof w;
        getsockopt(s->fd, SOL_SOCKET, SO_SNDBUF, &w, &len);
    }
    if (gotReceive) *gotReceive = r;
    if (gotSend) *gotSend = w;
}

void plat_Udp_EnableRead(plat_Udp* s, bool enabled) {
    if (s && s->readN) s->readN->setEnabled(enabled);
}

void plat_Udp_EnableWrite(plat_Udp* s, bool enabled) {
    if (!s || !s->writeN) return;
    s->writeWanted = enabled;
    // During a hold only the wish is recorded; plat_Udp_TestHoldSends acts on it at release.
    s->writeN->setEnabled(enabled && !s->testHold);
}

void plat_Udp_TestHoldSends(plat_Udp* s, bool held) {
    if (!s) return;
    s->testHold = held;
    if (s->writeN) s->writeN->setEnabled(!held && s->writeWanted);
}

// Holds the errno of the last failed receive or send, would-block included; a later success does
// not clear it.
int plat_Udp_LastError(plat_Udp* s) { return s ? s->lastError : 0; }

uint16_t plat_Udp_LocalPort(plat_Udp* s) {
    if (!s) return 0;
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return a.sin_port;
}
