// The window tiler in the windowed program: each new participant window opens where it covers
// no other, and Tile To Window and Tile To Desktop lay all of them out in participant order, with
// room kept for a picture that is hidden, below the toolbar, and clear of the chat window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QPainter>
#include <QScreen>
#include <QTest>
#include <vector>

#include "calls/bridge.h"
#include "calls/participants.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/text.h"
#include "ui/guest_list.h"
#include "ui/main_frame.h"
#include "ui/remote_video_window.h"
#include "ui/tiler.h"
#include "ui/windows.h"

namespace {

struct Tiling : WindowedProgram {
    ~Tiling() override {
        while (av_CP_Head) av_CP_Delete(av_CP_Head);
        QTest::qWait(5);
    }
    // The chat and the local window as their menu items show and hide them.
    void ShowChat(bool on) {
        if (((frame->ShownFlags() & 1) != 0) != on) frame->ToggleChatWindow();
    }
    void ShowLocal(bool on) {
        if (((frame->ShownFlags() & 2) != 0) != on) frame->OnCommand(ui_ID_LOCAL_AV);
    }
    void ShowDirectory(bool on) {
        if (((frame->DirectoryShown() & 1) != 0) != on) frame->ToggleDirectoryWindow();
    }
    // A participant whose window opens now, its picture shown or not.
    static cP* Open(const char* name, bool pictureShown) {
        cP* p = av_CP_New();
        av_Str_Copy(p->cP_Name, av_CP_kNameSize, name, av_CP_kNameSize - 1);
        p->cP_VideoShown = pictureShown ? 1 : 0;
        av_UI_Video_Open(p);
        return p;
    }
    // The main frame's client area (below its menu bar) on the screen.
    QPoint Client() const { return frame->mapToGlobal(QPoint(0, frame->menuWidget()->height())); }
    static QPoint At(const cP* p) { return p->cP_Window->pos(); }
    // Every shown window drawn where it stands on the screen.
    static void SaveScreen(const QString& name) {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        QImage picture(screen.size(), QImage::Format_RGB32);
        picture.fill(QColor(40, 60, 90));
        QPainter g(&picture);
        // The main frame at the bottom, the participants' windows, which float above it, on top.
        std::vector<QWidget*> windows = {ui_Windows.mainFrame}, participants;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (!w->isVisible() || w == ui_Windows.mainFrame) continue;
            (dynamic_cast<CRemoteVideo*>(w) ? participants : windows).push_back(w);
        }
        windows.insert(windows.end(), participants.begin(), participants.end());
        for (QWidget* w : windows) g.drawPixmap(w->geometry().topLeft() - screen.topLeft(), w->grab());
        g.end();
        picture.save(Test_ScreenshotPath(name));
    }
};

TEST_F(Tiling, NewWindowsOpenWhereNothingIsAndTheTileCommandsLayThemOut) {
    // Three windows open one after another in the workspace (the toolbar, the local, chat and
    // directory windows and the guest list hidden): none on another.
    ShowChat(false);
    ShowLocal(false);
    ShowDirectory(false);
    av_UI_Guests_Hide();
    EXPECT_EQ(ui_Tiler_Origin(), Client() + QPoint(4, 5)) << "where the local window starts";
    cP* a = Open("Ann", true);
    cP* b = Open("Ben", true);
    cP* c = Open("Cy", false);
    EXPECT_EQ(At(a), Client() + QPoint(4, 5));
    EXPECT_EQ(At(b), Client() + QPoint(176, 5)) << "the first place right of Ann's window, 4 pixels apart";
    EXPECT_EQ(At(c), Client() + QPoint(348, 5));
    for (cP* p : {a, b, c}) EXPECT_EQ(p->cP_TileState, ui_kTilePlaced);
    const int hidden = c->cP_Window->GetImageSize().height();
    ASSERT_EQ(hidden, 120);

    // Piled up, then tiled over the workspace below the toolbar, newest first: Cy's window keeps
    // room for its picture, and the row continues to its right until the workspace ends.
    for (cP* p : {a, b, c}) p->cP_Window->move(Client() + QPoint(200, 150));
    frame->OnCommand(ui_ID_VIEW_TOOLBAR);
    ASSERT_TRUE(frame->ToolBar()->isVisible());
    frame->resize(440, 700);
    ASSERT_TRUE(RunUntil([&] { return frame->size() == QSize(440, 700); }));
    frame->OnCommand(ui_ID_TILE_WINDOW);
    const int top = frame->GetToolbarHeight() + 5;
    EXPECT_EQ(ui_Tiler_Origin(), Client() + QPoint(4, top)) << "below the toolbar";
    EXPECT_EQ(At(c), Client() + QPoint(4, top));
    EXPECT_EQ(At(b), Client() + QPoint(178, top));
    EXPECT_EQ(At(a), Client() + QPoint(4, top + c->cP_Window->height() + hidden + 5))
        << "below the row's first window and the room its picture will take";
    for (cP* p : {a, b, c}) EXPECT_EQ(p->cP_TileState, ui_kTilePlaced);
    SaveScreen("tiled-to-window");

    // Over the desktop, clear of the local and chat windows and the guest list.
    ShowChat(true);
    ShowLocal(true);
    av_UI_Guests_Show();
    QWidget* local = ui_Windows.localVideo;
    ASSERT_TRUE(local && local->isVisible());
    QWidget* chat = ui_Windows.chat;
    ASSERT_TRUE(chat && chat->isVisible());
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    chat->setGeometry(QRect(screen.topLeft() + QPoint(10, 10), QSize(300, 200)));
    ASSERT_TRUE(RunUntil([&] { return chat->geometry().topLeft() == screen.topLeft() + QPoint(10, 10); }));
    frame->OnCommand(ui_ID_TILE_DESKTOP);
    EXPECT_EQ(ui_Tiler().GetMode(), 1);
    EXPECT_EQ(ui_Tiler_Origin(), screen.topLeft() + QPoint(4, 5));
    QWidget* guests = ui_GuestList();
    ASSERT_TRUE(guests && guests->isVisible());
    for (cP* p : {a, b, c}) {
        EXPECT_FALSE(p->cP_Window->frameGeometry().intersects(chat->frameGeometry())) << p->cP_Name;
        EXPECT_FALSE(p->cP_Window->frameGeometry().intersects(guests->frameGeometry())) << p->cP_Name;
        EXPECT_FALSE(p->cP_Window->frameGeometry().intersects(local->frameGeometry())) << p->cP_Name;
        EXPECT_TRUE(screen.contains(p->cP_Window->frameGeometry())) << p->cP_Name;
    }
    for (cP* p : {a, b})
        for (cP* q : {b, c})
            if (p != q) EXPECT_FALSE(p->cP_Window->frameGeometry().intersects(q->cP_Window->frameGeometry()));
    SaveScreen("tiled-to-desktop");

    // The mode stays: a window opened now goes where the desktop has room.
    cP* d = Open("Di", true);
    for (cP* p : {a, b, c})
        EXPECT_FALSE(d->cP_Window->frameGeometry().intersects(p->cP_Window->frameGeometry())) << p->cP_Name;
    EXPECT_FALSE(d->cP_Window->frameGeometry().intersects(chat->frameGeometry()));
}

}  // namespace
