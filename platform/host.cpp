/*
 * Wraps the resolver, the interface list and the byte-order conversions of the sockets API in
 * plain functions on IPv4 values. Addresses pass between the look-up, text and listing functions
 * in network order, and no state is kept between calls.
 */
#include "platform/host.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <unistd.h>
#include <vector>

bool plat_Host_Name(char* buf, int size) {
    if (!buf || size <= 0) return false;
    if (gethostname(buf, size) != 0) return false;
    // POSIX leaves open whether a truncated name is terminated, so the last byte is set here.
    buf[size - 1] = 0;
    return true;
}

uint32_t plat_Host_Lookup(const char* name) {
    if (!name || !*name) return 0;
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) return 0;
    uint32_t ip = 0;
    for (addrinfo* a = res; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addrlen >= sizeof(sockaddr_in)) {
            ip = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(res);
    return ip;
}

uint32_t plat_Net_DottedToAddress(const char* text) {
    if (!text) return 0xFFFFFFFFu;
    // inet_addr also takes short forms: "127.1" gives 127.0.0.1.
    return inet_addr(text);
}

void plat_Net_AddressToDotted(uint32_t ip, char* buf, int size) {
    if (!buf || size <= 0) return;
    // Network order puts the first number in the lowest byte of memory, so this works on either
    // endianness.
    const unsigned char* b = reinterpret_cast<const unsigned char*>(&ip);
    std::snprintf(buf, size, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
}

int plat_Host_LocalAddresses(uint32_t* out, int max) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    std::vector<uint32_t> found;
    // An interface without an address has a null ifa_addr. Loopback addresses are kept.
    for (ifaddrs* a = list; a; a = a->ifa_next)
        if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET)
            found.push_back(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
    freeifaddrs(list);
    std::sort(found.begin(), found.end(), [](uint32_t x, uint32_t y) { return ntohl(x) < ntohl(y); });
    found.erase(std::unique(found.begin(), found.end()), found.end());
    int n = 0;
    for (uint32_t ip : found) {
        if (n >= max) break;
        out[n++] = ip;
    }
    return n;
}

uint32_t plat_Net_HostToNet32(uint32_t v) { return htonl(v); }
uint16_t plat_Net_HostToNet16(uint16_t v) { return htons(v); }
uint32_t plat_Net_NetToHost32(uint32_t v) { return ntohl(v); }
uint16_t plat_Net_NetToHost16(uint16_t v) { return ntohs(v); }

void plat_Process_Exit(int code) { std::exit(code); }
