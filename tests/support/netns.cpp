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
}  // namespace

TestNamespace::TestNamespace() : name_("tessaly-test-" + std::to_string(getpid())) {}

TestNamespace::~TestNamespace() {
    if (made_) Run("ip netns delete " + name_);
}

std::string TestNamespace::Make(bool lossy) {
    if (geteuid() != 0) return "not running as root: cannot make a network namespace";
    if (!Run("command -v ip") || (lossy && !Run("command -v tc"))) return "the ip and tc commands are missing";
    if (!Run("ip netns add " + name_)) return "cannot make the network namespace " + name_;
    made_ = true;
    if (!Run("ip netns exec " + name_ + " ip link set lo up")) return "cannot bring loopback up in " + name_;
    if (lossy && !Run("ip netns exec " + name_ + " tc qdisc add dev lo root netem loss 5% delay 10ms 5ms reorder 10%"))
        return "the network emulator (sch_netem) is missing: cannot add loss to loopback";
    return "";
}
