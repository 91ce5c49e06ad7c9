// The directory window of the windowed program against the directory server fixture and headless
// peers: every listing kind with its columns and icons, paging, the mode combo of both kinds of
// server, the search bar, a call placed by a double click, a password room entered through the
// dialogs, the create dialogs, the access-mode button, a lost server, and the window's placement.
// Pictures of each.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>
#include <QTextDocument>
#include <memory>
#include <string>
#include <vector>

#include "calls/bookmarks.h"
#include "calls/bookmarks_internal.h"
#include "calls/connection.h"
#include "calls/directory_browser.h"
#include "calls/directory_client.h"
#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/settings.h"
#include "tests/support/harness.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "ui/controls.h"
#include "ui/directory_window.h"
#include "ui/main_frame.h"
#include "ui/preferences.h"
#include "ui/resources.h"
#include "ui/room_password.h"
#include "ui/server_message.h"
#include "ui/status_bar.h"
#include "ui/windows.h"

namespace {

struct DirectoryWindow : WindowedProgram {
    // The password dialogs and the room state are global and would carry over into the next test.
    // The server member is destroyed only after this body, so the client shuts down while its
    // server process still exists.
    ~DirectoryWindow() override {
        delete ui_RoomPassword_Dialog();
        delete ui_RoomPassword_Question();
        av_DS_Shutdown();
        av_UI_Room_ResetForTest();
    }
    // Read from the global on each call, so it follows the window when a test deletes it and makes
    // another.
    CUserDir* Dir() const { return static_cast<CUserDir*>(ui_Windows.directory); }
    // The first run opened it already; otherwise the main frame's toggle does.
    void Open() {
        // Bit 0 tells whether the window is open. A toggle without this check would close a window
        // that the first run opened.
        if (!(frame->DirectoryShown() & 1)) frame->ToggleDirectoryWindow();
        ASSERT_TRUE(Dir()->isVisible());
    }

    // The fixture server on 127.0.0.9 of that protocol version, set up by the commands; the client
    // registers there and the window is opened (at a size that shows the columns) once the first
    // listing is in.
    void Serve(int version, const std::vector<std::string>& setup = {}) {
        // The same process wrapper as for the peers, here started with the directory server's
        // program. Assigning it ends any server started earlier in the test.
        server = std::make_unique<PeerProcess>("127.0.0.9", std::vector<std::string>{}, std::vector<std::string>{},
                                               std::vector<std::string>{}, TESSALY_DIRSERVER_PATH);
        // A failed ASSERT in this helper returns from Serve only; the test body goes on, and its
        // later checks fail too.
        ASSERT_NE(server->WaitReady(), "");
        ASSERT_EQ(server->Command("version " + std::to_string(version)), "ok version");
        for (const std::string& c : setup) ASSERT_EQ(server->Command(c).substr(0, 2), "ok") << c;
        av_UI_Room_ResetForTest();
        // Start-up registered nowhere: the client starts again, at the fixture.
        av_DS_Shutdown();
        // Initialize comes after the shutdown and before the server is set; status 3 then means
        // registered there.
        av_DS_Initialize("");
        av_DS_SetServer("127.0.0.9");
        ASSERT_TRUE(RunUntil([] { return av_DS_GetStatus() == 3; }, 10000)) << "registered";
        Open();
        Settle();
        if (version == 0) Shot("directory-as-made");
        Dir()->resize(460, 360);
        Settle();
    }
    // Until the browser runs no request and the window shows what it holds.
    void Settle() {
        // Idle may be just the gap between two requests, so the loop runs 60 ms more and waits for
        // idle again. The results are not asserted: a timeout shows only in the caller's next
        // check. Without status 3 the first wait uses its full 10 seconds, so this suits only
        // tests with a registered client.
        RunUntil([] { return av_UI_Dir_GetStatus() == 3 && av_UI_Dir_RunningKind() == 0; }, 10000);
        RunFor(60);
        RunUntil([] { return av_UI_Dir_RunningKind() == 0; }, 10000);
    }
    // The checks are EXPECT because an ASSERT cannot be used in a function that returns a value.
    // The name is set before the server, so the peer is listed under it from its first
    // registration, and the helper returns only once the peer reports status 3.
    std::unique_ptr<PeerProcess> StartPeer(const std::string& ip, const std::string& name) {
        auto p = std::make_unique<PeerProcess>(ip);
        EXPECT_NE(p->WaitReady(), "");
        EXPECT_EQ(p->Command("ds_name 1 " + name), "ok ds_name");
        EXPECT_EQ(p->Command("ds_set_server 127.0.0.9"), "ok ds_set_server");
        Test_WaitField(*p, "ds_status", "status", "3");
        return p;
    }
    void Shot(const char* name) {
        RunFor(30);
        Dir()->grab().save(Test_ScreenshotPath(name));
    }
    QString Label(int row) const { return Dir()->List()->Peek(row).label; }
    // The middle of a visible row, counted from the top of the view and not from the start of the
    // listing. With rows 16 high, row 3 gives 2 + 48 + 8 = 58. The default x of 60 falls on the
    // label; x 8 falls on the icon, which reacts differently.
    QPoint RowPoint(int row, int x = 60) const {
        const int h = Dir()->List()->RowHeight();
        return QPoint(x, 2 + row * h + h / 2);
    }
    void Click(int row, int x = 60) { QTest::mouseClick(Dir()->List(), Qt::LeftButton, {}, RowPoint(row, x)); }
    // The single click goes first, as in a user's double click, so the list has already handled a
    // click on the row when the double click arrives.
    void DoubleClick(int row) {
        Click(row);
        QTest::mouseDClick(Dir()->List(), Qt::LeftButton, {}, RowPoint(row));
    }
    void Press(int operation) {
        CMyButton* b = Dir()->Button(operation);
        ASSERT_NE(b, nullptr);
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(4, 4));
    }
    // Unlike Press it does not check for a missing button, so the operation must have one. Zero
    // means off for the paging, connect, bookmark and create buttons, but for the access button it
    // is the Auto-accept picture.
    int State(int operation) const { return Dir()->Button(operation)->GetState(); }
    QString StatusText() const { return Dir()->StatusBar()->GetPaneText(0); }
    // The title's tip as the tooltip shows it: read as rich text when it looks like markup.
    QString TipShown() const {
        const QString tip = Dir()->Title()->toolTip();
        if (!Qt::mightBeRichText(tip)) return tip;
        // Rendering turns escaped markup back into its characters, while a tip given as raw
        // <b>Den</b> would come out as Den. That difference is what the markup test relies on.
        QTextDocument doc;
        doc.setHtml(tip);
        return doc.toPlainText();
    }

