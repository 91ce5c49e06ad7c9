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
    bool testHold = false;
    bool writeWanted = false;
};

plat_Udp* plat_Udp_Open(uint32_t localIp, uint16_t localPort, plat_UdpHandlers handlers, void* owner) {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return nullptr;
    sockaddr_in a;
    std::memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = localIp;
    a.sin_port = localPort;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return nullptr;
    }
    auto* s = new plat_Udp;
    s->fd = fd;
    s->handlers = handlers;
    s->owner = owner;
    s->readN = new QSocketNotifier(fd, QSocketNotifier::Read);
    QObject::connect(s->readN, &QSocketNotifier::activated, [s] {
        if (s->handlers.onReadable) s->handlers.onReadable(s->owner);
    });
    s->writeN = new QSocketNotifier(fd, QSocketNotifier::Write);
    s->writeN->setEnabled(false);
    QObject::connect(s->writeN, &QSocketNotifier::activated, [s] {
        s->writeN->setEnabled(false);
        if (s->testHold) return;
        s->writeWanted = false;
        if (s->handlers.onWritable) s->handlers.onWritable(s->owner);
    });
    return s;
}

void plat_Udp_Close(plat_Udp* s) {
    if (!s) return;
    delete s->readN;
    delete s->writeN;
    if (s->fd >= 0) close(s->fd);
    delete s;
}

int plat_Udp_RecvFrom(plat_Udp* s, uint8_t* buf, int size, uint32_t* ip, uint16_t* port) {
    if (!s || s->fd < 0) return plat_UdpError;
    sockaddr_in from;
    socklen_t flen = sizeof from;
    // MSG_TRUNC answers the real length, so a datagram cut to the buffer is noticed.
    ssize_t n = recvfrom(s->fd, buf, size, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &flen);
    if (n < 0) {
        s->lastError = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? plat_UdpWouldBlock : plat_UdpError;
    }
    if (ip) *ip = from.sin_addr.s_addr;
    if (port) *port = from.sin_port;
    if (n > size) return plat_UdpTooBig;
    return static_cast<int>(n);
}

int plat_Udp_SendTo(plat_Udp* s, const uint8_t* data, int length, uint32_t ip, uint16_t port) {
    if (!s || s->fd < 0) return plat_UdpError;
    if (s->testHold) return plat_UdpWouldBlock;
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = ip;
    to.sin_port = port;
    ssize_t n = sendto(s->fd, data, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    if (n < 0) {
        s->lastError = errno;
        return (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS) ? plat_UdpWouldBlock : plat_UdpError;
    }
    return static_cast<int>(n);
}

void plat_Udp_EnableRead(plat_Udp* s, bool enabled) {
    if (s && s->readN) s->readN->setEnabled(enabled);
}

void plat_Udp_EnableWrite(plat_Udp* s, bool enabled) {
    if (!s || !s->writeN) return;
    s->writeWanted = enabled;
    s->writeN->setEnabled(enabled && !s->testHold);
}

void plat_Udp_TestHoldSends(plat_Udp* s, bool held) {
    if (!s) return;
    s->testHold = held;
    if (s->writeN) s->writeN->setEnabled(!held && s->writeWanted);
}

int plat_Udp_LastError(plat_Udp* s) { return s ? s->lastError : 0; }

uint16_t plat_Udp_LocalPort(plat_Udp* s) {
    if (!s) return 0;
    sockaddr_in a;
    socklen_t len = sizeof a;
    if (getsockname(s->fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
    return a.sin_port;
}
