// What the program remembers of its windows when it closes: whether the chat and directory windows
// were open, as they stand at that moment.
#include <gtest/gtest.h>

#include "calls/settings.h"
#include "tests/ui/windows/program_fixture.h"
#include "ui/main_frame.h"
#include "ui/windows.h"

namespace {

using WindowStates = WindowedProgram;

TEST_F(WindowStates, ChatAndDirectoryOpenStatesAreSavedAsTheyStandAtClose) {
    // The first run opened both; the directory is closed again and the chat closed and reopened.
    frame->ToggleDirectoryWindow();
    frame->ToggleChatWindow();
    frame->ToggleChatWindow();
    ASSERT_TRUE(ui_Windows.chat && ui_Windows.chat->isVisible());
    frame->close();  // the program's close: shutdown, then the windows' states are saved
    EXPECT_EQ(av_Pref_ChatOpen_Get(), 1);
    EXPECT_EQ(av_Pref_DBOpen_Get(), 0);
}

}  // namespace