    std::unique_ptr<PeerProcess> server;
};

TEST_F(DirectoryWindow, WhitePagesListUsersWithTheirIconsAndPageWithTheButtons) {
    Serve(0, {"add_users 40 User", "page 20"});
    EXPECT_EQ(Dir()->Title()->text(), "White Pages");
    EXPECT_EQ(Dir()->ModeCombo()->count(), 3);
    EXPECT_EQ(Dir()->ModeCombo()->itemText(0), "Rooms");
    EXPECT_EQ(Dir()->ModeCombo()->currentText(), "White Pages");
    // The number of rows depends on the row height, so it is read from the browser and the
    // expected labels are worked out from it.
    const int rows = av_UI_Dir_GetPageRows();
    EXPECT_EQ(rows, Dir()->List()->CountPerPage());
    ASSERT_GE(rows, 6);
    // The program itself is listed too, under its own name.
    EXPECT_EQ(Label(0), "New User");
    EXPECT_EQ(Label(1), "User000");
    EXPECT_EQ(Dir()->List()->Peek(1).icon, 3) << "callable";
    EXPECT_EQ(StatusText(), "Ready  (41 users)");
    EXPECT_EQ(State(av_UI_Dir_kPageUp), 0);
    EXPECT_EQ(State(av_UI_Dir_kPageDown), 1);
    Shot("directory-white-pages");

    Press(av_UI_Dir_kPageDown);
    // Row 0 of the listing is the program itself, so row n holds User n - 1. Paging moves by rows
    // - 1: with 15 rows the new top is row 14, which is User013. No wait follows the press, so the
    // page must turn within the click.
    EXPECT_EQ(Label(0), QString::asprintf("User%03d", rows - 2)) << "a page less one row on";
    EXPECT_EQ(State(av_UI_Dir_kPageUp), 1);
    Press(av_UI_Dir_kPageUp);
    EXPECT_EQ(Label(0), "New User");

    // A click selects the row; the connect and bookmark buttons come on.
    Click(2);
    EXPECT_EQ(Dir()->List()->Selected(), 2);
    EXPECT_EQ(State(av_UI_Dir_kConnect), 1);
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kConnect)->TipText(), "Connect to user");
    EXPECT_EQ(State(av_UI_Dir_kBookmark), 1);
    // Growing the window shows more rows, at most the 50 of the cache.
    Dir()->resize(460, 1200);
    RunFor(30);
    // This counts the rows that fit, not the entries: the listing has only 41 users, yet the value
    // reaches its cap of 50.
    EXPECT_EQ(av_UI_Dir_GetPageRows(), 50);
}

