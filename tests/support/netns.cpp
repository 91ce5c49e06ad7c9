#include "tests/support/netns.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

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

const char* const kTable = "tessaly_test_loss";
}  // namespace

TestNamespace::TestNamespace() : name_("tessaly-test-" + std::to_string(getpid())) {}

TestNamespace::~TestNamespace() {
    if (lossy_) Run(Prefix() + "nft delete table inet " + kTable);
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
        made_ = true;
        if (!Run(Prefix() + "ip link set lo up")) return "cannot bring loopback up in " + name_;
    }
    if (!lossy) return "";
    // These kernels have no network emulator: nftables drops 5 in 100 datagrams at random as they
    // arrive, in this namespace only (dropped as they leave, the sender would see an error).
    const std::string nft = Prefix() + "nft ";
    if (!Run(nft + "add table inet " + kTable)) return "cannot add an nftables table (no permission?)";
    lossy_ = true;
    if (!Run(nft + "'add chain inet " + kTable + " in { type filter hook input priority 0 ; }'") ||
        !Run(nft + "add rule inet " + kTable + " in meta l4proto udp numgen random mod 100 '<' 5 drop"))
        return "cannot add the loss rule to nftables";
    return "";
}
