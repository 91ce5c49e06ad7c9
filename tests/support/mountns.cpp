/*
 * Reruns the current test in a child process under unshare, so that it can mount and fill a tmpfs
 * of its own. An environment variable tells the runs apart: the child finds it set and goes on,
 * the parent judges the child's exit status and gets false. A test asks for the namespace before
 * it mounts, and does none of its work on false.
 */
#include "tests/support/mountns.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

extern char** environ;

namespace {
constexpr const char* kInside = "TESSALY_OWN_MOUNTS";

// Runs argv (searched on PATH) with TESSALY_OWN_MOUNTS=1 added; answers its wait status, or -1.
int Spawn(std::vector<std::string> args) {
    // An inherited marker is left out, so the child sees one value. Both string lists are complete
    // before their data() pointers are taken, as growing them later could leave those dangling.
    std::vector<std::string> env;
    for (char** e = environ; *e; e++)
        if (std::strncmp(*e, kInside, std::strlen(kInside)) != 0) env.emplace_back(*e);
    env.push_back(std::string(kInside) + "=1");
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

// GTEST_SKIP returns from the function it stands in, which has to be void, so the bool function
// below needs this helper.
void Skip(const char* why) { GTEST_SKIP() << why; }

bool Exited0(int status) { return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0; }

std::vector<std::string> Unshare() {
    if (geteuid() == 0) return {"unshare", "--mount"};
    return {"unshare", "--map-root-user", "--mount"};
}
}  // namespace

bool Test_InOwnMountNamespace() {
    if (const char* v = std::getenv(kInside); v && std::string(v) == "1") return true;
    // Tries the same unshare on a trivial command first, so that a machine without namespaces
    // skips the test instead of failing it.
    std::vector<std::string> probe = Unshare();
    probe.insert(probe.end(), {"--", "true"});
    if (!Exited0(Spawn(probe))) {
        Skip("no mount namespace can be made here (unshare --mount failed)");
        return false;
    }
    const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
    char self[4096];
    // readlink writes no terminating zero; the byte held back leaves room for it.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
        ADD_FAILURE() << "cannot find the test program";
        return false;
    }
    self[n] = 0;
    std::vector<std::string> args = Unshare();
    args.insert(args.end(), {"--", self, std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    const int status = Spawn(args);
    EXPECT_TRUE(Exited0(status)) << "the run in a mount namespace of its own failed (its output is above)";
    return false;
}

TestSmallDisk::~TestSmallDisk() {
    // folder_ is set after a successful mount, so a failed one unmounts nothing. MNT_DETACH works
    // even while files there are open.
    if (!folder_.empty()) umount2(folder_.c_str(), MNT_DETACH);
}

std::string TestSmallDisk::Mount(const std::string& folder, size_t bytes) {
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0)
        return std::string("cannot mount a tmpfs: ") + std::strerror(errno);
    folder_ = folder;
    return "";
}

std::string Test_FillDisk(const std::string& folder) {
    const std::string path = folder + "/filler";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return path;
    char block[4096] = {};
    while (write(fd, block, sizeof block) > 0) {
    }
    // The last page may take a smaller piece.
    while (write(fd, block, 1) > 0) {
    }
    close(fd);
    return path;
}
