// The program as a person installs it: `cmake --install` into a prefix of the test's own, the
// installed copy started from there with nothing of the build tree on its paths, and the desktop's
// view of it: the menu entry, the icon and the types of the program's files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/sound_files.h"

namespace {

namespace fs = std::filesystem;

struct Ran {
    int status = -1;
    std::string output;
};

// Runs a shell command line; its exit status and everything it printed.
Ran Shell(const std::string& command) {
    Ran r;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.output.append(buffer, n);
    const int status = pclose(p);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// One install of the build tree into a scratch prefix for each test.
class InstallE2E : public ::testing::Test {
protected:
    void SetUp() override {
        prefix = dir.File("prefix");
        const Ran r = Shell(Quote(TESSALY_CMAKE) + " --install " + Quote(TESSALY_BUILD_DIR) + " --prefix " + Quote(prefix));
        ASSERT_EQ(r.status, 0) << r.output;
    }
    std::string Share(const std::string& rest) const { return prefix + "/share/" + rest; }
    TestScratch dir;
    std::string prefix;
};

}  // namespace

TEST_F(InstallE2E, ProgramStartsFromThePrefixAndFindsItsSoundsAndSpeechLibraryThere) {
    for (const std::string& file : {"/bin/tessaly", "/lib/tessaly/libqr52k32.so", "/share/tessaly/Sounds/Ring.wav"})
        EXPECT_TRUE(fs::exists(prefix + file)) << file;
    // The build tree's search path went with the build.
    const Ran dynamic = Shell("readelf -d " + Quote(prefix + "/bin/tessaly"));
    ASSERT_EQ(dynamic.status, 0) << dynamic.output;
    EXPECT_EQ(dynamic.output.find(TESSALY_BUILD_DIR), std::string::npos) << dynamic.output;

    // Started from a folder of its own, with an environment that names nothing of the build tree.
    const std::string home = dir.File("home"), out = dir.File("out.txt");
    fs::create_directories(home + "/Kelmar");
    fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream(home + "/Kelmar/Tessaly.conf") << "[Audio]\nSoundInput=null\nSoundOutput=null\n";
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "HOME=" + home, "XDG_CONFIG_HOME=" + home,
                                    "XDG_RUNTIME_DIR=" + home, "XDG_DATA_HOME=" + home + "/data",
                                    "QT_QPA_PLATFORM=offscreen", "TESSALY_LOG=1", "TESSALY_UNATTENDED=1"};
    // A sanitizer build keeps its settings; the leak checker is told what the font cache keeps.
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
    std::string supp = __FILE__;
    env.push_back("LSAN_OPTIONS=suppressions=" + supp.substr(0, supp.rfind("/e2e/")) + "/support/lsan.supp");
    const std::string program = prefix + "/bin/tessaly";
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, 1);
        dup2(fd, 2);
        if (chdir(home.c_str()) != 0) _exit(126);
        std::vector<char*> envp;
        for (std::string& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    const std::string library = "speech codec library " + prefix + "/", sounds = "interface sounds: 8 loaded from " + prefix + "/";
    std::string log;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60); std::chrono::steady_clock::now() < end;) {
        log = ReadFile(out);
        if (log.find(library) != std::string::npos && log.find(sounds) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_NE(log.find(library + "bin/../lib/tessaly/libqr52k32.so\n"), std::string::npos) << log;
    EXPECT_NE(log.find(sounds + "bin/../share/tessaly/Sounds\n"), std::string::npos) << log;
    // Closed as the desktop closes it, it shuts down in order.
    kill(pid, SIGTERM);
    int status = -1;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         std::chrono::steady_clock::now() < end && waitpid(pid, &status, WNOHANG) != pid;)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(out);
}

TEST_F(InstallE2E, MenuEntryValidatesAndTheProgramsFilesOpenWithIt) {
    const std::string entry = Share("applications/tessaly.desktop"), mime = Share("mime/packages/tessaly.xml");
    const Ran valid = Shell("desktop-file-validate " + Quote(entry));
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");  // not even a hint
    EXPECT_NE(ReadFile(entry).find("\nExec=tessaly %f\n"), std::string::npos);
    const Ran parsed = Shell("xmllint --noout " + Quote(mime));
    EXPECT_EQ(parsed.status, 0) << parsed.output;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string png = Share("icons/hicolor/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/tessaly.png");
        // The PNG header's width and height, big-endian at bytes 16 and 20.
        const std::string bytes = ReadFile(png);
        ASSERT_GE(bytes.size(), 24u) << png;
        EXPECT_EQ(bytes.substr(1, 3), "PNG");
        EXPECT_EQ((uint8_t(bytes[18]) << 8 | uint8_t(bytes[19])), size) << png;
        EXPECT_EQ((uint8_t(bytes[22]) << 8 | uint8_t(bytes[23])), size) << png;
    }
    const Ran svg = Shell("xmllint --noout " + Quote(Share("icons/hicolor/scalable/apps/tessaly.svg")));
    EXPECT_EQ(svg.status, 0) << svg.output;

    // The desktop's own look-ups, in a data folder of the test's own with the prefix's share folder
    // first: each file by its extension (in either case), and the program as what opens each type.
    const std::string xdg = "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID "
                            "XDG_DATA_HOME=" + Quote(dir.File("data")) + " XDG_DATA_DIRS=" + Quote(prefix + "/share:/usr/share") +
                            " xdg-mime query ";
    struct Case {
        const char* file;
        const char* type;
    };
    for (const Case& c : {Case{"Alpha.tyb", "application/x-tessaly-bookmark"},
                          Case{"ALPHA_112.TYB", "application/x-tessaly-bookmark"},
                          Case{"Caller.tya", "application/x-tessaly-contact-log"},
                          Case{"Caller.TYI", "application/x-tessaly-contact-log"},
                          Case{"Recording.tyf", "application/x-tessaly-recording"}}) {
        const std::string file = dir.File(c.file);
        std::ofstream(file) << "not empty";
        const Ran type = Shell(xdg + "filetype " + Quote(file));
        EXPECT_EQ(type.output, std::string(c.type) + "\n") << c.file;
        const Ran opener = Shell(xdg + "default " + c.type);
        EXPECT_EQ(opener.output, "tessaly.desktop\n") << c.type;
    }
}
