// The guest list in the windowed program with members made by hand: rows stacked in list order,
// expanded and collapsed by their button and by the Options menu, the frame fitted to them, the
// count pane, rows that outlive no participant and give their ids back, and the close box that
// only hides the list, which stays hidden at the next start.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QPointer>
#include <QTest>
#include <string>

#include "calls/bridge.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/settings.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/text.h"
#include "ui/controls.h"
#include "ui/guest_list.h"
#include "ui/main_frame.h"

namespace {

struct GuestList : WindowedProgram {
    // A member of the joined conference as room membership marks one.
    static cP* Member(const char* name) {
        cP* p = av_CP_New();
        av_Str_Copy(p->cP_Name, av_CP_kNameSize, name, av_CP_kNameSize - 1);
        p->cP_RoomMember = 1;
        return p;
    }
    static QRect RowRect(const cP* p) {
        const int32_t* r = p->cP_GuestRowRect;
        return QRect(r[0], r[1], r[2] - r[0], r[3] - r[1]);
    }
    static int Rows(CPLFrameWnd* f) { return f->height() - f->ChromeHeight(); }
};

// The seven controls a collapsed row hides.
const int kExpandedButtons[] = {ui_ID_PL_VIDEO, ui_ID_PL_CHAT, ui_ID_PL_AUDIO, ui_ID_PL_PRIVATE};

bool ExpandedControlsVisible(CPLVideo* row, bool visible) {
    for (int id : kExpandedButtons)
        if (row->Button(id)->isVisible() != visible) return false;
    for (int k = 0; k < 3; ++k)
        if (row->Indicator(k)->isVisible() != visible) return false;
    return true;
}

TEST_F(GuestList, RowsStackInListOrderAndTheFrameFitsThem) {
    CPLFrameWnd* f = ui_GuestList();
    ASSERT_NE(f, nullptr);
    // First run: shown at 400, 100, 170 by 195, and not in a room (the count pane empty).
    EXPECT_TRUE(f->isVisible());
    EXPECT_TRUE(av_UI_Room_IsGuestListShown());
    EXPECT_EQ(f->geometry(), QRect(400, 100, 170, 195));
    EXPECT_EQ(f->windowTitle(), "Guest List");
    av_UI_Guests_RefreshAll();
    EXPECT_EQ(f->TitleText(), "Not in room");
    EXPECT_EQ(f->CountText(), "");
    f->SetCount(-5);
    EXPECT_EQ(f->CountText(), "empty");
    EXPECT_FALSE(f->Command(ui_ID_PL_ABOUT)->isEnabled()) << "About Guest List has no handler";

    cP* carol = Member("Carol");
    cP* bob = Member("Bob");
    cP* alice = Member("Alice");
    av_UI_Guests_Layout();
    av_UI_Guests_RefreshAll();
    EXPECT_EQ(ui_Guests_FreeSlots(), ui_kPLRowSlots - 3);
    EXPECT_EQ(ui_GuestRow(alice)->Id(), 0xE900) << "ids go first in, first out";
    EXPECT_EQ(ui_GuestRow(carol)->Id(), 0xE902);
    EXPECT_EQ(Rows(f), 3 * 55);

    // Bob's button collapses his row: its seven controls go and the list shrinks by 38.
    CPLVideo* row = ui_GuestRow(bob);
    ASSERT_TRUE(ExpandedControlsVisible(row, true));
    QTest::mouseClick(row->Button(ui_ID_PL_EXPAND), Qt::LeftButton);
    EXPECT_EQ(bob->cP_RoomSelected, 0);
    EXPECT_EQ(row->Button(ui_ID_PL_EXPAND)->GetState(), 1);
    EXPECT_TRUE(ExpandedControlsVisible(row, false));
    EXPECT_TRUE(row->Button(ui_ID_PL_SHOW_WINDOW)->isVisibleTo(row)) << "the picture's button is never hidden";
    EXPECT_EQ(RowRect(alice), QRect(0, 0, 166, 55));
    EXPECT_EQ(RowRect(bob), QRect(0, 55, 166, 17));
    EXPECT_EQ(RowRect(carol), QRect(0, 72, 166, 55));
    EXPECT_EQ(Rows(f), 127);
    EXPECT_EQ(ui_GuestRow(carol)->geometry(), RowRect(carol)) << "the rows moved to their places";
    f->grab().save(Test_ScreenshotPath("guest-list-one-collapsed"));

    f->OnCommand(ui_ID_PL_COLLAPSE_ALL);
    for (cP* p : {alice, bob, carol}) {
        EXPECT_EQ(p->cP_RoomSelected, 0);
        EXPECT_FALSE(ui_GuestRow(p)->IsExpanded());
    }
    EXPECT_EQ(RowRect(carol), QRect(0, 34, 166, 17));
    EXPECT_EQ(Rows(f), 3 * 17);
    f->grab().save(Test_ScreenshotPath("guest-list-collapsed"));
    f->OnCommand(ui_ID_PL_EXPAND_ALL);
    for (cP* p : {alice, bob, carol}) EXPECT_TRUE(ExpandedControlsVisible(ui_GuestRow(p), true));
    EXPECT_EQ(Rows(f), 3 * 55);
    EXPECT_EQ(ui_GuestRow(bob)->Button(ui_ID_PL_EXPAND)->GetState(), 0);
    f->grab().save(Test_ScreenshotPath("guest-list-expanded"));

    // A participant that goes takes its row; a click that reaches the row meanwhile finds nobody.
    QPointer<CPLVideo> gone = ui_GuestRow(alice);
    av_CP_Delete(alice);
    EXPECT_EQ(ui_Guests_FreeSlots(), ui_kPLRowSlots - 2);
    for (int id : {ui_ID_PL_VIDEO, ui_ID_PL_AUDIO, ui_ID_PL_CHAT, ui_ID_PL_PRIVATE, ui_ID_PL_SHOW_WINDOW, ui_ID_PL_EXPAND})
        gone->OnCommand(id);
    EXPECT_TRUE(RunUntil([&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return gone.isNull();
    }));
    av_UI_Guests_Layout();
    EXPECT_EQ(RowRect(bob), QRect(0, 0, 166, 55));
    cP* dave = Member("Dave");
    av_UI_Guests_Layout();
    EXPECT_EQ(ui_GuestRow(dave)->Id(), 0xE903) << "a returned id goes to the back of the queue";

    for (cP* p : {bob, carol, dave}) av_CP_Delete(p);
    av_UI_Guests_Layout();
    EXPECT_EQ(ui_Guests_FreeSlots(), ui_kPLRowSlots);
    EXPECT_EQ(Rows(f), 0) << "no member: only the menu and status bars";
    f->grab().save(Test_ScreenshotPath("guest-list-empty"));
}

TEST_F(GuestList, TheCloseBoxOnlyHidesTheListAndTheNextStartKeepsItHidden) {
    CPLFrameWnd* f = ui_GuestList();
    ASSERT_NE(f, nullptr);
    f->move(300, 200);
    ASSERT_TRUE(RunUntil([&] { return f->pos() == QPoint(300, 200); }));
    const QRect where = f->geometry();
    EXPECT_EQ(av_Pref_PLWinLeft_Get(), where.left()) << "the place is stored as the list moves";
    EXPECT_EQ(av_Pref_PLWinTop_Get(), where.top());
    f->close();
    EXPECT_EQ(ui_GuestList(), f) << "the list is kept";
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(av_UI_Room_IsGuestListShown());
    EXPECT_EQ(av_Pref_PLOpen_Get(), 0);

    // The main frame's Guest List command shows it and hides it again.
    frame->OnCommand(ui_ID_GUEST_LIST);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(av_Pref_PLOpen_Get(), 1);
    EXPECT_TRUE(frame->Action(ui_ID_GUEST_LIST)->isChecked());
    frame->OnCommand(ui_ID_GUEST_LIST);
    EXPECT_FALSE(f->isVisible());
    EXPECT_FALSE(frame->Action(ui_ID_GUEST_LIST)->isChecked());

    // The next start makes the list where it was and leaves it hidden.
    av_UI_Guests_Initialize();
    CPLFrameWnd* again = ui_GuestList();
    ASSERT_NE(again, nullptr);
    EXPECT_FALSE(again->isVisible());
    EXPECT_FALSE(av_UI_Room_IsGuestListShown());
    EXPECT_EQ(again->geometry().topLeft(), where.topLeft());
}

}  // namespace