TEST_F(DirectoryWindow, RoomsShowMembersAndALockedRoomIsEnteredThroughThePasswordDialogs) {
    Serve(0, {"add_room Lounge 8", "add_room Vault 4 sesame"});
    Dir()->ModeCombo()->setCurrentIndex(0);
    // Setting the index from code does not emit activated, which Qt sends only for a user's
    // choice, so the test emits it itself. Without it the combo would change and the listing would
    // not be asked for.
    emit Dir()->ModeCombo()->activated(0);
    Settle();
    EXPECT_EQ(Dir()->Title()->text(), "Rooms");
    ASSERT_EQ(Label(0), "Lounge");
    EXPECT_EQ(Dir()->List()->Peek(0).text1, "0 / 8");
    // The state is a set of flags, so only the locked bit is compared.
    EXPECT_EQ(Dir()->List()->Peek(1).state & ui_kDirRowLocked, ui_kDirRowLocked);
    EXPECT_EQ(Dir()->List()->Peek(1).icon, 6);
    Shot("directory-rooms");

    // The locked room: join asks its password; a wrong one brings "Incorrect Password!".
    Click(1);
    // The join button's state tells its action: 2 offers to join, 4 offers to leave once the
    // program is in the room.
    EXPECT_EQ(State(av_UI_Dir_kJoinLeave), 2);
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kJoinLeave)->TipText(), "Join selected room");
    Press(av_UI_Dir_kJoinLeave);
    // The accessor gives null until the dialog exists, so the pointer is tested before its
    // visibility.
    ASSERT_TRUE(RunUntil([] { return ui_RoomPassword_Dialog() && ui_RoomPassword_Dialog()->isVisible(); }));
    CPasswordDlg* d = ui_RoomPassword_Dialog();
    // Info is off for this room; the groups test has a heading with an information text, where it
    // is on.
    EXPECT_FALSE(d->InfoButton()->isEnabled());
    QTest::keyClicks(d->Edit(), "guess");
    d->grab().save(Test_ScreenshotPath("directory-enter-password"));
    QTest::mouseClick(d->SubmitButton(), Qt::LeftButton);
    // The wrong password is judged only after an exchange with the server, hence the long limit.
    ASSERT_TRUE(RunUntil([] { return ui_RoomPassword_Question() && ui_RoomPassword_Question()->isVisible(); }, 10000));
    QTest::mouseClick(ui_RoomPassword_Question()->button(QMessageBox::Retry), Qt::LeftButton);
    ASSERT_TRUE(RunUntil([] { return ui_RoomPassword_Dialog() && ui_RoomPassword_Dialog()->isVisible(); }));
    // The dialog is fetched again and not reached through d, which belongs to the first attempt.
    QTest::keyClicks(ui_RoomPassword_Dialog()->Edit(), "sesame");
    QTest::keyClick(ui_RoomPassword_Dialog()->Edit(), Qt::Key_Return);
    // The title alone is not enough: the member listing must also have finished before row 0 is
    // read.
    ASSERT_TRUE(RunUntil([this] { return Dir()->Title()->text() == "Vault" && av_UI_Dir_RunningKind() == 0; }, 10000));
    Settle();
    EXPECT_EQ(Label(0), "New User") << "nobody else in it";
    EXPECT_EQ(State(av_UI_Dir_kJoinLeave), 4);
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kJoinLeave)->TipText(), "Leave selected room");
    uint8_t room[32];
    // The room's 32 bytes are not compared; a true result is what shows that the program is in a
    // room.
    EXPECT_TRUE(av_CC_GetRoom(room));
    Shot("directory-room-members");
}

