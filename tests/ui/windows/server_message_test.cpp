// The server message window: how a server's text is split into lines, and the window the directory
// server fixture's message opens (its place, its anchors, Escape, and its end a minute later).
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "calls/bridge.h"
#include "calls/directory_client.h"
#include "tests/support/harness.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "ui/main_frame.h"
#include "ui/server_message.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {

TEST(ServerMessageText, EachCarriageReturnEndsALineAndALastPieceNeedsTwoCharacters) {
    const struct {
        const char* text;
        QStringList lines;
    } cases[] = {
        {"Hello\rWorld", {"Hello", "World"}},
        {"one\rtwo\rX", {"one", "two"}},                  // the single character after the last CR goes
        {"one\r\ntwo\r\n", {"one", "two"}},               // so does the line feed of a last CR LF
        {"one\r\n\r\nthree", {"one", "", "three"}},       // an empty line stays
        {"Welcome", {"Welcome"}},                         // no CR: the whole text is the last piece
        {"W", {}},
        {"", {}},
        {"\r", {""}},
        {"a\tb\x01" "c\rd\ne", {"a b c", "d\ne"}},        // plain text: controls blank, line feeds break
        {"<b>bold</b>\r&amp;", {"<b>bold</b>", "&amp;"}},  // markup shows as typed
    };
    for (const auto& c : cases) EXPECT_EQ(ui_Text_ServerLines(c.text, CMotdDlg::kTextMax), c.lines) << c.text;

    // Only the first 4096 bytes of a text are read.
    const std::string longText = std::string(5000, 'x') + "\rtail";
    const QStringList lines = ui_Text_ServerLines(longText.c_str(), CMotdDlg::kTextMax);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0].size(), CMotdDlg::kTextMax);
}

// This copy registered at the directory server fixture on 127.0.0.9, whose message of the day
// the test chooses.
struct ServerMessage : WindowedProgram {
    ServerMessage() : server("127.0.0.9", {}, {}, {}, TESSALY_DIRSERVER_PATH) { EXPECT_NE(server.WaitReady(), ""); }
    ~ServerMessage() override { av_DS_Shutdown(); }
    void Register() {
        av_DS_Shutdown();
        av_DS_Initialize("");
        av_DS_SetServer("127.0.0.9");
    }
    QList<CMotdDlg*> Windows() const { return ui_ChildrenOf<CMotdDlg>(frame); }
    PeerProcess server;
};

TEST_F(ServerMessage, TheServersMessageOpensAWindowThatResizesByItsAnchorsAndClosesAfterAMinute) {
    // The reply to the message request: its header, then "Hello", CR, "World".
    ASSERT_EQ(server.Command("reply_raw 8 18000000" "48656c6c6f0d576f726c64"), "ok reply_raw");
    Register();
    ASSERT_TRUE(RunUntil([&] { return Windows().size() == 1 && Windows()[0]->isVisible(); }, 10000));
    QPointer<CMotdDlg> d = Windows()[0];
    EXPECT_EQ(d->windowTitle(), "Tessaly Server Message");
    EXPECT_EQ(d->TextEdit()->toPlainText(), "\nHello\nWorld");
    EXPECT_EQ(d->LineCount(), 2);
    EXPECT_TRUE(d->TextEdit()->isReadOnly());
    EXPECT_EQ(d->pos(), QPoint(200, 200));
    EXPECT_FALSE(d->windowFlags().testFlag(Qt::WindowCloseButtonHint));
    d->grab().save(Test_ScreenshotPath("server-message"));

    // 100 wider and 50 taller: the text grows by as much, OK moves by as much; smaller is refused.
    const QSize start = d->size();
    const QRect text = d->TextEdit()->geometry(), ok = d->OkButton()->geometry();
    d->resize(start + QSize(100, 50));
    ASSERT_TRUE(RunUntil([&] { return d->TextEdit()->geometry().size() == text.size() + QSize(100, 50); }));
    EXPECT_EQ(d->TextEdit()->geometry().topLeft(), text.topLeft());
    EXPECT_EQ(d->OkButton()->geometry(), ok.translated(100, 50));
    d->grab().save(Test_ScreenshotPath("server-message-wider"));
    d->resize(start - QSize(40, 40));
    EXPECT_EQ(d->size(), start);

    // Escape hides it at once; it ends when its minute is up (here the timer is made to run out).
    EXPECT_EQ(d->CloseTimer()->interval(), CMotdDlg::kLifetimeMs);
    EXPECT_TRUE(d->CloseTimer()->isActive());
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_FALSE(d->isVisible());
    EXPECT_FALSE(d.isNull());
    d->CloseTimer()->start(10);
    EXPECT_TRUE(RunUntil([&] { return d.isNull(); }));

    // Each message opens a window of its own; OK (or Enter) ends one.
    av_UI_ShowMOTD("first\rmessage");
    av_UI_ShowMOTD("second\rmessage");
    ASSERT_EQ(Windows().size(), 2);
    QPointer<CMotdDlg> first = Windows()[0];
    QTest::mouseClick(first->OkButton(), Qt::LeftButton);
    EXPECT_TRUE(RunUntil([&] { return first.isNull(); }));
    ASSERT_EQ(Windows().size(), 1);
    QPointer<CMotdDlg> second = Windows()[0];
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_TRUE(RunUntil([&] { return second.isNull(); }));
}

}  // namespace
