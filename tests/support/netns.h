// A network namespace of a test's own, with loopback up and, when asked, lossy, delaying and
// reordering; always deleted again.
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
    // The command that runs a program inside the namespace.
    std::vector<std::string> Wrapper() const { return {"ip", "netns", "exec", name_}; }

private:
    std::string name_;
    bool made_ = false;
};
