// A network namespace of a test's own, with loopback up, and nftables rules on what arrives in it:
// a share of the UDP datagrams dropped at random, or a port's rate capped. Rules and namespace are
// always deleted again. A test already running in a namespace of its own
// (tests/support/isolated.sh) uses that one.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

class TestNamespace {
public:
    TestNamespace();
    ~TestNamespace();
    TestNamespace(const TestNamespace&) = delete;
    TestNamespace& operator=(const TestNamespace&) = delete;
    // Answers "" when made, else why not (the caller skips with it). 'lossy' drops 5 in 100 of all
    // UDP datagrams; without it the namespace only keeps the peers apart from anything else on
    // this host's loopback.
    std::string Make(bool lossy = true);
    // The command that runs a program inside the namespace (none when the test's own is used).
    std::vector<std::string> Wrapper() const;

    // Rules on arriving UDP datagrams, after Make; each answers "" or why it could not be added.
    // Drops 'percent' in 100 at random (to 'port' only, when not 0).
    std::string DropShare(int percent, uint16_t port = 0);
    // The same, and counts the datagrams arriving for 'ip' on the port and those of them dropped
    // (CountedDrops), so that a test can weigh what went missing against what was really dropped.
    std::string DropShareCounted(int percent, uint16_t port, const std::string& ip);
    // Datagrams for the counted address so far: arrived (dropped ones included) and dropped.
    bool CountedDrops(long* arrived, long* dropped) const;
    // Drops what arrives for ip:port beyond 'kbytesPerSecond'.
    std::string CapRate(int kbytesPerSecond, const std::string& ip, uint16_t port);
    // The same for any nftables rate ("6 kbytes/second", "12/second"), and counts what arrives for
    // ip:port and what of it the cap drops (CountedDrops). The cap can be changed by Lift and
    // another call, which starts the counts again.
    std::string CapCounted(const std::string& rate, const std::string& ip, uint16_t port);
    // Deletes every rule again (the namespace stays); true when there were rules and they went.
    bool Lift();

private:
    std::string Prefix() const;  // runs a shell command inside the namespace
    std::string AddRule(const std::string& rule);
    std::string name_;
    bool made_ = false;
    bool ruled_ = false;
};
