/*
 * Prepares bookmark files for a copy to load, then floods that copy with forged control messages
 * over loopback and measures the effect. The contact writers share one record builder, and the two
 * listing counters recognise the genuine contacts by their name prefix. OpenFlood opens its
 * sockets in the constructor and sends from its own thread, sharing just two atomics with the
 * caller while it runs. EntryWriteCounter watches the bookmark folders through inotify, so these
 * have to exist before it is constructed.
 */
#include "tests/support/open_flood.h"

#include <arpa/inet.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tests/support/harness.h"
#include "transport/bytes.h"

namespace {

namespace fs = std::filesystem;
constexpr uint16_t kRoutingPort = 56768;

std::string BookmarkFolder(const std::string& dataHome, const char* folder) {
    return dataHome + "/Tessaly/Tessaly Bookmarks/" + folder;
}

// A version-4 bookmark record, field by field: no user ID (stored scrambled), the screening bytes
// (chosen action high, in force low), the address (network order), the three times.
void WriteRecord(const std::string& folder, const char* name, uint32_t ip, const uint8_t screening[3], uint32_t lastContact,
                 uint32_t total) {
    std::vector<uint8_t> r(156, 0);
    r[0] = 4;
    r[1] = 1;
    r[2] = 0x01;
    const uint8_t zeroId[8] = {0x5A, 0x3C, 0x96, 0xE1, 0xC3, 0xA5, 0x69, 0x1E};
    std::memcpy(&r[4], zeroId, 8);
    std::memcpy(&r[148], zeroId, 8);
    std::memcpy(&r[12], screening, 3);
    // At most 20 bytes of the name are stored; a shorter one is followed by the zeros already
    // there.
    std::memcpy(&r[16], name, std::min<size_t>(std::strlen(name), 20));
    std::memcpy(&r[132], &ip, 4);
    av_Put32(&r[136], lastContact);
    // The start of the call: a last contact of 900000000 with a total of 60 gives 899999940.
    // Without a call it stays 0.
    av_Put32(&r[140], total ? lastContact - total : 0);
    av_Put32(&r[144], total);
    fs::create_directories(folder);
    std::ofstream(folder + "/" + name + ".TYB", std::ios::binary)
        .write(reinterpret_cast<const char*>(r.data()), static_cast<std::streamsize>(r.size()));
}

}  // namespace

void Flood_WriteGenuineContacts(const std::string& dataHome, int count) {
    const std::string folder = BookmarkFolder(dataHome, "Autolog");
    const uint8_t screening[3] = {0x00, 0x11, 0x22};
    for (int i = 0; i < count; i++) {
        // An address of its own, a call of 60 seconds.
        char name[21];
        std::snprintf(name, sizeof name, "Genuine%03d", i);
        const uint8_t ip[4] = {10, 1, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i + 1)};
        uint32_t addr;
        std::memcpy(&addr, ip, 4);
        WriteRecord(folder, name, addr, screening, 900000000u + static_cast<uint32_t>(i), 60);
    }
}

void Flood_WriteBookmark(const std::string& dataHome, const char* folder, const char* name, const char* ip, uint8_t action) {
    // The action goes into both halves of the byte, chosen and in force: 3 gives 0x33.
    const uint8_t both = static_cast<uint8_t>(action << 4 | action);
    const uint8_t screening[3] = {both, both, both};
    WriteRecord(BookmarkFolder(dataHome, folder), name, Test_IP(ip), screening, 900000000u, 0);
}

int Flood_GenuineKept(const std::vector<std::string>& lines) {
    int n = 0;
    for (const std::string& l : lines)
        if (l.rfind("bookmark Autolog Genuine", 0) == 0) n++;
    return n;
}

int Flood_GenuineArchived(const std::vector<std::string>& lines) {
    int n = 0;
    for (const std::string& l : lines)
        if (l.rfind("archived Genuine", 0) == 0) n++;
    return n;
}