TEST_F(DirectoryWindow, GroupsOfAVersionOneServerAndTheirCreateDialog) {
    // The groups are added as Lobby, Open, Meet, yet Meet is expected in row 1, so the listing
    // does not keep the order in which they were added.
    Serve(1, {"add_group 0 0x25 Lobby secret", "add_group 0 0x30 Open", "add_group 0 0xD0 Meet"});
    // A version 1 server gives two modes with Server first, where version 0 gives three with Rooms
    // first.
    EXPECT_EQ(Dir()->ModeCombo()->count(), 2);
    EXPECT_EQ(Dir()->ModeCombo()->itemText(0), "Server");
    EXPECT_EQ(Dir()->Title()->text(), "Groups");
    ASSERT_EQ(Label(0), "Lobby");
    EXPECT_EQ(Dir()->List()->Peek(0).icon, 0) << "a heading";
    EXPECT_EQ(Dir()->List()->Peek(0).state, ui_kDirRowLocked);
    EXPECT_EQ(Label(1), "Meet");
    EXPECT_EQ(Dir()->List()->Peek(1).icon, 6) << "a conference";
    EXPECT_EQ(Dir()->List()->Peek(1).text1, "0");
    EXPECT_EQ(Dir()->List()->Peek(1).text2, "comment of Meet");
    Shot("directory-groups");

    // The password of a heading with an information text: the dialog's Info asks for the text.
    Click(0);
    DoubleClick(0);
    ASSERT_TRUE(RunUntil([] { return ui_RoomPassword_Dialog() && ui_RoomPassword_Dialog()->isVisible(); }));
    CPasswordDlg* d = ui_RoomPassword_Dialog();
    EXPECT_TRUE(d->InfoButton()->isEnabled());
    QTest::mouseClick(d->InfoButton(), Qt::LeftButton);
    EXPECT_TRUE(server->WaitFor("recv 9 ", 5000).find(" 11 ") != std::string::npos) << "GroupM information";
    // The text comes in a server message window; the password dialog stays.
    EXPECT_TRUE(RunUntil([] {
        // The message window is searched among all top-level widgets by type, visibility and text,
        // so a different message window that happens to be open does not count.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* m = dynamic_cast<CMotdDlg*>(w); m && m->isVisible() && m->TextEdit()->toPlainText().contains("comment of Lobby"))
                return true;
        return false;
    }, 5000));
    EXPECT_TRUE(d->isVisible());
    // The first dialog pointer is still good here, because asking for the information left that
    // dialog open.
    QTest::keyClicks(d->Edit(), "secret");
    QTest::mouseClick(d->SubmitButton(), Qt::LeftButton);
    ASSERT_TRUE(RunUntil([this] { return Dir()->Title()->text() == "Groups.Lobby"; }, 10000));
    Settle();
    EXPECT_EQ(Label(0), "No members in selected heading");
    // An empty heading still has one row, which carries the message. Code that reads rows has to
    // look at this state and cannot rely on a row count of 0.
    EXPECT_EQ(Dir()->List()->Peek(0).state, ui_kDirRowEmpty);
    // The no-entries row is neither selected nor opened.
    Click(0);
    DoubleClick(0);
    EXPECT_EQ(Dir()->List()->Selected(), -1);
    EXPECT_EQ(Dir()->Title()->text(), "Groups.Lobby");

    // Lobby takes new groups: Create New Room/Listing, its name cleaned as it is typed.
    EXPECT_EQ(State(av_UI_Dir_kCreateDelete), 1);
    Press(av_UI_Dir_kCreateDelete);
    ASSERT_TRUE(RunUntil([this] { return Dir()->OpenDialog() && Dir()->OpenDialog()->isVisible(); }));
    // The cast is unchecked. Creating inside a heading of a version 1 server opens this dialog,
    // while the rooms list of version 0 opens the conference dialog, so the title is compared
    // right after.
    auto* dialog = static_cast<CNewRoomDlg*>(Dir()->OpenDialog());
    EXPECT_EQ(dialog->windowTitle(), "Create New Room/Listing");
    EXPECT_TRUE(dialog->RoomButton()->isChecked());
    EXPECT_FALSE(dialog->CreateButton()->isEnabled());
    QTest::keyClicks(dialog->Name(), "Tea.Room");
    // Titles join their levels with dots, as in Groups.Lobby; a dot typed into a name becomes an
    // underscore and so cannot read as another level.
    EXPECT_EQ(dialog->Name()->text(), "Tea_Room");
    EXPECT_TRUE(dialog->CreateButton()->isEnabled());
    QTest::keyClicks(dialog->Limit(), "20");
    // The limit is corrected while typing: after the 2 and the 0 the field holds 16, before
    // anything is submitted.
    EXPECT_EQ(dialog->Limit()->text(), "16") << "a room holds at most 16";
    dialog->grab().save(Test_ScreenshotPath("directory-create-room-listing"));
    QTest::mouseClick(dialog->CreateButton(), Qt::LeftButton);
    EXPECT_NE(server->WaitFor("group ", 5000).find("Tea_Room"), std::string::npos);
    ASSERT_TRUE(RunUntil([this] { return Label(0) == "Tea_Room"; }, 10000));
    // No row has been clicked since the group was made, yet the button already offers to delete.
    EXPECT_EQ(State(av_UI_Dir_kCreateDelete), 2);
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kCreateDelete)->TipText(), "Delete owned heading");
}

