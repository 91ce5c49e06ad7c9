// The file writer: durable writes handed over by the loop thread, done in order on a thread of
// their own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "tests/support/config_home.h"

namespace {

namespace fs = std::filesystem;

// The writer keeps the order it was handed its jobs in, never puts a new file over one that
// exists, leaves no temporary file behind, and finishes everything before it stops.
TEST(FileWriter, KeepsTheOrderAndNeverReplacesAFileThatMustBeNew) {
    TestDataHome data;
    const fs::path dir = data.Path();
    const auto put = [](const fs::path& p, const std::string& text, bool mustBeNew) {
        plat_FileWriter_Put(p.string(), text.data(), text.size(), mustBeNew);
    };
    const auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::ofstream(dir / "kept") << "old";
    for (bool running : {false, true}) {
        SCOPED_TRACE(running ? "writer running" : "no writer: at once");
        if (running) plat_FileWriter_Start();
        plat_FileWriter_TakeFailures();
        put(dir / "a", "one", true);
        put(dir / "a", "two", false);
        put(dir / "kept", "new", true);
        put(dir / "c", "gone", true);
        plat_FileWriter_Delete((dir / "c").string());
        for (int i = 0; i < 50; i++) put(dir / ("n" + std::to_string(i)), std::to_string(i), true);
        if (running) plat_FileWriter_Stop();
        EXPECT_FALSE(plat_FileWriter_Busy());
        EXPECT_EQ(text(dir / "a"), "two");
        EXPECT_EQ(text(dir / "kept"), "old");
        EXPECT_FALSE(fs::exists(dir / "c"));
        EXPECT_EQ(text(dir / "n49"), "49");
        EXPECT_EQ(plat_FileWriter_TakeFailures(), 1u);
        EXPECT_FALSE(plat_FileWriter_Pending((dir / "n49").string()));
        EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 52);  // a, kept, n0..n49: no temporary file
        for (int i = 0; i < 50; i++) fs::remove(dir / ("n" + std::to_string(i)));
        fs::remove(dir / "a");
    }
}

// A move (a new file that replaces another) deletes the old file only once the new one is in
// place: when the new one cannot be made, what was stored stays, later content for the new name
// goes to the old file (never over the file that took the name), and the owner is told.
TEST(FileWriter, AMoveLeavesTheOldFileWhenTheNewOneCannotBeMade) {
    TestDataHome data;
    const fs::path dir = data.Path();
    const auto text = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    struct Case {
        const char* what;
        bool taken;  // the new name is another file's by the time the job runs
    } cases[] = {{"new name free", false}, {"new name taken", true}};
    for (bool running : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (running ? ", writer running" : ", at once"));
            fs::create_directories(dir / "from");
            fs::create_directories(dir / "to");
            std::ofstream(dir / "from" / "entry") << "stored";
            if (c.taken) std::ofstream(dir / "to" / "entry") << "other";
            if (running) plat_FileWriter_Start();
            plat_FileWriter_TakeFailures();
            const std::string moved = "moved";
            plat_FileWriter_Put((dir / "to" / "entry").string(), moved.data(), moved.size(), true,
                                (dir / "from" / "entry").string());
            const std::string later = "later";
            plat_FileWriter_Put((dir / "to" / "entry").string(), later.data(), later.size(), false);
            if (running) plat_FileWriter_Stop();
            EXPECT_EQ(plat_FileWriter_TakeFailures(), c.taken ? 1u : 0u);
            EXPECT_EQ(text(dir / "to" / "entry"), c.taken ? "other" : "later");
            EXPECT_EQ(fs::exists(dir / "from" / "entry"), c.taken);
            if (c.taken) EXPECT_EQ(text(dir / "from" / "entry"), "later");
            using Moves = std::vector<std::pair<std::string, std::string>>;
            Moves failed;
            if (c.taken) failed.emplace_back((dir / "to" / "entry").string(), (dir / "from" / "entry").string());
            EXPECT_EQ(plat_FileWriter_TakeFailedMoves(), failed);
            fs::remove_all(dir / "from");
            fs::remove_all(dir / "to");
        }
    }
}

}  // namespace
