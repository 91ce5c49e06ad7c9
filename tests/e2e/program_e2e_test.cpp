// The windowed program as a user starts it: start-up and shutdown in order, one copy per user
// and settings, and no network.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"

namespace {

// One run of the program on the offscreen platform, its output (debug log included) in a file.
class Program {
public:
    Program(const std::string& config, const std::vector<std::string>& args = {}, const std::string& wrapper = "") {
        out_ = config + "/out-" + std::to_string(++count_) + ".txt";
        UseNullSound(config);
        pid_ = fork();
        if (pid_ == 0) {
            int fd = open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            setenv("XDG_CONFIG_HOME", config.c_str(), 1);
            setenv("XDG_RUNTIME_DIR", config.c_str(), 1);
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("TESSALY_LOG", "1", 1);
            setenv("TESSALY_UNATTENDED", "1", 1);
            std::string here = __FILE__;
            here = here.substr(0, here.rfind("/e2e/")) + "/support/lsan.supp";
            setenv("LSAN_OPTIONS", ("suppressions=" + here).c_str(), 1);
            std::vector<std::string> all;
            if (!wrapper.empty()) all = {"/bin/sh", "-c", wrapper + " \"$0\" \"$@\"", TESSALY_PROGRAM_PATH};
            else all = {TESSALY_PROGRAM_PATH};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    std::string Output() const {
        std::ifstream in(out_);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool WaitForLine(const std::string& line, int ms = 15000) {
        for (int i = 0; i < ms / 20; i++) {
            if (Output().find(line + "\n") != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
    // The exit code, or -1 when it does not end in time.
    int Wait(int ms = 15000) {
        for (int i = 0; i < ms / 20; i++) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    void Signal(int sig) { kill(pid_, sig); }
    // The lines that start with prefix, in order.
    std::vector<std::string> Lines(const std::string& prefix) const {
        std::vector<std::string> out;
        std::istringstream in(Output());
        for (std::string l; std::getline(in, l);)
            if (l.rfind(prefix, 0) == 0) out.push_back(l.substr(prefix.size()));
        return out;
    }

private:
    // These runs need no sound hardware, and the sound system's plug-ins keep allocations past
    // exit that the leak checker would charge to the program: sound goes to the null devices.
    static void UseNullSound(const std::string& config) {
        namespace fs = std::filesystem;
        const fs::path folder = fs::path(config) / "Kelmar";
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
        const fs::path conf = folder / "Tessaly.conf";
        if (fs::exists(conf)) return;
        std::ofstream(conf) << "[Audio]\nSoundInput=null\nSoundOutput=null\n";
        fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    static inline int count_ = 0;
    std::string out_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

std::string Setting(const std::string& file, const std::string& key) {
    std::ifstream in(file);
    for (std::string l; std::getline(in, l);)
        if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "";
}

// The network namespace of each test has loopback only; a second address on it is the one
// usable address the program finds and chooses.
void AddAddress() { ASSERT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true"), 0); }

TEST(Program, StartsAndShutsDownInOrderAndSavesItsWindows) {
    AddAddress();
    TestConfigHome home;
    Program p(home.Path());
    ASSERT_TRUE(p.WaitForLine("Tessaly: running")) << p.Output();
    p.Signal(SIGTERM);  // as the close box does
    ASSERT_EQ(p.Wait(), 0) << p.Output();
    const std::vector<std::string> expected = {
        "main frame", "video defaults", "settings", "participant pool", "network", "local address 127.0.0.2",
        "routing port", "media session",
        "connection control", "directory client", "video capture", "frame manager", "bookmark store",
        "directory browser", "tick", "recorder", "rooms", "chat link", "audio", "sounds", "running",
        "shutting down", "connections closed", "bookmark store closed", "audio stopped", "tick stopped",
        "routing port closed", "window positions saved", "closed"};
    EXPECT_EQ(p.Lines("Tessaly: "), expected) << p.Output();
    EXPECT_NE(Setting(home.SettingsFile(), "MainWinOriginTop"), "");
    EXPECT_NE(Setting(home.SettingsFile(), "MainWinOriginRight"), "");
    // The first run opens the directory and chat windows, and their states are saved.
    EXPECT_EQ(Setting(home.SettingsFile(), "FirstTime"), "1");
    EXPECT_EQ(Setting(home.SettingsFile(), "ChatOpen"), "1");
    EXPECT_EQ(Setting(home.SettingsFile(), "DBOpen"), "1");
}

TEST(Program, SecondCopyHandsItsFileToTheFirstAndEnds) {
    TestConfigHome home;
    Program first(home.Path());
    ASSERT_TRUE(first.WaitForLine("Tessaly: running")) << first.Output();
    Program second(home.Path(), {"/tmp/a recording.tyf"});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(second.WaitForLine("Tessaly: handed the command line to the running copy", 100)) << second.Output();
    EXPECT_TRUE(second.Lines("Tessaly: main frame").empty());
    EXPECT_TRUE(first.WaitForLine("Tessaly: command line handed over by another copy")) << first.Output();
    // Only the owner may hand anything over: the socket is the user's alone.
    const std::string socket = Setting(home.SettingsFile(), "ClassName");
    ASSERT_NE(socket, "");
    EXPECT_EQ(Test_FileMode(socket) & 077, 0) << socket;
    // Without a file name the first copy only comes to the front.
    Program third(home.Path());
    EXPECT_EQ(third.Wait(), 0);
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0);
    EXPECT_EQ(first.Lines("Tessaly: command line handed over").size(), 1u);
    // Another settings profile is another user of the program: it starts on its own.
    TestConfigHome other;
    Program own(other.Path());
    EXPECT_TRUE(own.WaitForLine("Tessaly: running")) << own.Output();
}

TEST(Program, NoNetworkEndsTheProgramWithExitCodeOne) {
    ASSERT_EQ(std::system("ip addr del 127.0.0.2/8 dev lo 2>/dev/null || true"), 0);
    TestConfigHome home;
    // A host name that does not resolve, in a network without a way to ask anyone.
    Program p(home.Path(), {}, "unshare --uts sh -c 'hostname no-such-host.invalid && exec \"$0\" \"$@\"'");
    EXPECT_EQ(p.Wait(), 1) << p.Output();
    EXPECT_NE(p.Output().find("Couldn't connect to the network"), std::string::npos) << p.Output();
    EXPECT_TRUE(p.Lines("Tessaly: running").empty());
}

TEST(Program, ItsDirectoryWindowListsTheWhitePagesOfTheServerItIsGiven) {
    AddAddress();
    TestConfigHome home;
    PeerProcess server("127.0.0.9", {}, {}, {}, TESSALY_DIRSERVER_PATH);
    ASSERT_NE(server.WaitFor("ready"), "");
    ASSERT_EQ(server.Command("version 0"), "ok version");
    ASSERT_EQ(server.Command("add_users 3 Listed"), "ok add_users");
    // Not the first run (which would store the defaults), with the directory window left open.
    std::filesystem::create_directories(home.Path() + "/Kelmar");
    std::ofstream(home.SettingsFile()) << "[App]\nFirstTime=1\nDirServerName=127.0.0.9\n[DB]\nDBOpen=1\n"
                                          "[Audio]\nSoundInput=null\nSoundOutput=null\n";
    const std::string pictures = std::string(TESSALY_SCREENSHOTS) + "/program-directory";
    setenv("TESSALY_SNAPSHOTS", pictures.c_str(), 1);
    Program p(home.Path());
    unsetenv("TESSALY_SNAPSHOTS");
    ASSERT_TRUE(p.WaitForLine("Tessaly: running")) << p.Output();
    // The browser asks for the first page of names once registered.
    EXPECT_NE(server.WaitFor("text n>", 20000), "") << p.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(), 0) << p.Output();
    EXPECT_EQ(Setting(home.SettingsFile(), "DBOpen"), "1");
    bool directory = false;
    for (const std::string& line : p.Lines("snapshot ")) directory = directory || line.find("window-") != std::string::npos;
    EXPECT_TRUE(directory) << p.Output();
}

}  // namespace
