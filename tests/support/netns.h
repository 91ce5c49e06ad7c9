// A network namespace of a test's own, with loopback up and, when asked, lossy (nftables drops 5%
// of the UDP datagrams); always deleted again. A test already running in a namespace of its own
// (tests/support/isolated.sh) uses that one.
#pragma once
#include <string>
#include <vector>

class TestNamespace {
public:
    TestNamespace();
    ~TestNamespace();
    TestNamespace(const TestNamespace&) = delete;
    TestNamespace& operator=(const TestNamespace&) = delete;
    // Answers "" when made, else why not (the caller skips with it). Without 'lossy' the
    // namespace only keeps the peers apart from anything else on this host's loopback.
    std::string Make(bool lossy = true);
    // The command that runs a program inside the namespace (none when the test's own is used).
    std::vector<std::string> Wrapper() const;

private:
    std::string Prefix() const;  // runs a shell command inside the namespace
    std::string name_;
    bool made_ = false;
    bool lossy_ = false;
};