TEST_F(DirectoryWindow, TheSearchBarGrowsTheWindowAndALineBreakSearches) {
    Serve(0, {"add_users 30 User"});
    const int height = Dir()->height();
    EXPECT_FALSE(Dir()->SearchEdit()->isVisible());
    Dir()->OnToggleSearch();
    RunFor(20);
    // The bar adds its 35 pixels to the window and takes nothing from the list. Closing it must
    // give back exactly the height measured at the start.
    EXPECT_EQ(Dir()->height(), height + 35);
    EXPECT_TRUE(Dir()->SearchEdit()->isVisible());
    // Submit follows the text: off while the edit is empty, on after typing and off again after
    // the reset.
    EXPECT_FALSE(Dir()->SubmitButton()->isEnabled());
    QTest::keyClicks(Dir()->SearchEdit(), "User02");
    EXPECT_TRUE(Dir()->SubmitButton()->isEnabled());
    Shot("directory-search-bar");
    QTest::keyClick(Dir()->SearchEdit(), Qt::Key_Return);
    EXPECT_NE(server->WaitFor("text User02\\n", 5000), "") << "the text as the edit holds it, line break and all";
    Settle();
    EXPECT_EQ(Label(0), "User020");
    av_UI_Dir_View v{};
    ASSERT_TRUE(av_UI_Dir_GetView(&v));
    // The server holds User000 to User029, and User02 matches User020 to User029, which makes ten.
    // The program's own entry does not match, so row 0 is User020.
    EXPECT_EQ(v.count, 10);
    QTest::mouseClick(Dir()->ResetButton(), Qt::LeftButton);
    EXPECT_TRUE(Dir()->SearchEdit()->toPlainText().isEmpty());
    EXPECT_FALSE(Dir()->SubmitButton()->isEnabled());
    EXPECT_NE(server->WaitFor("text n>", 5000), "");
    Dir()->OnToggleSearch();
    RunFor(20);
    EXPECT_EQ(Dir()->height(), height);
}

TEST_F(DirectoryWindow, ADoubleClickCallsTheUserAndTheAccessButtonStepsTheMode) {
    Serve(0);
    auto bob = StartPeer("127.0.0.3", "bob");
    // The peer registered after the first listing came in, so it shows only after a refresh. Row 0
    // is the program itself, which puts the peer in row 1.
    Press(av_UI_Dir_kRefresh);
    ASSERT_TRUE(RunUntil([this] { return Label(1) == "bob"; }, 10000));
    DoubleClick(1);
    ASSERT_TRUE(PeerSays(*bob, "event asked 127.0.0.2", 10000));
    // The answer is sent only after the peer has reported the call, since there would be nothing
    // to accept earlier.
    bob->Send("answer 127.0.0.2 accept");
    ASSERT_TRUE(PeerSays(*bob, "event connected 127.0.0.2"));
    ASSERT_TRUE(RunUntil([this] { return Dir()->List()->Peek(1).state & ui_kDirRowConnected; }, 5000));
    EXPECT_EQ(State(av_UI_Dir_kConnect), 2);
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kConnect)->TipText(), "Disconnect user");
    Shot("directory-user-connected");

    // Caller ID, Do Not Disturb, Auto-accept, Caller ID: the label and the tooltip follow.
    const struct {
        const char* label;
        const char* tip;
        int image;
    } steps[] = {{"Do Not Disturb", "Do not disturb", 2}, {"Auto-accept", "Auto-Accept", 0}, {"Caller ID", "Caller ID", 1}};
    EXPECT_EQ(Dir()->AccessLabel()->text(), "Caller ID");
    for (const auto& s : steps) {
        Press(av_UI_Dir_kAccessMode);
        EXPECT_EQ(Dir()->AccessLabel()->text(), s.label);
        EXPECT_EQ(Dir()->Button(av_UI_Dir_kAccessMode)->TipText(), s.tip);
        EXPECT_EQ(State(av_UI_Dir_kAccessMode), s.image);
    }
    // The called user's row is still selected, so the same button that would connect now ends the
    // call.
    Press(av_UI_Dir_kConnect);
    EXPECT_TRUE(PeerSays(*bob, "event closed 127.0.0.2"));
}

TEST_F(DirectoryWindow, ConferencesAreCreatedThroughTheirDialog) {
    Serve(0);
    Dir()->ModeCombo()->setCurrentIndex(0);
    emit Dir()->ModeCombo()->activated(0);
    Settle();
    EXPECT_EQ(Label(0), "No conferences");
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kCreateDelete)->TipText(), "Create server heading");
    Press(av_UI_Dir_kCreateDelete);
    ASSERT_TRUE(RunUntil([this] { return Dir()->OpenDialog() && Dir()->OpenDialog()->isVisible(); }));
    auto* d = static_cast<CNewConferenceDlg*>(Dir()->OpenDialog());
    EXPECT_EQ(d->windowTitle(), "Create New Conference");
    // The limit starts at 8 and is left alone; only the name and the password are typed.
    EXPECT_EQ(d->MaxUsers()->value(), 8);
    QTest::keyClicks(d->Name(), "Book Club");
    QTest::keyClicks(d->Password(), "novel");
    d->grab().save(Test_ScreenshotPath("directory-create-conference"));
    QTest::mouseClick(d->CreateButton(), Qt::LeftButton);
    EXPECT_NE(server->WaitFor("room ", 5000).find("Book Club"), std::string::npos);
    ASSERT_TRUE(RunUntil([this] { return Label(0) == "Book Club"; }, 10000));
    EXPECT_EQ(Dir()->List()->Peek(0).state & ui_kDirRowLocked, ui_kDirRowLocked);
    EXPECT_EQ(State(av_UI_Dir_kCreateDelete), 2) << "the conference made in this session can be deleted";
}

