// A small disk of a test's own: a tmpfs that fills up after a few pages, for faults that only a
// full disk shows. Mounting needs a mount namespace, so such a test runs twice: the outer run starts
// the test program again for this one test under unshare, and checks that it passed; the inner run,
// in a namespace that nobody else sees, mounts the tmpfs and does the work.
#pragma once
#include <cstddef>
#include <string>

// True in the inner run. In the outer run false, once the inner run's result has been checked (or
// the test marked skipped when no mount namespace can be made here).
bool Test_InOwnMountNamespace();

// A tmpfs of the given size mounted on folder while the object lives (inner run only).
class TestSmallDisk {
public:
    TestSmallDisk() = default;
    ~TestSmallDisk();
    TestSmallDisk(const TestSmallDisk&) = delete;
    TestSmallDisk& operator=(const TestSmallDisk&) = delete;
    // Answers "" when mounted, else why not.
    std::string Mount(const std::string& folder, size_t bytes);

private:
    std::string folder_;
};

// Writes into folder a file that takes all the space left on its disk; answers its path.
std::string Test_FillDisk(const std::string& folder);
