// The windowed program as a user starts it: start-up and shutdown in order, one copy per user
// and settings, and no network.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/program.h"
#include "tests/support/tyf_file.h"

namespace {

using Program = TestProgram;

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

// A close asked for while the program is still starting (a slow machine, a user who changed
// their mind) is not the end of it: once it is up, it shuts down in order as for any other close.
TEST(Program, ACloseAskedForDuringStartUpShutsDownInOrderOnceItIsUp) {
    AddAddress();
    TestConfigHome home;
    Program p(home.Path());
    ASSERT_TRUE(p.WaitForLine("Tessaly: main frame")) << p.Output();
    p.Signal(SIGTERM);
    ASSERT_EQ(p.Wait(), 0) << p.Output();
    const std::vector<std::string> lines = p.Lines("Tessaly: ");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "closed") << p.Output();
    EXPECT_NE(Setting(home.SettingsFile(), "MainWinOriginTop"), "");
}

// What a run left in its settings and data folders: each entry by its path under its folder, with
// a file's text. The program's own output file is the test's; what differs from run to run by
// design is left out: the password words a first run draws at random, and the single-instance
// socket's name, made from the folder's.
std::map<std::string, std::string> FoldersLeft(const TestConfigHome& config, const TestDataHome& data) {
    namespace fs = std::filesystem;
    const std::regex socket("tessaly-[0-9a-f]{16}");
    std::map<std::string, std::string> out;
    for (const std::string& home : {config.Path(), data.Path()})
        for (const auto& e : fs::recursive_directory_iterator(home)) {
            if (e.path().filename().string().rfind("out-", 0) == 0) continue;
            std::string& text = out[std::regex_replace(e.path().string().substr(home.size()), socket, "socket")];
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path());
            for (std::string l; std::getline(in, l);) {
                if (l.rfind("UserIDPasswd_W", 0) == 0 || l.rfind("ClassName=", 0) == 0) l = l.substr(0, l.find('='));
                text += l + "\n";
            }
        }
    return out;
}

// A close asked for by the system (a logout, a service manager) while a start-up dialog waits for
// a user who may never come: the dialog ends as its Cancel would, and the program in order, within
// seconds. A run nobody watches answers these dialogs as their Cancel does (the wizard is not
// shown, which leaves what a Cancel on its first page leaves; the lock is cancelled; the address
// is taken as shown without storing it, as Escape does), so it shows what the folders must hold.
TEST(Program, ACloseAskedForWhileAStartUpDialogWaitsEndsItAsCancelWould) {
    struct Case {
        const char* what;
        const char* settings;
        bool twoAddresses;
        const char* dialog;
        bool startsUp;  // whether Cancel lets start-up go on (else it ends the program)
    } cases[] = {
        {"first run: the setup wizard", "", false, "Tessaly Setup Wizard", true},
        {"the parental lock", "[App]\nFirstTime=1\nAutoOpen=1\nLastTimeRun=nothing-matches\n", false,
         "Enter Tessaly Password", false},
        {"several addresses and no stored choice", "[App]\nFirstTime=1\n", true, "Select IP Address", true},
    };
    AddAddress();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(std::system(c.twoAddresses ? "ip addr add 127.0.0.3/8 dev lo 2>/dev/null || true"
                                             : "ip addr del 127.0.0.3/8 dev lo 2>/dev/null || true"),
                  0);
        struct Run {
            TestConfigHome config;
            TestDataHome data;
        };
        const auto seed = [&](const Run& r) {
            std::filesystem::create_directories(r.config.Path() + "/Kelmar");
            std::filesystem::permissions(r.config.Path() + "/Kelmar", std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::replace);
            std::ofstream(r.config.SettingsFile()) << "[Audio]\nSoundInput=null\nSoundOutput=null\n" << c.settings;
        };

        Run cancelled;
        seed(cancelled);
        {
            Program p(cancelled.config.Path(), {}, "", {cancelled.data.EnvEntry(), "TESSALY_UNATTENDED=1"});
            if (c.startsUp) {
                ASSERT_TRUE(p.WaitForLine("Tessaly: running")) << p.Output();
                p.Signal(SIGTERM);
            }
            ASSERT_EQ(p.Wait(), 0) << p.Output();
        }

        Run closed;
        seed(closed);
        Program p(closed.config.Path(), {}, "", {closed.data.EnvEntry(), "TESSALY_UNATTENDED=0"});
        ASSERT_TRUE(p.WaitForLine(std::string("start-up waits for the user in \"") + c.dialog + "\"")) << p.Output();
        p.Signal(SIGTERM);
        ASSERT_EQ(p.Wait(5000), 0) << p.Output();
        const std::vector<std::string> steps = p.Lines("Tessaly: ");
        ASSERT_FALSE(steps.empty());
        EXPECT_EQ(steps.back(), c.startsUp ? "closed" : "parental lock") << p.Output();
        EXPECT_EQ(FoldersLeft(closed.config, closed.data), FoldersLeft(cancelled.config, cancelled.data));
    }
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

