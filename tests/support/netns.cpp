/*
 * Builds a network namespace and its packet rules by running the ip and nft commands through the
 * shell. Make comes first and decides whether later commands carry the "ip netns exec" prefix or
 * run in the namespace the test already has. The rules share one table and chain, created with the
 * first rule, so deleting the table undoes them together. Two flags record what was created, and
 * the destructor goes by them.
 */
#include "tests/support/netns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
// Runs a shell command quietly; answers whether it succeeded.
bool Run(const std::string& command) {
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    return rc != -1 && WIFEXITED(rc) && WEXITSTATUS(rc) == 0;
}

// Already in a namespace of its own (tests/support/isolated.sh): nothing else shares its loopback.
bool Isolated() {
    const char* v = std::getenv("TESSALY_ISOLATED");
    return v && std::string(v) == "1";
}

const char* const kTable = "tessaly_test_rules";
}  // namespace

// The process id keeps the names of test programs running side by side apart.
TestNamespace::TestNamespace() : name_("tessaly-test-" + std::to_string(getpid())) {}

TestNamespace::~TestNamespace() {
    // The rules go first: in a namespace the test did not make, no namespace deletion would take
    // them along.
    Lift();
    if (made_) Run("ip netns delete " + name_);
}

std::string TestNamespace::Prefix() const { return made_ ? "ip netns exec " + name_ + " " : ""; }

std::vector<std::string> TestNamespace::Wrapper() const {
    if (!made_) return {};
    return {"ip", "netns", "exec", name_};
}

std::string TestNamespace::Make(bool lossy) {
    if (lossy && !Run("command -v nft")) return "the nft command is missing: cannot drop a share of the packets";
    if (!Isolated()) {
        if (geteuid() != 0) return "not running as root: cannot make a network namespace";
        if (!Run("command -v ip")) return "the ip command is missing";
        if (!Run("ip netns add " + name_)) return "cannot make the network namespace " + name_;
        // Set before loopback is tried, so the destructor deletes the namespace even if that step
        // fails.
        made_ = true;
        if (!Run(Prefix() + "ip link set lo up")) return "cannot bring loopback up in " + name_;
    }
    return lossy ? DropShare(5) : "";
}

// These kernels have no network emulator: nftables acts on datagrams as they arrive, in this
// namespace only (dropped as they leave, the sender would see an error).
std::string TestNamespace::AddRule(const std::string& rule) {
    if (!Run("command -v nft")) return "the nft command is missing";
    const std::string nft = Prefix() + "nft ";
    if (!ruled_) {
        // A table left by an earlier run that did not finish goes first.
        Run(nft + "delete table inet " + kTable);
        if (!Run(nft + "add table inet " + kTable)) return "cannot add an nftables table (no permission?)";
        // Set as soon as the table exists, so that Lift removes it even when adding the chain
        // fails.
        ruled_ = true;
        if (!Run(nft + "'add chain inet " + kTable + " in { type filter hook input priority 0 ; }'"))
            return "cannot add an nftables chain";
    }
    if (!Run(nft + "add rule inet " + kTable + " in " + rule)) return "nftables refused the rule: " + rule;
    return "";
}

std::string TestNamespace::DropShare(int percent, uint16_t port) {
    const std::string to = port ? "udp dport " + std::to_string(port) : "meta l4proto udp";
    // numgen yields 0 to 99, so 5 percent drops on 0 to 4. The quotes keep the shell from taking <
    // as a redirection.
    return AddRule(to + " numgen random mod 100 '<' " + std::to_string(percent) + " drop");
}

std::string TestNamespace::DropShareCounted(int percent, uint16_t port, const std::string& ip) {
    // The order matters. The first rule counts without a verdict, so datagrams pass on to the
    // second, whose counter stands after the random match and sees just those it drops. The third
    // drops the same share for other addresses without a counter, leaving two counters for
    // CountedDrops.
    const std::string to = "udp dport " + std::to_string(port), share = " numgen random mod 100 '<' " +
                                                                        std::to_string(percent);
    std::string why = AddRule("ip daddr " + ip + " " + to + " counter");
    if (why.empty()) why = AddRule("ip daddr " + ip + " " + to + share + " counter drop");
    if (why.empty()) why = AddRule("ip daddr != " + ip + " " + to + share + " drop");
    return why;
}

bool TestNamespace::CountedDrops(long* arrived, long* dropped) const {
    if (!ruled_) return false;
    FILE* f = popen((Prefix() + "nft list chain inet " + kTable + " in 2>/dev/null").c_str(), "r");
    if (!f) return false;
    std::vector<long> counts;  // in the order of the rules: all, then the dropped
    char line[512];
    // 16 is the length of the text searched for; atol stops after the number, so "counter packets
    // 120 bytes 9600" gives 120.
    while (std::fgets(line, sizeof line, f))
        if (const char* at = std::strstr(line, "counter packets ")) counts.push_back(std::atol(at + 16));
    pclose(f);
    // Rules without two counters, as from DropShare or CapRate alone, give false and leave the
    // outputs untouched.
    if (counts.size() < 2) return false;
    *arrived = counts[0];
    *dropped = counts[1];
    return true;
}

std::string TestNamespace::CapRate(int kbytesPerSecond, const std::string& ip, uint16_t port) {
    return AddRule("udp dport " + std::to_string(port) + " ip daddr " + ip + " limit rate over " +
                   std::to_string(kbytesPerSecond) + " kbytes/second drop");
}

std::string TestNamespace::CapCounted(const std::string& rate, const std::string& ip, uint16_t port) {
    const std::string to = "ip daddr " + ip + " udp dport " + std::to_string(port);
    std::string why = AddRule(to + " counter");
    // "limit rate over" matches what exceeds the rate, so this counter holds the drops while the
    // one before it holds all arrivals.
    if (why.empty()) why = AddRule(to + " limit rate over " + rate + " counter drop");
    return why;
}

bool TestNamespace::Lift() {
    if (!ruled_) return false;
    // Cleared first, so the next AddRule builds a fresh table, with counters at zero.
    ruled_ = false;
    return Run(Prefix() + "nft delete table inet " + kTable);
}
