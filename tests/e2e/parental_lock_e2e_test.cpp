// The shipped program with the parental lock on: no password given (Cancel, which is what a run
// nobody watches answers) ends it before any subsystem starts; and a first run nobody watches
// goes on without the setup wizard.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/config_home.h"
#include "tests/support/program.h"

namespace {

// The digest of "secret", as the lock stores it.
const char kDigest[] =
    "$argon2id$v=19$m=65536,t=2,p=1$UpMvkIehUjhSlnc7WYMkUw$O9pOHzLo1/+Ppqd2JQlnPgWb5BOGmd1awrYF9PaTc1A";

void WriteSettings(const TestConfigHome& home, const std::string& text) {
    std::system(("mkdir -p '" + home.Path() + "/Kelmar' && chmod 700 '" + home.Path() + "/Kelmar'").c_str());
    std::ofstream(home.SettingsFile()) << "[Audio]\nSoundInput=null\nSoundOutput=null\n" << text;
}

TEST(ProgramLock, CancelledPasswordEndsTheProgramBeforeAnySubsystemStarts) {
    TestConfigHome home;
    WriteSettings(home, std::string("[App]\nFirstTime=1\nAutoOpen=1\nLastTimeRun=\"") + kDigest + "\"\n");
    TestProgram p(home.Path());
    ASSERT_EQ(p.Wait(), 0) << p.Output();
    const std::vector<std::string> steps = {"main frame", "video defaults", "settings", "parental lock"};
    EXPECT_EQ(p.Lines("Tessaly: "), steps) << p.Output();
    EXPECT_EQ(p.Lines("Parental lock: ").size(), 1u) << p.Output();
    EXPECT_EQ(p.Output().find("secret"), std::string::npos);
}

TEST(ProgramLock, UnattendedFirstRunStartsWithoutTheWizard) {
    ASSERT_EQ(std::system("ip addr add 127.0.0.2/8 dev lo 2>/dev/null || true"), 0);
    TestConfigHome home;
    TestProgram p(home.Path());
    ASSERT_TRUE(p.WaitForLine("Tessaly: running")) << p.Output();
    EXPECT_EQ(p.Lines("Setup wizard: not shown in an unattended run").size(), 1u) << p.Output();
    p.Signal(SIGTERM);
    EXPECT_EQ(p.Wait(), 0) << p.Output();
}

}  // namespace