EntryWriteCounter::EntryWriteCounter(const std::string& dataHome) {
    // Non-blocking, so that Count returns once the queue is empty instead of waiting for the next
    // write.
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return;
    for (const char* f : {"Incoming", "Outgoing", "Blacklist", "Saved", "Autolog"}) {
        const std::string folder = dataHome + "/Tessaly/Tessaly Bookmarks/" + f;
        // IN_CLOSE_WRITE reports a file written in place, IN_MOVED_TO one renamed into the folder.
        // An entry written under a dot name and then renamed thus counts once, by the rename.
        inotify_add_watch(fd_, folder.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
    }
}

EntryWriteCounter::~EntryWriteCounter() {
    if (fd_ >= 0) close(fd_);
}

// Adds the queued events to a running total, so each call answers the count since construction,
// not since the last call. Without an inotify descriptor it stays 0.
int EntryWriteCounter::Count() {
    alignas(inotify_event) char buf[65536];
    for (;;) {
        const ssize_t n = fd_ >= 0 ? read(fd_, buf, sizeof buf) : -1;
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            if (e->len && e->name[0] != '.') count_++;
            // Events vary in size: len is the space the name takes, padding included, so the next
            // event starts right behind it.
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    return count_;
}

OpenFlood::OpenFlood(const char* to, int addresses, int perSecond, double seconds, uint16_t thenType) {
    for (int i = 1; i <= addresses; i++) {
        char ip[32];
        std::snprintf(ip, sizeof ip, "127.0.%d.%d", 1 + (i - 1) / 250, 1 + (i - 1) % 250);
        const uint32_t from = Test_IP(ip);
        const int fd = Test_RawSocket(from, htons(kRoutingPort));
        // An address whose socket cannot be opened is left out of both lists, which keeps their
        // indexes matching.
        if (fd < 0) continue;
        sockets_.push_back(fd);
        from_.push_back(from);
    }
    // Started last, because Run reads both lists without a lock.
    thread_ = std::thread(&OpenFlood::Run, this, Test_IP(to), perSecond, seconds, thenType);
}

OpenFlood::~OpenFlood() {
    // The thread has to end before its sockets close. This waits out whatever remains of the
    // flood's time.
    Join();
    for (int fd : sockets_) close(fd);
}

void OpenFlood::Join() {
    if (thread_.joinable()) thread_.join();
}

void OpenFlood::Run(uint32_t to, int perSecond, double seconds, uint16_t thenType) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    const auto end = start + std::chrono::microseconds(static_cast<int64_t>(seconds * 1e6));
    // At 200 a second the step is 5000 microseconds. A rate of 0 avoids the division here and
    // skips the loop below.
    const auto step = std::chrono::microseconds(perSecond > 0 ? 1000000 / perSecond : 1000000);
    auto next = start;
    uint32_t n = 0;
    while (perSecond > 0 && !sockets_.empty() && Clock::now() < end) {
        const size_t k = n % sockets_.size();
        // The sockets take turns, while n gives each Open a new user ID even when an address comes
        // round again.
        Test_RawSend(sockets_[k], Test_ControlMessage(from_[k], 1, 0x30000u + n), to, htons(kRoutingPort));
        if (thenType) Test_RawSend(sockets_[k], Test_ControlMessage(from_[k], thenType), to, htons(kRoutingPort));
        // The answers (OpenAck) are not read: drain them so the sockets keep sending.
        uint8_t buf[1500];
        while (recv(sockets_[k], buf, sizeof buf, MSG_DONTWAIT) > 0) {
        }
        sent_++;
        n++;
        next += step;
        // Waits for a time counted from the start, so a late round is caught up rather than
        // slowing the whole flood.
        std::this_thread::sleep_until(next);
    }
    running_ = false;
}

std::vector<uint8_t> Test_ControlMessage(uint32_t from, uint16_t type, uint32_t userId) {
    std::vector<uint8_t> m(20, 0);
    if (userId) {
        // The block is 52 bytes, and the 48 written into it is what follows its first four. It
        // goes in before the header is filled, as the header holds the total size.
        std::vector<uint8_t> option(52, 0);
        option[0] = 2;
        av_Put16(option.data() + 2, 48);
        std::memcpy(option.data() + 4, "Stranger", 8);
        av_Put32(option.data() + 24, userId);
        std::memcpy(option.data() + 32, &from, 4);
        m.insert(m.end(), option.begin(), option.end());
    }
    // The low bits hold the size in 4-byte words: 5 for the bare 20 bytes, 18 for the 72 with a
    // user block. The size in bytes follows at offset 10.
    av_Put16(m.data(), static_cast<uint16_t>(10 << 9 | m.size() / 4));
    av_Put16(m.data() + 2, 5001);
    std::memcpy(m.data() + 4, &from, 4);
    av_Put16(m.data() + 8, 1);
    av_Put16(m.data() + 10, static_cast<uint16_t>(m.size()));
    std::memcpy(m.data() + 12, &from, 4);
    av_Put16(m.data() + 16, kRoutingPort);
    av_Put16(m.data() + 18, type);
    return m;
}