TEST_F(DirectoryWindow, BookmarksListWithoutAServerAndTheirScreeningIconSteps) {
    for (int i = 0; i < 3; i++) {
        // The ids differ only in their last byte, 1 to 3, which makes three separate users. Friend
        // 0 has last byte 1, and the archive part below finds it again by these same bytes.
        const uint8_t uid[8] = {0x10, 0, 0, 0, 0, 0, 0, static_cast<uint8_t>(i + 1)};
        av_Bookmark_AddDirectoryUser(uid, ("Friend " + std::to_string(i)).c_str(), "from the directory");
    }
    Open();
    Dir()->resize(460, 360);
    // The mode is set in the browser and not through the combo, so the combo check below shows
    // that the window follows the browser.
    av_UI_Dir_SetMode(av_Dir_kModeBookmarks);
    // A fixed run of the event loop, not Settle: no server is registered in this test, so Settle
    // would wait for a status that does not come.
    RunFor(30);
    EXPECT_EQ(Dir()->Title()->text(), "Bookmarks");
    EXPECT_EQ(Dir()->ModeCombo()->currentText(), "Bookmarks");
    // Saved is looked up by its label because its row depends on which other folders the root
    // holds. The -1 stays if it is missing, and the assert stops the test before that is used as a
    // row.
    int saved = -1;
    for (int i = 0; i < Dir()->List()->RowCount(); i++)
        if (Label(i) == "Saved") saved = i;
    ASSERT_GE(saved, 0);
    EXPECT_EQ(Dir()->List()->Peek(saved).icon, 0);
    DoubleClick(saved);
    RunFor(30);
    EXPECT_EQ(Dir()->Title()->text(), "Bookmarks.Saved");
    ASSERT_EQ(Dir()->List()->RowCount(), 3);
    EXPECT_EQ(Dir()->List()->Peek(0).icon, 8);
    EXPECT_EQ(Dir()->List()->Peek(0).text2, "from the directory");
    const uint32_t before = Dir()->List()->Peek(0).state;
    EXPECT_EQ(before, ui_kDirRowAsk) << "caller ID mode asks";
    Shot("directory-bookmarks");
    // A click on the icon steps the screening action: ask, busy.
    Click(0, 8);
    RunFor(30);
    EXPECT_EQ(Dir()->List()->Peek(0).state, ui_kDirRowBusy);
    EXPECT_EQ(Dir()->List()->Selected(), -1) << "an icon click selects nothing";
    Press(av_UI_Dir_kBack);
    EXPECT_EQ(Dir()->Title()->text(), "Bookmarks");
    // On a folder the icon click does nothing.
    Click(saved, 8);
    EXPECT_EQ(Dir()->Title()->text(), "Bookmarks");

    // The contact-log archive: a bookmark deleted goes back to Autolog, which is archived.
    const uint8_t first[8] = {0x10, 0, 0, 0, 0, 0, 0, 1};
    // The order matters: the delete moves the entry to Autolog, and only then does archiving have
    // something to move into the archive folder.
    av_Bookmark_Delete(av_Bookmark_FindByUser(av_Bookmark_Root(), av_Bookmark_kBookmark, first));
    av_Bookmark_ArchiveAutolog();
    int autolog = -1;
    for (int i = 0; i < Dir()->List()->RowCount(); i++)
        if (Label(i) == "Autolog") autolog = i;
    ASSERT_GE(autolog, 0);
    DoubleClick(autolog);
    Press(av_UI_Dir_kRefresh);  // read from disk again: the archive's folder is there now
    RunFor(30);
    // The archive folder is searched for only after the refresh, as the listing opened before it
    // does not have it yet.
    int archive = -1;
    for (int i = 0; i < Dir()->List()->RowCount(); i++)
        if (Label(i) == "~Archive") archive = i;
    ASSERT_GE(archive, 0) << Label(0).toStdString();
    DoubleClick(archive);
    RunFor(30);
    EXPECT_EQ(TipShown().toStdString(), "Bookmarks.Autolog.~Archive");
    const QString cut = Dir()->Title()->text();
    // The title ends in an ellipsis (U+2026) when cut. With that one character removed, the rest
    // must be a true beginning of the full path, whatever width the font gives.
    EXPECT_TRUE(cut.endsWith(QChar(0x2026)) && QString("Bookmarks.Autolog.~Archive").startsWith(cut.chopped(1)))
        << "cut to the title's width: " << cut.toStdString();
    ASSERT_EQ(Dir()->List()->RowCount(), 1);
    EXPECT_EQ(Label(0), "Friend 0");
    EXPECT_EQ(Dir()->List()->Peek(0).icon, 8);
    EXPECT_EQ(Dir()->List()->Peek(0).state, ui_kDirRowAsk);
    Click(0);
    EXPECT_EQ(State(av_UI_Dir_kBookmark), 1);
    EXPECT_EQ(State(av_UI_Dir_kCreateDelete), 2);
    // The same button and state that delete an owned heading elsewhere here delete a bookmark; the
    // tip tells them apart.
    EXPECT_EQ(Dir()->Button(av_UI_Dir_kCreateDelete)->TipText(), "Delete selected bookmark");
    Shot("directory-archive");
}

