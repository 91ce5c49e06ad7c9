// The shipped windowed program run as a process of its own on the offscreen platform, with its
// debug log and output in a file, settings in a folder of the test's, and the null sound devices
// unless its settings file says otherwise; and one person's copy of it, with folders of its own
// and a control socket through which the test acts as its user.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/sound_files.h"

class QImage;

class TestProgram {
public:
    // 'config' is the settings folder (and, unless 'env' says otherwise, the runtime folder);
    // 'env' holds "NAME=value" entries set besides; 'wrapper' a shell command it runs under.
    TestProgram(const std::string& config, const std::vector<std::string>& args = {}, const std::string& wrapper = "",
                const std::vector<std::string>& env = {});
    ~TestProgram();
    TestProgram(const TestProgram&) = delete;
    TestProgram& operator=(const TestProgram&) = delete;

    std::string Output() const;
    bool WaitForLine(const std::string& line, int ms = 15000);
    // The exit code, or -1 when it does not end in time.
    int Wait(int ms = 15000);
    void Signal(int sig);
    // The lines that start with prefix, in order, without it.
    std::vector<std::string> Lines(const std::string& prefix) const;

private:
    static void UseNullSound(const std::string& config);
    static inline int count_ = 0;
    std::string out_;
    pid_t pid_ = -1;
    bool exited_ = false;
};

// One person's copy of the program: settings, data and runtime folders of its own, a synthetic
// camera, its control socket (TESSALY_CONTROL, ui/test_control.h) and its pictures saved in a
// folder of its own that outlives the test (TESSALY_SNAPSHOTS: the screenshots folder, by test
// and nickname).
class TestCopy {
public:
    // "Section/key" -> value.
    using Settings = std::map<std::string, std::string>;
    // Settings as the copy had saved them: not the first run, the nickname, the address picked
    // among the machine's, the chat window open and the directory closed, the synthetic camera,
    // push-to-talk with the microphone at unity gain and the loudspeaker at unity volume, the null
    // sound devices; 'more' adds to them or overrides them.
    TestCopy(const std::string& nickname, int addressIndex, const Settings& more = {});
    std::string Folder(const std::string& name) const { return dir_.File(name); }
    // Changes saved settings while the copy is not running.
    void Change(const Settings& settings);
    void Start(const std::vector<std::string>& args = {});
    TestProgram& Program() { return *program_; }
    // A second start of the program with this copy's settings: it hands its command line over.
    int HandOver(const std::string& file);
    // Sends a command to the control socket; the answer's lines.
    std::vector<std::string> Control(const std::string& command);
    // The answer's first line, or "" (for commands that answer "ok" or "error ...").
    std::string Do(const std::string& command);
    // The lines of "show" that start with prefix, or the first of them ("" for none).
    std::vector<std::string> ShownAll(const std::string& prefix);
    std::string Shown(const std::string& prefix);
    // The pictures of one window saved during the call, in order.
    std::vector<std::string> CallPictures(const std::string& window) const;
    // Saves a picture of the shown window titled so, now, under 'when'; its path ("" when it was
    // not saved).
    std::string Snapshot(const std::string& title, const std::string& when);
    // The picture the video window titled so shows, cut from a picture of the window saved now
    // under 'when' (null when the window or its picture is not shown).
    QImage VideoPicture(const std::string& title, const std::string& when);

private:
    std::vector<std::string> Env() const;
    TestScratch dir_;
    std::string shots_;
    std::unique_ptr<TestProgram> program_;
};

// A window's place as "show" gives it ("place X Y W H TITLE"): x, y, width, height.
struct TestPlace {
    int x = 0, y = 0, w = 0, h = 0;
    bool Valid() const { return w > 0 && h > 0; }
    bool Overlaps(const TestPlace& o) const {
        return x < o.x + o.w && o.x < x + w && y < o.y + o.h && o.y < y + h;
    }
    bool Inside(const TestPlace& o) const { return x >= o.x && y >= o.y && x + w <= o.x + o.w && y + h <= o.y + o.h; }
};
// The numbers after 'prefix' in a line: the rectangle that starts at word 'at' after it.
TestPlace Test_Place(const std::string& line, const std::string& prefix, int at = 0);
// The title that ends a "place X Y W H TITLE" or "picture X Y W H TITLE" line.
std::string Test_PlaceTitle(const std::string& line);

// Pictures: how many colours one holds, and how many pixels two differ in.
int Test_DistinctColours(const QImage& image);
int Test_PixelsChanged(const QImage& a, const QImage& b);