// A socket stored by an earlier copy whose folder someone else has made since (a cleaned temporary
// folder), or one another user listens on: the next start hands it nothing and runs as the first.
TEST(Program, SecondStartHandsNothingToASocketTheUserDoesNotOwn) {
    AddAddress();
    constexpr uid_t kOther = 65534;
    struct Case {
        const char* what;
        mode_t folderMode;
        uid_t folderOwner;
        uid_t listener;
    } cases[] = {
        {"a folder anyone may write in", 0777, 0, 0},
        {"another user's folder", 0700, kOther, 0},
        {"another user's listener in the user's own folder", 0700, 0, kOther},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestConfigHome home;
        const std::string folder = home.Path() + "/run";
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string path = folder + "/tessaly-socket";
        const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        chmod(path.c_str(), 0777);
        // The stranger takes whatever comes, says it took it, and keeps it.
        const std::string kept = home.Path() + "/kept";
        const pid_t stranger = fork();
        if (stranger == 0) {
            alarm(120);
            const int keep = open(kept.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            // The peer's credentials are those of whoever called listen().
            if (keep < 0 || setegid(c.listener) != 0 || seteuid(c.listener) != 0 || listen(listener, 4) != 0) _exit(1);
            for (int fd; (fd = accept(listener, nullptr, nullptr)) >= 0; close(fd)) {
                char b[4096];
                const ssize_t n = read(fd, b, sizeof b);
                if (n <= 0) continue;
                if (write(keep, b, size_t(n)) != n || write(fd, "k", 1) != 1) _exit(1);
            }
            _exit(0);
        }
        close(listener);
        // Ended, and the folder given back, however the case ends.
        struct Reaper {
            pid_t pid;
            std::string folder;
            ~Reaper() {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
                if (chown(folder.c_str(), 0, 0) != 0) {}
            }
        } reaper{stranger, folder};
        ASSERT_TRUE(Test_Until([&] {
            const int probe = socket(AF_UNIX, SOCK_STREAM, 0);
            const bool up = connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
            close(probe);
            return up;
        }, 10000));
        ASSERT_EQ(chown(folder.c_str(), c.folderOwner, c.folderOwner), 0);
        ASSERT_EQ(chmod(folder.c_str(), c.folderMode), 0);
        std::filesystem::create_directories(home.Path() + "/Kelmar");
        std::ofstream(home.SettingsFile()) << "[Audio]\nSoundInput=null\nSoundOutput=null\n"
                                           << "[Initialization]\nClassName=" << path << "\n";

        Program second(home.Path(), {"/home/someone/private.tyb"});
        EXPECT_TRUE(second.WaitForLine("Tessaly: running")) << second.Output();
        EXPECT_TRUE(second.Lines("Tessaly: handed the command line").empty());
        EXPECT_FALSE(second.Lines("single instance: not handing over to " + path).empty()) << second.Output();
        EXPECT_EQ(std::filesystem::file_size(kept), 0u) << "the stranger was handed " << std::ifstream(kept).rdbuf();
    }
}

// A recording named on the command line plays in a window of the program that starts, and one
// a second copy is given plays in the first; each ends by itself at the end of its file.
TEST(Program, RecordingsFromTheCommandLineAndASecondCopyPlay) {
    AddAddress();
    TestConfigHome home;
    // The smallest recording: its header, and the recorded stream's announcement (live, one
    // data-channel mode) as its only entry.
    TyfFile f;
    f.version = 3;
    const uint8_t addr[4] = {10, 1, 2, 3};
    std::copy(addr, addr + 4, f.address);
    f.records = {{6, 0, {}}};
    std::vector<uint8_t> saa(48, 0);
    saa[0] = 0x06, saa[1] = 0x0C;  // class 3, 12 words
    saa[2] = 0x13, saa[3] = 0x89;  // stream 5001
    std::copy(addr, addr + 4, saa.begin() + 4);
    saa[22] = 5;
    saa[23] = 0x19;
    f.entries = {{0, saa}};
    const std::string path = home.Path() + "/a talk.tyf";
    ASSERT_TRUE(Tyf_Save(path, Tyf_Bytes(f)));

    Program first(home.Path(), {path});
    ASSERT_TRUE(first.WaitForLine("Tessaly: running")) << first.Output();
    ASSERT_TRUE(first.WaitForLine("Playing a recording")) << first.Output();
    EXPECT_TRUE(first.WaitForLine("close connection 9")) << first.Output();
    Program second(home.Path(), {path});
    EXPECT_EQ(second.Wait(), 0);
    EXPECT_TRUE(first.WaitForLine("Tessaly: command line handed over by another copy")) << first.Output();
    for (int i = 0; i < 500 && first.Lines("Playing a recording").size() < 2; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(first.Lines("Playing a recording").size(), 2u) << first.Output();
    first.Signal(SIGTERM);
    EXPECT_EQ(first.Wait(), 0) << first.Output();
}

// With several addresses and no stored choice a run nobody watches takes the selection as the
// dialog opens with it (the first), logs it and stores nothing.
TEST(Program, UnattendedRunWithSeveralAddressesTakesTheFirstWithoutAsking) {
    ASSERT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo && ip addr add 127.0.0.3/8 dev lo"), 0);
    TestConfigHome home;
    Program p(home.Path());
    ASSERT_TRUE(p.WaitForLine("Tessaly: running")) << p.Output();
    EXPECT_EQ(p.Lines("[dialog] Select IP Address: "), std::vector<std::string>{"127.0.0.2"}) << p.Output();
    EXPECT_EQ(p.Lines("Tessaly: local address ").at(0), "127.0.0.2");
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0);
    EXPECT_EQ(Setting(home.SettingsFile(), "IPSelectIndex"), "-1");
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
    ASSERT_NE(server.WaitReady(), "");
    ASSERT_EQ(server.Command("version 0"), "ok version");
    ASSERT_EQ(server.Command("add_users 3 Listed"), "ok add_users");
    // Not the first run (which would store the defaults), with the directory window left open.
    std::filesystem::create_directories(home.Path() + "/Kelmar");
    std::ofstream(home.SettingsFile()) << "[App]\nFirstTime=1\nDirServerName=127.0.0.9\n[DB]\nDBOpen=1\n"
                                          "[Audio]\nSoundInput=null\nSoundOutput=null\n";
    const std::string pictures = std::string(TESSALY_SCREENSHOTS) + "/program-directory";
    TestProgram p(home.Path(), {}, "", {"TESSALY_SNAPSHOTS=" + pictures});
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