TEST_F(DirectoryWindow, ALostServerShowsInRedWithTheUsersCount) {
    Serve(0, {"add_users 5 User"});
    // Told to drop, the server leaves the refresh unanswered, so the fetching status lasts long
    // enough to be checked. A Settle here would wait for that request to end.
    ASSERT_EQ(server->Command("drop -1 3"), "ok drop");
    Press(av_UI_Dir_kRefresh);
    RunFor(50);
    EXPECT_TRUE(Dir()->Busy());
    // Five added users and the program itself make six. The count comes from the earlier listing
    // and stays in the status text while the new one is awaited.
    EXPECT_EQ(StatusText(), "Fetching white pages  (6 users)");
    EXPECT_EQ(Dir()->StatusBar()->GetPaneInfo(0).enabledBack, QColor(255, 0, 20));
    Shot("directory-fetching");
    // The server goes away; the client's unregistration leaves it not connected.
    ASSERT_EQ(server->Command("away"), "ok away");
    av_DS_Unregister();
    // Status 0 is not connected; the window gets another 30 ms to show it.
    ASSERT_TRUE(RunUntil([] { return av_UI_Dir_GetStatus() == 0; }, 5000));
    RunFor(30);
    EXPECT_EQ(StatusText(), "Not connected  (6 users)");
    EXPECT_TRUE(Dir()->Busy());
    EXPECT_EQ(Dir()->Title()->text(), "");
    // The rows and the title are cleared although the status text still gives the last count of 6.
    EXPECT_EQ(Dir()->List()->RowCount(), 0);
    EXPECT_EQ(State(av_UI_Dir_kRefresh), 0);
    Shot("directory-server-gone");
}

TEST_F(DirectoryWindow, ARoomNameThatLooksLikeMarkupShowsAsItsTextInTheTitleAndItsTip) {
    Serve(0, {"add_room <b>Den</b> 8"});
    Dir()->ModeCombo()->setCurrentIndex(0);
    emit Dir()->ModeCombo()->activated(0);
    Settle();
    ASSERT_EQ(Label(0), "<b>Den</b>");
    Click(0);
    Click(0);  // the selected room's row again opens it
    Settle();
    EXPECT_EQ(Dir()->Title()->text().toStdString(), "<b>Den</b>");
    // A tip set without escaping would come back as Den here.
    EXPECT_EQ(TipShown().toStdString(), "<b>Den</b>");
    Shot("directory-markup-room");
}

TEST_F(DirectoryWindow, ALostServerInBookmarksClearsTheSelectedRowAndItsButtons) {
    const uint8_t uid[8] = {0x10, 0, 0, 0, 0, 0, 0, 1};
    // Added before the server is started, so the bookmark is there when the window first lists
    // that mode.
    av_Bookmark_AddDirectoryUser(uid, "Friend", "from the directory");
    Serve(1);
    av_UI_Dir_SetMode(av_Dir_kModeBookmarks);
    Settle();
    int saved = -1;
    for (int i = 0; i < Dir()->List()->RowCount(); i++)
        if (Label(i) == "Saved") saved = i;
    ASSERT_GE(saved, 0);
    DoubleClick(saved);
    Settle();
    ASSERT_EQ(Dir()->Title()->text(), "Bookmarks.Saved");
    Click(0);
    ASSERT_EQ(Dir()->List()->Selected(), 0);
    // All three must be on before the server is lost; otherwise the zeros checked below would
    // prove nothing.
    for (int op : {av_UI_Dir_kConnect, av_UI_Dir_kCreateDelete, av_UI_Dir_kBookmark}) ASSERT_NE(State(op), 0) << op;
    Shot("directory-bookmark-selected");
    ASSERT_EQ(server->Command("away"), "ok away");
    av_DS_Unregister();
    ASSERT_TRUE(RunUntil([] { return av_UI_Dir_GetStatus() == 0; }, 5000));
    RunFor(30);
    // Bookmarks are kept locally, so the folder stays open, unlike White Pages, whose title and
    // rows are emptied. Only the selection goes, and with it the buttons that act on a selected
    // row.
    EXPECT_EQ(Dir()->Title()->text(), "Bookmarks.Saved");
    EXPECT_EQ(Dir()->List()->Selected(), -1);
    for (int op : {av_UI_Dir_kConnect, av_UI_Dir_kCreateDelete, av_UI_Dir_kBookmark}) EXPECT_EQ(State(op), 0) << op;
    Shot("directory-bookmarks-server-lost");
}

