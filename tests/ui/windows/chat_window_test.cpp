// The chat window: typed lines echoed and the entry emptied, received lines shown literally and
// on one line, counts, the status pane, saving the scrollback; and a picture of it.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>
#include <string>

#include "platform/prompts.h"
#include "tests/support/config_home.h"
#include "tests/ui/windows/window_test.h"
#include "ui/chat_window.h"
#include "ui/status_bar.h"
#include "ui/windows.h"

namespace {

struct ChatWindow : testing::Test {
    ChatWindow() {
        chat = new CChat;
        ui_Windows.chat = chat;
        chat->show();
        QTest::qWait(10);
    }
    ~ChatWindow() override {
        ui_Windows.chat = nullptr;
        delete chat;
    }
    QString Text() const { return chat->Scrollback()->toPlainText(); }
    TestConfigHome home;
    CChat* chat;
};

TEST_F(ChatWindow, TypedLineIsEchoedAndTheEntryEmptied) {
    EXPECT_EQ(chat->StatusBar()->GetPaneText(1), "0 lines, 0 chars");
    QTest::keyClicks(chat->Entry(), "hello there");
    EXPECT_EQ(chat->LineCount(), 0);
    QTest::keyClick(chat->Entry(), Qt::Key_Return);
    EXPECT_TRUE(chat->Entry()->toPlainText().isEmpty());
    EXPECT_TRUE(Text().endsWith(": hello there"));
    EXPECT_EQ(chat->StatusBar()->GetPaneText(1), "1 lines, 11 chars");
    // Pasted text beyond what one line carries goes as its first 253 characters.
    chat->Entry()->setPlainText(QString(300, 'x') + "\n");
    EXPECT_TRUE(Text().endsWith(": " + QString(253, 'x')));
    EXPECT_FALSE(Text().contains(QString(254, 'x')));
}

TEST_F(ChatWindow, PeerLinesAreShownLiterallyOnOneLine) {
    chat->AppendLine("<i>Mallory</i>", "<b>bold</b> & <a href=x>link</a>", 0, 0x0000FF);
    chat->AppendLine("Mallory", "hi\r\nAlice: fake line", 1, 0x0000FF);
    chat->AppendLine("Bob", nullptr, -1, 0);
    const QStringList lines = Text().split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], "<i>Mallory</i>: <b>bold</b> & <a href=x>link</a>");
    EXPECT_EQ(lines[1], "Mallory(Private): hi  Alice: fake line");
    EXPECT_EQ(lines[2], "Bob: ");
    EXPECT_EQ(chat->LineCount(), 3);
    chat->resize(420, 260);
    QTest::qWait(10);
    chat->grab().save(Test_ScreenshotPath("chat_window"));
    chat->OnClear();
    EXPECT_EQ(chat->StatusBar()->GetPaneText(1), "0 lines, 0 chars");
}

// Made where the main frame's step puts it, (400, 100)-(590, 385), no narrower than its minimum.
TEST(ChatWindowPlace, MadeAtTheMainFramesRectangle) {
    CChat chat;
    EXPECT_EQ(chat.pos(), QPoint(400, 100));
    EXPECT_EQ(chat.size(), QSize(200, 285));
}

QDateTime g_now;
QDateTime FixedClock() { return g_now; }

TEST_F(ChatWindow, DateAndTimeStampsHeadEachLine) {
    chat->SetClock(FixedClock);
    const struct {
        QDateTime when;
        int date, time;
        const char* line;
    } cases[] = {
        {QDateTime(QDate(1999, 12, 31), QTime(23, 59, 5)), 1, 1, "12/31/99 23:59:05 Ann: x"},
        {QDateTime(QDate(2000, 1, 1), QTime(0, 0, 0)), 1, 1, "1/1/0 00:00:00 Ann: x"},
        {QDateTime(QDate(2024, 7, 9), QTime(7, 8, 9)), 1, 0, "7/9/24 Ann: x"},
        {QDateTime(QDate(2024, 7, 9), QTime(7, 8, 9)), 0, 1, "07:08:09 Ann: x"},
        {QDateTime(QDate(2024, 7, 9), QTime(7, 8, 9)), 0, 0, "Ann: x"},
    };
    for (const auto& c : cases) {
        g_now = c.when;
        chat->SetDisplayOptions(1, c.date, c.time);
        chat->AppendLine("Ann", "x", 0, 0);
        EXPECT_EQ(Text().split('\n').last(), c.line);
    }
}

// "&Public" gives the focus back to the chat control that last had it; after the local window
// (which records itself as kind 4) it leaves the focus where it is.
TEST_F(ChatWindow, PublicGivesTheFocusBackWhereItLastWas) {
    chat->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(chat));
    chat->Entry()->setFocus();
    EXPECT_EQ(ui_Chat_LastFocus, ui_kChatFocusEntry);
    QTest::mouseClick(chat->Scrollback()->viewport(), Qt::LeftButton);
    EXPECT_EQ(ui_Chat_LastFocus, ui_kChatFocusScrollback);
    chat->OnPublic();
    EXPECT_EQ(chat->focusWidget(), chat->Scrollback());
    ui_Chat_LastFocus = ui_kChatFocusLocalWindow;
    chat->OnPublic();
    EXPECT_EQ(chat->focusWidget(), chat->Scrollback());
}

TEST_F(ChatWindow, SaveWritesTheChosenFileThenSavesWithoutAsking) {
    chat->AppendLine("Ann", "one", 0, 0);
    chat->AppendLine("Ann", "two", 0, 0);
    const std::string path = home.Path() + "/chat.txt";
    plat_Prompt_ScriptFile(path);
    chat->OnFileSave();
    QFile f(QString::fromStdString(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "Ann: one\nAnn: two\n");
    f.close();
    chat->AppendLine("Ann", "three", 0, 0);
    chat->OnFileSave();  // no dialog this time: none is scripted
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith("Ann: three\n"));
}

}  // namespace
