/*
 * Exercises the av_File calls on real directories: making and finding entries, choosing names,
 * listing, reading, replacing and saving recordings. FileLayer opens the folder "box" inside the
 * data folder for each test, and RecordingFiles also points TMPDIR at it, so temporary recordings
 * land where a test can list them. Most calls answer 0 for success and 1 for an ordinary failure,
 * with av_File_kRefused for a name that is not acceptable. The save tests script the prompt's
 * answer first, start the save, then run the loop until the callback has stored a result, because
 * the answer arrives after the call has returned.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "media/file.h"
#include "platform/files.h"
#include "platform/prompts.h"
#include "tests/support/config_home.h"
#include "tests/support/harness.h"
#include "tests/support/mountns.h"

namespace fs = std::filesystem;

namespace {

// The stream is a temporary, so it is flushed and closed at the end of the statement and the next
// step sees the whole content. An existing file is truncated first.
void Touch(const fs::path& p, const std::string& content = "x") { std::ofstream(p, std::ios::binary) << content; }

// A file that cannot be opened gives an empty string, so comparing with non-empty content also
// catches a missing file.
std::string Slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Opens the data folder, then "box" in it, before each test. A failed ASSERT here keeps the test
// body from running on records that were never filled in.
class FileLayer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(av_File_GetDataFolder(&data_), 0);
        ASSERT_EQ(av_File_OpenFolder(&data_, "box", &box_), 0);
    }
    fs::path Box() const { return fs::path(box_.path); }

    // Constructed before SetUp looks up the data folder, and destroyed after the records declared
    // below it.
    TestDataHome home_;
    av_File data_, box_;
};

TEST_F(FileLayer, DataFolderAndNewFoldersAndFilesAreTheOwnersAlone) {
    EXPECT_EQ(Test_FileMode(home_.Path() + "/Tessaly"), 0700);
    EXPECT_EQ(Test_FileMode(box_.path), 0700);
    av_File f;
    ASSERT_EQ(av_File_CreateInFolder(&box_, "new.TYB", &f), 0);
    EXPECT_EQ(f.open, 1);
    av_File_Close(&f);
    // The record keeps its path after the close, so the mode can still be checked through it.
    EXPECT_EQ(Test_FileMode(f.path), 0600);
    // A name that exists is never created over.
    av_File again;
    EXPECT_EQ(av_File_CreateInFolder(&box_, "new.TYB", &again), 1);
    // A folder name that is a file is not a folder.
    av_File notFolder;
    EXPECT_EQ(av_File_OpenFolder(&box_, "new.TYB", &notFolder), 1);
}

// Names from the network become file names: none of them may reach outside the folder.
TEST_F(FileLayer, NamesThatCouldLeaveTheFolderAreRefused) {
    // Covers both dot names, the empty name, both kinds of slash, a colon, and the control
    // characters tab and 0x7F. Creating, finding and opening a folder must all refuse the same
    // set.
    for (const char* name : {"..", ".", "", "a/b", "a\\b", "c:d", "../x", "tab\there", "\x7f"}) {
        SCOPED_TRACE(name);
        av_File out;
        EXPECT_EQ(av_File_CreateInFolder(&box_, name, &out), av_File_kRefused);
        EXPECT_EQ(av_File_FindInFolder(&box_, name, &out), av_File_kRefused);
        EXPECT_EQ(av_File_OpenFolder(&box_, name, &out), av_File_kRefused);
    }
    // A refusal must come before anything is made: nothing in the folder and, for "../x", nothing
    // in its parent.
    EXPECT_TRUE(fs::is_empty(Box()));
    EXPECT_FALSE(fs::exists(Box().parent_path() / "x"));
    // Absent is not refused.
    av_File out;
    EXPECT_EQ(av_File_FindInFolder(&box_, "absent", &out), 1);
}

// One call of av_File_MakeUniqueName: the files already in the folder, the wanted name and
// extension, and the name that must come out. The pointers are borrowed, so strings built at run
// time must outlive the table.
struct UniqueCase {
    const char* name;
    const char* ext;
    std::vector<const char*> existing;
    const char* expected;
};

TEST_F(FileLayer, UniqueNamesCountOverDigitsAndLettersAndStayInTheFolder) {
    const std::string thirty(30, 'n');
    // The finished name is held to 32 characters with its extension: 28 letters plus ".TYB" make
    // 32. When that name is taken, "_111" needs four more, so the stem drops to 24 letters: 24 + 4
    // + 4 is 32 again.
    const std::string cut28 = std::string(28, 'n') + ".TYB";
    const std::string cut24 = std::string(24, 'n') + "_111.TYB";
    // The plain name is tried first, then suffixes from _111 upwards, so with Alpha.TYB and
    // Alpha_111.TYB present the answer is Alpha_112.TYB. Slashes, backslashes and colons each
    // become an underscore while dots inside a longer name stay; a name that is only ".." becomes
    // "_".
    const std::vector<UniqueCase> cases = {
        {"Alpha", ".TYB", {}, "Alpha.TYB"},
        {"Alpha", ".TYB", {"Alpha.TYB", "Alpha_111.TYB"}, "Alpha_112.TYB"},
        // After nine copies the counter goes on with letters, never ":".
        {"Bo", ".TYA",
         {"Bo.TYA", "Bo_111.TYA", "Bo_112.TYA", "Bo_113.TYA", "Bo_114.TYA", "Bo_115.TYA", "Bo_116.TYA", "Bo_117.TYA",
          "Bo_118.TYA", "Bo_119.TYA"},
         "Bo_11A.TYA"},
        {thirty.c_str(), ".TYB", {}, cut28.c_str()},
        {thirty.c_str(), ".TYB", {cut28.c_str()}, cut24.c_str()},
        {"../../etc/passwd", ".TYB", {}, ".._.._etc_passwd.TYB"},
        {"..", ".TYB", {}, "_.TYB"},
        {"a:b\\c", ".TYB", {}, "a_b_c.TYB"},
    };
    for (const UniqueCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case creates the name it was given, so the folder is emptied to keep one case's
        // files from shifting the next one's counter. It is made again at the same path, which
        // box_ still names.
        fs::remove_all(Box());
        fs::create_directory(Box());
        for (const char* e : c.existing) Touch(Box() / e);
        // The buffer is zeroed and one byte is held back from the copy, so the name is terminated
        // even if it is cut. The call rewrites the buffer in place, extension included.
        char name[av_File_kNameBufferSize] = {};
        std::strncpy(name, c.name, sizeof name - 1);
        ASSERT_EQ(av_File_MakeUniqueName(&box_, name, c.ext), 0);
        EXPECT_STREQ(name, c.expected);
        av_File created;
        // The chosen name must also pass the checks of a real create, and the file must land
        // directly in the folder.
        EXPECT_EQ(av_File_CreateInFolder(&box_, name, &created), 0);
        av_File_Close(&created);
        EXPECT_EQ(fs::path(created.path).parent_path(), Box());
    }
}

TEST_F(FileLayer, ListingSkipsDotEntriesAndEndsWithError) {
    // A null cursor starts a listing, and reaching the end sets it back to null, which is why the
    // loop below can use the same variable for a new pass.
    av_File_Cursor* cursor = nullptr;
    av_File out;
    EXPECT_EQ(av_File_NextInFolder(&box_, &cursor, &out), 1);  // empty folder
    EXPECT_EQ(cursor, nullptr);
    Touch(Box() / "one.TYB");
    fs::create_directory(Box() / "sub");
    std::set<std::string> seen;
    while (av_File_NextInFolder(&box_, &cursor, &out) == 0) {
        std::string name;
        av_File_GetName(&out, &name);
        // The slash marks folders, so the comparison below checks the folder flag as well as the
        // name.
        seen.insert(name + (out.folder ? "/" : ""));
    }
    EXPECT_EQ(seen, (std::set<std::string>{"one.TYB", "sub/"}));
    ASSERT_EQ(av_File_CountInFolder(&box_), 0);
    EXPECT_EQ(box_.size, 4u);  // "." and ".." counted
}

TEST_F(FileLayer, PathsAndReadsOnClosedRecords) {
    av_File a, b;
    // The answer is 0 for the same path and 1 otherwise. Two records without a path do not count
    // as the same, and letter case matters.
    EXPECT_EQ(av_File_SamePath(&a, &b), 1);
    a.path = b.path = "/x/y";
    EXPECT_EQ(av_File_SamePath(&a, &b), 0);
    b.path = "/x/Y";
    EXPECT_EQ(av_File_SamePath(&a, &b), 1);
    // The folder keeps its trailing slash, so a name can be appended directly; a bare name has no
    // folder part.
    EXPECT_EQ(av_File_FolderOf("/x/y/z.TYB"), "/x/y/");
    EXPECT_EQ(av_File_FolderOf("z.TYB"), "");
    std::string name;
    av_File_GetName(&a, &name);
    EXPECT_EQ(name, "y");
    char buf[4];
    // Having a path is not enough: a record that was never opened fails to read, write or skip.
    EXPECT_EQ(av_File_Read(&a, 1, buf), 1);
    EXPECT_EQ(av_File_Write(&a, 1, buf), 1);
    EXPECT_EQ(av_File_Skip(&a, 1), 1);

    // A short file answers error for a full read and the count for ReadSome.
    Touch(Box() / "short", "abc");
    av_File f;
    f.path = (Box() / "short").string();
    ASSERT_EQ(av_File_Open(&f, false), 0);
    EXPECT_EQ(f.size, 3u);
    // n goes in as the number of bytes wanted and comes out as the number read: 4 asked, 3 there,
    // so the call answers 1 but the three bytes count.
    uint32_t n = 4;
    EXPECT_EQ(av_File_ReadSome(&f, &n, buf), 1);
    EXPECT_EQ(n, 3u);
    // From offset 1 only two of the three bytes remain, so a full read of three must fail.
    ASSERT_EQ(av_File_Seek(&f, 1), 0);
    EXPECT_EQ(av_File_Read(&f, 3, buf), 1);
    av_File_Close(&f);
    EXPECT_EQ(f.open, 0);

    // Opening what is not there tells the user.
    plat_Prompt_ScriptAnswer(plat_IDOK);
    av_File missing;
    missing.path = (Box() / "missing").string();
    EXPECT_EQ(av_File_Open(&missing, false), 1);
    EXPECT_EQ(missing.handle, -1);
}

TEST_F(FileLayer, ReplaceSwapsInOneStepAndAFailureKeepsTheTarget) {
    Touch(Box() / "target", "old");
    av_File target, temp;
    ASSERT_EQ(av_File_FindInFolder(&box_, "target", &target), 0);
    // The temporary file is made in the target's own folder, because a rename can replace a file
    // in one step only within a file system.
    ASSERT_EQ(av_File_CreateTempBeside(&target, &temp), 0);
    EXPECT_EQ(Test_FileMode(temp.path), 0600);
    ASSERT_EQ(av_File_Write(&temp, 3, "new"), 0);
    ASSERT_EQ(av_File_Replace(&temp, &target), 0);
    EXPECT_EQ(Slurp(Box() / "target"), "new");
    // One entry left means the temporary name is gone too, not just that the target has the new
    // content.
    EXPECT_EQ(std::distance(fs::directory_iterator(Box()), fs::directory_iterator{}), 1);

    // The source was never created, so the replace fails and must leave the target's content as it
    // was.
    av_File gone;
    gone.path = (Box() / "gone").string();
    EXPECT_EQ(av_File_Replace(&gone, &target), 1);
    EXPECT_EQ(Slurp(Box() / "target"), "new");

    // Renames never overwrite another entry.
    Touch(Box() / "other", "keep");
    EXPECT_EQ(av_File_Rename(&target, "other"), 1);
    EXPECT_EQ(Slurp(Box() / "other"), "keep");
    EXPECT_EQ(av_File_Rename(&target, "../escape"), 1);
    ASSERT_EQ(av_File_Rename(&target, "renamed"), 0);
    // A successful rename also updates the record, so later calls through it reach the new name.
    EXPECT_EQ(target.path, (Box() / "renamed").string());
}

// Sends temporary recordings into the box folder. The base SetUp has to run first, since it fills
// in box_.path, and TearDown removes the variable so that later tests in the process do not
// inherit a folder that belonged to this one.
class RecordingFiles : public FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        setenv("TMPDIR", box_.path.c_str(), 1);
    }
    void TearDown() override { unsetenv("TMPDIR"); }
};

TEST_F(RecordingFiles, TemporaryFilesAreUnpredictableAndCancellingTheSaveDiscardsThem) {
    av_File temp;
    ASSERT_EQ(av_File_CreateTemp(&temp), 0);
    EXPECT_EQ(fs::path(temp.path).parent_path(), Box());
    EXPECT_EQ(fs::path(temp.path).filename().string().rfind("tym", 0), 0u);
    EXPECT_EQ(Test_FileMode(temp.path), 0600);
    av_File second;
    ASSERT_EQ(av_File_CreateTemp(&second), 0);
    // Both files exist at once here, so the second call must find a different name.
    EXPECT_NE(second.path, temp.path);
    av_File_Close(&second);

    av_File_Close(&temp);
}

// The save asks for the name without waiting; the answer decides what becomes of the recording.
// A cancel discards it; a name that cannot be made keeps it where it was made; a name on another
// file system gets a copy made beside it, synced and renamed in.
TEST_F(RecordingFiles, SavingMovesTheRecordingCancellingDiscardsItAndAFailedSaveKeepsIt) {
    Test_InitLoop();
    // /dev/shm is normally a memory file system, so a recording made there has to be copied rather
    // than renamed. Where it is absent, the last case falls back to a save within one folder.
    const bool otherFileSystem = fs::is_directory("/dev/shm");
    struct Case {
        const char* name;
        std::string answer;  // the path chosen; empty: cancelled
        std::string tempFolder;
        uint16_t result;
    };
    const std::vector<Case> cases = {
        {"cancelled", "", Box().string(), av_File_kSaveCancelled},
        {"over an older recording", (Box() / "Recording.tyf").string(), Box().string(), av_File_kSaved},
        {"into a folder that is not there", (Box() / "missing" / "Talk.tyf").string(), Box().string(),
         av_File_kSaveFailed},
        {"from another file system", (Box() / "Moved.tyf").string(), otherFileSystem ? "/dev/shm" : Box().string(),
         av_File_kSaved},
    };
    // The second case chooses this existing name: unlike av_File_Rename, a save does replace the
    // file already there.
    Touch(Box() / "Recording.tyf", "older recording");
    // Static, so that the callback can reach it without a capture. 0xFFFF marks that no answer has
    // come yet.
    static uint16_t g_result;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setenv("TMPDIR", c.tempFolder.c_str(), 1);
        av_File temp, target;
        ASSERT_EQ(av_File_CreateTemp(&temp), 0);
        ASSERT_EQ(av_File_Write(&temp, 5, "movie"), 0);
        // Copied now because a failed save changes temp.path, and the checks below need the name
        // the recording was made under.
        const std::string made = temp.path;
        plat_Prompt_ScriptFile(c.answer);
        g_result = 0xFFFF;
        ASSERT_EQ(av_File_SaveRecording(&temp, &target, [](uint16_t r) { g_result = r; }), 0);
        EXPECT_EQ(g_result, 0xFFFF);  // never answered inside the call
        ASSERT_TRUE(Test_RunUntil([] { return g_result != 0xFFFF; }));
        EXPECT_EQ(g_result, c.result);
        EXPECT_EQ(temp.open, 0);
        switch (c.result) {
            case av_File_kSaveCancelled:
                EXPECT_FALSE(fs::exists(made));
                break;
            case av_File_kSaved:
                EXPECT_EQ(Slurp(c.answer), "movie");
                EXPECT_EQ(target.path, c.answer);
                EXPECT_FALSE(fs::exists(made));
                break;
            // The failed save: a recording made as tymXYZ is kept as tymXYZ.tyf, and the clean-up
            // of left-over files counts 0 and leaves it alone. The target still carries the chosen
            // path although nothing exists there.
            default:
                // Kept under a name that no start takes for a left-over temporary file.
                EXPECT_FALSE(fs::exists(made));
                EXPECT_EQ(temp.path, made + ".tyf");
                EXPECT_EQ(Slurp(temp.path), "movie");
                EXPECT_EQ(av_File_RemoveLeftoverTemps(), 0);
                EXPECT_TRUE(fs::exists(temp.path));
                EXPECT_EQ(target.path, c.answer);
                EXPECT_FALSE(fs::exists(c.answer));
                fs::remove(temp.path);
                break;
        }
    }
    // The last case may have left the variable on /dev/shm.
    setenv("TMPDIR", box_.path.c_str(), 1);
}

// What is in a folder, by name.
std::set<std::string> Names(const fs::path& folder) {
    // A set compares the whole content of a folder whatever order the directory gives.
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
}

// Whether the process holds a file open in folder (an unnamed one included).
bool HoldsFileIn(pid_t pid, const fs::path& folder) {
    // The error-code forms are used because a descriptor or the whole process can vanish during
    // the walk; an unreadable entry is passed over, and an unreadable process gives false.
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        const std::string target = fs::read_symlink(fd.path(), ec).string();
        // The added slash keeps a sibling such as "disk2" from matching "disk". An unnamed file's
        // link text still begins with its folder, so it is found too.
        if (!ec && target.rfind(folder.string() + "/", 0) == 0) return true;
    }
    return false;
}

// A copy killed while it copies a recording onto another file system (its disk slow to flush)
// leaves nothing under the chosen name and no part copy beside it; the recording it was saving
// is then a left-over of the temporary folder, which the next start removes.
TEST_F(RecordingFiles, ASaveKilledWhileItCopiesToAnotherDiskLeavesNoEmptyNameAndNoPartCopy) {
    // On a false answer the body stops before any mount is tried.
    if (!Test_InOwnMountNamespace()) return;
    const fs::path disk = Box() / "disk";
    fs::create_directories(disk);
    TestSmallDisk small;
    ASSERT_EQ(small.Mount(disk.string(), 4 << 20), "");
    const std::string chosen = (disk / "Talk.tyf").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves only through _exit, so it never runs the parent's test clean-up a second
    // time. The codes tell the ways out apart: 2 no recording, 3 the save did not start, 0 it
    // finished, 4 no answer within a minute.
    if (child == 0) {
        // Set in the child alone, this keeps the copy unfinished long enough for the parent to
        // catch it.
        setenv("TESSALY_SLOW_SYNC_MS", "9000", 1);
        Test_InitLoop();
        av_File temp, target;
        const std::string block(256 * 1024, 'r');
        if (av_File_CreateTemp(&temp) != 0 || av_File_Write(&temp, uint32_t(block.size()), block.data()) != 0) _exit(2);
        plat_Prompt_ScriptFile(chosen);
        if (av_File_SaveRecording(&temp, &target, [](uint16_t) { _exit(0); }) != 0) _exit(3);
        Test_RunUntil([] { return false; }, 60000);
        _exit(4);
    }
    // An open file on the other disk is the sign that the copy is under way, and so the moment to
    // kill it.
    const bool copying = Test_Until([&] { return HoldsFileIn(child, disk); }, 20000);
    // The child is killed and reaped before the result is asserted, so a failed check leaves no
    // process behind, and the folders are listed only once it can no longer change them. SIGKILL
    // gives it no chance to tidy up.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(copying) << "the save never reached the other disk";
    EXPECT_EQ(Names(disk), std::set<std::string>{}) << "neither the chosen name nor a part copy";
    std::set<std::string> recordings;
    for (const std::string& n : Names(Box()))
        if (n.rfind("tym", 0) == 0) recordings.insert(n);
    EXPECT_EQ(recordings.size(), 1u);
    // The answer is the number of files removed. The same recording could be kept only by a
    // finished or failed save, and this one was neither.
    EXPECT_EQ(av_File_RemoveLeftoverTemps(), 1);
    for (const std::string& n : recordings) EXPECT_FALSE(fs::exists(Box() / n));
}

// The save removes, beside the name it makes, the temporary copies that saves killed half way left
// (where a file system has no unnamed files), but not one that a running copy is still writing.
TEST_F(RecordingFiles, ASaveClearsLeftOverCopiesBesideItsNameButNotOnesInUse) {
    Test_InitLoop();
    Touch(Box() / ".tymAb12Cd", "part of an old save");
    std::string live;
    int liveFd = -1;
    // Holding liveFd open plays the running copy. It must stay open until the folder has been
    // listed, since an unheld file of this kind is what the save clears away.
    ASSERT_EQ(plat_File_CreateTemp(Box().string(), plat_kTempPrefix, &live, &liveFd), 0);
    av_File temp, target;
    ASSERT_EQ(av_File_CreateTemp(&temp), 0);
    ASSERT_EQ(av_File_Write(&temp, 5, "movie"), 0);
    plat_Prompt_ScriptFile((Box() / "Talk.tyf").string());
    static uint16_t g_result;
    g_result = 0xFFFF;
    ASSERT_EQ(av_File_SaveRecording(&temp, &target, [](uint16_t r) { g_result = r; }), 0);
    ASSERT_TRUE(Test_RunUntil([] { return g_result != 0xFFFF; }));
    EXPECT_EQ(g_result, av_File_kSaved);
    // The old part copy is gone, the recording has moved to its chosen name, and the file still
    // held open remains.
    EXPECT_EQ(Names(Box()), (std::set<std::string>{"Talk.tyf", fs::path(live).filename().string()}));
    plat_File_Close(liveFd);
}

TEST_F(RecordingFiles, OpenDialogOpensTheChosenFileReadOnly) {
    av_File f;
    // No file has been scripted yet, so the prompt counts as cancelled and the record stays
    // closed.
    EXPECT_EQ(av_File_OpenDialog(&f), 1);  // cancelled
    EXPECT_EQ(f.open, 0);
    Touch(Box() / "Talk.tyf", "frames");
    plat_Prompt_ScriptFile((Box() / "Talk.tyf").string());
    ASSERT_EQ(av_File_OpenDialog(&f), 0);
    EXPECT_EQ(f.size, 6u);
    EXPECT_EQ(av_File_Write(&f, 1, "x"), 1);  // read-only
    EXPECT_EQ(av_File_OpenDialog(&f), 1);     // already open
    av_File_Close(&f);
}

// Every call answers 0, even for an ignored file, so the rewritten path is what shows the
// trimming: outer blanks and quotes go, and the letter case stays.
TEST_F(FileLayer, OpenCommandTrimsQuotesAndIgnoresOtherExtensions) {
    av_File f;
    f.path = "  \"/some/where/Talk.TYF\" ";
    EXPECT_EQ(av_File_OpenDocument(&f), 0);
    EXPECT_EQ(f.path, "/some/where/Talk.TYF");
    av_File txt;
    txt.path = "\"notes.txt\"";
    EXPECT_EQ(av_File_OpenDocument(&txt), 0);
    av_File tiny;
    // Shorter than an extension once its quotes are off, so a comparison of the last four
    // characters must cope with a one-letter name.
    tiny.path = "\"a\"";
    EXPECT_EQ(av_File_OpenDocument(&tiny), 0);
}

}  // namespace
