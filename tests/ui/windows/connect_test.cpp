// "&Connect IP" from the main frame: the bookmark editor opens for a new connection, and its
// Connect places a real call to a headless peer. Also the editor's screening rules.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "calls/bookmarks.h"
#include "calls/connection.h"
#include "calls/participants.h"
#include "calls/session.h"
#include "calls/status.h"
#include "platform/event_loop.h"
#include "platform/host.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/datagram.h"
#include "transport/port.h"
#include "transport/tick.h"
#include "ui/app.h"
#include "ui/bookmark_editor.h"
#include "ui/call_notice.h"
#include "ui/controls.h"
#include "ui/main_frame.h"
#include "calls/settings.h"
#include "ui/windows.h"

namespace {

// The program with its main frame on 127.0.0.2, and the bookmark editor opened last.
struct Program : WindowedProgram {
    CEditBookmarkDlg* Editor() {
        return av_UI_BmEdit_List ? static_cast<CEditBookmarkDlg*>(av_UI_BmEdit_List->dialog) : nullptr;
    }
};

TEST_F(Program, ConnectIpPlacesACallThroughTheBookmarkEditor) {
    PeerProcess peer("127.0.0.3");
    ASSERT_TRUE(peer.Started());
    ASSERT_NE(peer.WaitReady(), "");

    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    CEditBookmarkDlg* editor = Editor();
    ASSERT_NE(editor, nullptr);
    // A new connection: an address, caller ID mode with its caller ID dialog, Save waiting for both texts.
    EXPECT_EQ(static_cast<QLabel*>(editor->Control(1221))->text(), "IP Address");
    EXPECT_EQ(static_cast<QLabel*>(editor->Control(1231))->text(), "When in caller ID mode...");
    EXPECT_TRUE(static_cast<QRadioButton*>(editor->Control(1228))->isChecked());
    EXPECT_FALSE(editor->Control(32898)->isEnabled());
    QTest::keyClicks(editor->Control(1225), "Peer three");
    EXPECT_FALSE(editor->Control(32898)->isEnabled());
    QTest::keyClicks(editor->Control(1223), "127.0.0.3");
    EXPECT_TRUE(editor->Control(32898)->isEnabled());
    QTest::qWait(20);
    editor->grab().save(Test_ScreenshotPath("bookmark-editor-connect-ip"));

    QTest::mouseClick(static_cast<QPushButton*>(editor->Control(1220)), Qt::LeftButton);
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
    ASSERT_TRUE(PeerSays(peer, "event asked 127.0.0.2")) << "no call arrived";
    peer.Send("answer 127.0.0.2 accept");
    ASSERT_TRUE(PeerSays(peer, "event connected 127.0.0.2"));
    EXPECT_TRUE(Test_RunUntil([] { return av_CP_Head && av_CC_IsActive(av_CP_Head->cP_CC); }, 5000));
    frame->grab().save(Test_ScreenshotPath("main-frame-in-a-call"));

    // Close All Windows ends the call.
    frame->OnCommand(ui_ID_CLOSE_ALL);
    EXPECT_TRUE(PeerSays(peer, "event closed 127.0.0.2"));
}

// A caller never seen before is asked about as one without a bookmark, "Not found": the contact-log
// entry made for that very call is not a bookmark of the caller's. A caller with one shows its name.
TEST_F(Program, FirstTimeCallerIsNotFoundAndABookmarkedOneShowsItsName) {
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    CEditBookmarkDlg* editor = Editor();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->Control(1225), "Quinn");
    QTest::keyClicks(editor->Control(1223), "127.0.0.4");
    QTest::mouseClick(static_cast<QPushButton*>(editor->Control(32898)), Qt::LeftButton);
    const struct {
        const char* address;
        const char* shown;
    } callers[] = {{"127.0.0.3", "Not found"}, {"127.0.0.4", "Quinn"}};
    for (const auto& c : callers) {
        SCOPED_TRACE(c.address);
        PeerProcess peer(c.address);
        ASSERT_TRUE(peer.Started());
        ASSERT_NE(peer.WaitReady(), "");
        peer.Send("call 127.0.0.2");
        ASSERT_TRUE(RunUntil([] { return av_UI_Call_Head() && av_UI_Call_Head()->dialog; }, 8000));
        CConnectRequestDlg* notice = av_UI_Call_Head()->dialog;
        EXPECT_EQ(notice->BookmarkField()->text(), c.shown);
        QTest::mouseClick(notice->Button(ui_Call_kChoiceBusy), Qt::LeftButton);
        EXPECT_TRUE(PeerSays(peer, "event closed 127.0.0.2"));
    }
}

TEST_F(Program, ScreeningStaysOrderedAcrossModesAndBlacklistResetsIt) {
    QTest::keyClick(frame, Qt::Key_N, Qt::ControlModifier);
    CEditBookmarkDlg* editor = Editor();
    ASSERT_NE(editor, nullptr);
    av_UI_BmEditRecord* r = av_UI_BmEdit_List;
    auto* mode = static_cast<CMyButton*>(editor->Control(1226));
    auto click = [](QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5)); };
    // Caller ID -> do not disturb -> auto-accept.
    click(mode);
    click(mode);
    EXPECT_EQ(r->mode, 0);
    EXPECT_EQ(static_cast<QLabel*>(editor->Control(1231))->text(), "When in auto-connect mode...");
    // Busy in auto-accept raises the later modes to busy; the mode's own choice is kept when it is left.
    click(editor->Control(1229));
    EXPECT_EQ((std::vector<int>{r->screening[0], r->screening[1], r->screening[2]}), (std::vector<int>{0, 2, 2}));
    click(mode);
    EXPECT_EQ(r->screening[0], 2);
    click(mode);  // do not disturb
    click(editor->Control(1227));  // accept lowers the earlier two
    EXPECT_EQ((std::vector<int>{r->screening[0], r->screening[1], r->screening[2]}), (std::vector<int>{0, 0, 2}));
    click(editor->Control(1230));
    EXPECT_EQ((std::vector<int>{r->screening[0], r->screening[1], r->screening[2]}), (std::vector<int>{3, 3, 3}));
    EXPECT_EQ(mode->GetState(), 3);
    EXPECT_FALSE(mode->isEnabled());
    click(editor->Control(1230));
    EXPECT_EQ((std::vector<int>{r->screening[0], r->screening[1], r->screening[2]}), (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(mode->isEnabled());
    // Escape cancels, and the record goes back.
    QTest::keyClick(editor, Qt::Key_Escape);
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
}

}  // namespace