TEST_F(DirectoryWindow, ItsButtonsKeepTheirOwnPicturesBesideThePreferencesPictures) {
    Open();
    // The preferences pictures are loaded after the window exists. Both sets are found by id, so
    // an id used by both would put a preferences picture on a directory button.
    ui_Pref_LoadBitmaps();
    QPixmap font;
    ASSERT_TRUE(ui_LoadBitmap(ui_kBmpSelectFontDown, &font));
    // Each picture of operations 0 to 14 must load and differ from the font button's picture,
    // which stands for the preferences set.
    for (int op = 0; op <= 14; op++)
        for (int id : ui_DirImages_For(op)) {
            QPixmap p;
            ASSERT_TRUE(ui_LoadBitmap(id, &p));
            EXPECT_TRUE(p.toImage() != font.toImage()) << "operation " << op << " image " << id;
        }
    // The create button, off in White Pages, shows its own picture.
    EXPECT_EQ(State(av_UI_Dir_kCreateDelete), 0);
    Shot("directory-buttons-off");
}

TEST_F(DirectoryWindow, ItsPlacementAndOpenStateAreKeptInTheSettings) {
    // The main frame's Directory command closes and opens it (the first run opened it).
    ASSERT_EQ(frame->DirectoryShown() & 1, 1);
    frame->OnCommand(ui_ID_DIRECTORY);
    EXPECT_FALSE(Dir()->isVisible());
    frame->OnCommand(ui_ID_DIRECTORY);
    ASSERT_TRUE(Dir()->isVisible());
    EXPECT_EQ(frame->DirectoryShown() & 1, 1);
    // The settings keep the open state in bit 1, while the frame reports it in bit 0. Both must
    // change together, as the close below checks.
    EXPECT_EQ(av_Pref_DBOpen_Get() & 2, 2);
    Dir()->setGeometry(120, 90, 300, 400);
    RunFor(30);
    EXPECT_EQ(av_Pref_DBWinLeft_Get(), 120);
    EXPECT_EQ(av_Pref_DBWinTop_Get(), 90);
    // The settings hold edges, not sizes: 120 + 300 = 420 and 90 + 400 = 490. These are one more
    // than what QRect::right() and bottom() return, so those must not be stored as they are.
    EXPECT_EQ(av_Pref_DBWinRight_Get(), 420);
    EXPECT_EQ(av_Pref_DBWinBottom_Get(), 490);
    // Smaller than its minimum it does not go.
    Dir()->resize(100, 100);
    RunFor(30);
    EXPECT_EQ(Dir()->size(), QSize(190, 285));
    // Puts the rectangle back after the minimum size check, since the reopened window below is
    // expected at exactly these values.
    Dir()->setGeometry(120, 90, 300, 400);
    RunFor(30);
    // Closed through the window itself and not the frame's command; the frame's flag and the
    // setting have to follow all the same.
    Dir()->close();
    EXPECT_FALSE(Dir()->isVisible());
    EXPECT_EQ(av_Pref_DBOpen_Get() & 2, 0);
    EXPECT_EQ(frame->DirectoryShown() & 1, 0);

    // Another start: a window made anew goes where the settings say when it is shown.
    delete ui_Windows.directory;
    // The global must be set again before anything else runs, because Dir() and the frame's toggle
    // reach the window through it.
    ui_Windows.directory = ui_DirWnd_Create(frame);
    frame->ToggleDirectoryWindow();
    RunFor(30);
    EXPECT_EQ(Dir()->geometry(), QRect(120, 90, 300, 400));
    // A rectangle beyond the screen brings it back to the corner.
    frame->ToggleDirectoryWindow();
    av_Pref_DBWinLeft_Set(5000);
    av_Pref_DBWinRight_Set(5300);
    frame->ToggleDirectoryWindow();
    RunFor(30);
    EXPECT_LT(Dir()->x(), 40);
    EXPECT_LT(Dir()->y(), 40);
}

}  // namespace
