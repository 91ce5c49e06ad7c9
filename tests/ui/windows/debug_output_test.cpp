// The debug output window: typing the code into the local window's caption banner opens it, it
// follows the log's newest line, a writer on another thread never waits for it, it keeps a bounded
// number of lines, and typing the code away or Escape ends it.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollBar>
#include <QTest>

#include <string>
#include <thread>

#include "calls/settings.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/log.h"
#include "ui/debug_output.h"
#include "ui/local_video_window.h"
#include "ui/windows.h"

namespace {

struct DebugOutput : WindowedProgram {
    DebugOutput() {
        av_Pref_BannerText_Set("");
        av_UI_LocalVideo_Create();
        local = static_cast<CLocalVideo*>(ui_Windows.localVideo);
    }
    ~DebugOutput() override { delete local; }
    // Types as the user would: Shift for the capitals.
    void Type(const std::string& text) {
        for (char c : text) local->OnChar(c, c >= 'A' && c <= 'Z');
    }
    CDebugOutputDlg* Window() const { return static_cast<CDebugOutputDlg*>(ui_Windows.debugOutput); }
    QStringList Lines() const { return Window()->TextEdit()->toPlainText().split('\n'); }
    bool Shows(const QString& line) {
        return RunUntil([&] { return Lines().contains(line); });
    }
    CLocalVideo* local = nullptr;
};

TEST_F(DebugOutput, TheBannerCodeOpensAWindowThatFollowsTheLogAndTypingItAwayClosesIt) {
    ASSERT_NE(local, nullptr);
    Type("say ShowLo");
    EXPECT_EQ(ui_Windows.debugOutput, nullptr);
    Type("g");
    QPointer<CDebugOutputDlg> d = Window();
    ASSERT_FALSE(d.isNull());
    EXPECT_TRUE(d->isVisible());
    EXPECT_EQ(d->windowTitle(), "Debug Output");
    EXPECT_EQ(d->parentWidget(), local);

    // Each line goes at the bottom and the view follows it.
    for (int i = 0; i < 300; i++) av_Log_TextInt(1, "line", i);
    ASSERT_TRUE(Shows("line 299"));
    const QScrollBar* bar = d->TextEdit()->verticalScrollBar();
    EXPECT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    d->grab().save(Test_ScreenshotPath("debug-output"));

    // A writer on another thread finishes while this thread is not serving the window at all: it
    // never waits. What the window could not take in time is said in one line before the newest.
    std::thread writer([] {
        for (int i = 0; i < 3000; i++) av_Log_TextInt(1, "burst", i);
    });
    writer.join();
    ASSERT_TRUE(Shows("burst 2999"));
    const QStringList lines = Lines();
    const qsizetype note = lines.indexOf("(2000 earlier lines not shown)");
    ASSERT_GE(note, 0);
    EXPECT_EQ(lines.mid(note + 1, 2), (QStringList{"burst 2000", "burst 2001"}));
    EXPECT_EQ(lines.indexOf("burst 2999") - note, CDebugOutputDlg::kQueuedLines);
    EXPECT_EQ(bar->value(), bar->maximum());

    // The window keeps the newest lines up to its bound.
    for (int batch = 0; batch < 6; batch++) {
        for (int i = 0; i < 1000; i++) av_Log_TextInt(1, "more", batch * 1000 + i);
        ASSERT_TRUE(Shows(QString("more %1").arg(batch * 1000 + 999)));
    }
    EXPECT_EQ(d->TextEdit()->document()->blockCount(), CDebugOutputDlg::kWindowLines);
    EXPECT_FALSE(Lines().contains("line 0")) << "the oldest lines gave way";

    // The banner keeps 24 characters: 17 more still hold the code, the 18th pushes its "S" out.
    Type("abcdefghijklmnopq");
    EXPECT_EQ(ui_Windows.debugOutput, d.data());
    Type("r");
    EXPECT_TRUE(d.isNull());
    EXPECT_EQ(ui_Windows.debugOutput, nullptr);
    av_Log_Text(1, "with no window this line goes nowhere");

    // Typed again it opens a new window, which Escape ends.
    Type("ShowLog");
    d = Window();
    ASSERT_FALSE(d.isNull());
    EXPECT_EQ(d->TextEdit()->toPlainText(), "");
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_EQ(ui_Windows.debugOutput, nullptr);
    EXPECT_TRUE(RunUntil([&] { return d.isNull(); }));
}

}  // namespace
