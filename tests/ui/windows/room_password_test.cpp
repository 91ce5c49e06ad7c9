// The room password dialogs of the windowed program against the directory server fixture: they
// open without holding the loop, a wrong password brings "Incorrect Password!" with Retry, the
// right one enters the room, and Cancel sends nothing. Pictures of both.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <string>

#include "calls/directory_client.h"
#include "calls/rooms.h"
#include "tests/support/harness.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "transport/tick.h"
#include "ui/room_password.h"

namespace {

// The core on 127.0.0.2 registered at the directory server fixture on 127.0.0.9, which has a
// room "Lounge" with the password "secret".
struct RoomPassword : WindowedProgram {
    RoomPassword() : server("127.0.0.9", {}, {}, {}, TESSALY_DIRSERVER_PATH) {
        EXPECT_NE(server.WaitReady(), "");
        const std::string made = server.Command("add_room Lounge 10 secret");
        roomId = std::stol(made.substr(made.rfind(' ') + 1));
        av_UI_Room_ResetForTest();
        // Start-up registered nowhere: the client starts again, at the fixture.
        av_DS_Shutdown();
        av_DS_Initialize("");
        av_DS_SetServer("127.0.0.9");
        EXPECT_TRUE(Test_RunUntil([] { return av_DS_GetStatus() == 3; }, 10000)) << "registered";
    }
    ~RoomPassword() override {
        delete ui_RoomPassword_Dialog();
        delete ui_RoomPassword_Question();
        av_DS_Shutdown();
        av_UI_Room_ResetForTest();
    }
    // The room as the directory lists it: id (as received), members, maximum, locked, name.
    void Enter() {
        uint8_t room[32] = {};
        const uint8_t id[4] = {0, 0, static_cast<uint8_t>(roomId >> 8), static_cast<uint8_t>(roomId)};
        std::memcpy(room, id, 4);
        room[5] = 10;
        room[6] = 1;
        std::memcpy(room + 8, "Lounge", 6);
        av_CC_EnterRoom(room);
    }
    static CPasswordDlg* Dialog() {
        Test_RunUntil([] { return ui_RoomPassword_Dialog() && ui_RoomPassword_Dialog()->isVisible(); });
        return ui_RoomPassword_Dialog();
    }
    PeerProcess server;
    long roomId = 0;
};

TEST_F(RoomPassword, WrongPasswordOffersARetryAndTheRightOneEntersTheRoom) {
    Enter();
    // The dialog is up and the loop goes on: ticks pass while it waits for the user.
    CPasswordDlg* d = Dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Enter Password");
    EXPECT_EQ(d->Edit()->echoMode(), QLineEdit::Password);
    EXPECT_FALSE(d->InfoButton()->isEnabled()) << "no group with an information text is selected";
    const int32_t opened = av_Tick_Now();
    EXPECT_TRUE(Test_RunUntil([&] { return av_Tick_Diff(av_Tick_Now(), opened) >= 30; }));
    EXPECT_TRUE(d->isVisible());
    QTest::keyClicks(d->Edit(), "wrong");
    d->adjustSize();
    d->grab().save(Test_ScreenshotPath("room-password"));
    QTest::mouseClick(d->SubmitButton(), Qt::LeftButton);

    // The server says the password is wrong: "Incorrect Password!" with Retry and Cancel.
    ASSERT_TRUE(Test_RunUntil([] { return ui_RoomPassword_Question() && ui_RoomPassword_Question()->isVisible(); },
                              10000));
    QMessageBox* box = ui_RoomPassword_Question();
    EXPECT_EQ(box->text(), "Incorrect Password!");
    ASSERT_NE(box->button(QMessageBox::Retry), nullptr);
    ASSERT_NE(box->button(QMessageBox::Cancel), nullptr);
    box->grab().save(Test_ScreenshotPath("room-password-incorrect"));
    QTest::mouseClick(box->button(QMessageBox::Retry), Qt::LeftButton);

    d = Dialog();
    ASSERT_NE(d, nullptr);
    QTest::keyClicks(d->Edit(), "secret");
    QTest::keyClick(d->Edit(), Qt::Key_Return);
    uint8_t room[32] = {};
    EXPECT_TRUE(Test_RunUntil([&] { return av_CC_GetRoom(room); }, 10000)) << "the room was entered";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(room + 8)), "Lounge");
    EXPECT_EQ(room[4], 1) << "nobody else is in it";
}

TEST_F(RoomPassword, CancelSendsNothing) {
    Enter();
    CPasswordDlg* d = Dialog();
    ASSERT_NE(d, nullptr);
    QTest::keyClicks(d->Edit(), "secret");
    QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
    EXPECT_TRUE(Test_RunUntil([] { return ui_RoomPassword_Dialog() == nullptr; }));
    // The server heard no enter request (type 5), and a new enter asks again.
    server.Pump(100);
    EXPECT_TRUE(server.Lines("recv 5 ").empty());
    EXPECT_EQ(av_CC_RoomRequestStatus(), 0);
    Enter();
    EXPECT_NE(Dialog(), nullptr);
}

}  // namespace
