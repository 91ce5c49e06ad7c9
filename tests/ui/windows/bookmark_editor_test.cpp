// The bookmark editor in the program: its lifetime against a program closed under its save prompt
// and against a bookmark deleted while it is open (whose slot another bookmark takes), the window
// manager's close box, where new editors open and what a sixth request does, names cut whole and
// never left empty.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstring>
#include <string>

#include "calls/bookmarks.h"
#include "tests/ui/windows/program_fixture.h"
#include "tests/ui/windows/window_test.h"
#include "ui/bookmark_editor.h"
#include "ui/main_frame.h"

namespace {

struct Editors : WindowedProgram {
    static CEditBookmarkDlg* Newest() {
        return av_UI_BmEdit_List ? static_cast<CEditBookmarkDlg*>(av_UI_BmEdit_List->dialog) : nullptr;
    }
    static int Open() {
        int n = 0;
        for (av_UI_BmEditRecord* r = av_UI_BmEdit_List; r; r = r->next) ++n;
        return n;
    }
    static void Click(CEditBookmarkDlg* editor, int id) {
        QTest::mouseClick(static_cast<QPushButton*>(editor->Control(id)), Qt::LeftButton);
    }
    // Types as keys do, wide characters included.
    static void Type(QWidget* w, const QString& text) {
        for (QChar c : text) QTest::sendKeyEvent(QTest::Click, w, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
    // A new bookmark typed into a new editor and saved: it is in Saved.
    static av_Bookmark_Node* SaveNew(const QString& name, const char* address) {
        av_Bookmark_OpenNewEditor();
        CEditBookmarkDlg* editor = Newest();
        if (!editor) return nullptr;
        Type(editor->Control(1225), name);
        QTest::keyClicks(editor->Control(1223), address);
        Click(editor, 32898);
        return av_Bookmark_FindByAddress(av_Bookmark_Root(), av_Bookmark_kBookmark, address);
    }
    std::string SavedFile(const char* name) const {
        QFile f(QString::fromStdString(home.Path() + "/data/Tessaly/Tessaly Bookmarks/Saved/" + name + ".TYB"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
    }
};

// A close of the program (SIGTERM becomes the main frame's close) while Connect's save prompt runs:
// the prompt is cancelled, and the editor neither saves, calls nor touches its freed record.
TEST_F(Editors, ProgramClosedUnderTheSavePromptEndsTheEditorWithoutAnAnswer) {
    ASSERT_NE(SaveNew("Pat", "127.0.0.3"), nullptr);
    av_Bookmark_OpenEditor(av_Bookmark_FindByAddress(av_Bookmark_Root(), av_Bookmark_kBookmark, "127.0.0.3"), false);
    QPointer<CEditBookmarkDlg> editor = Newest();
    ASSERT_TRUE(editor);
    QTest::keyClicks(editor->Control(1224), "changed");
    bool asked = false, cancelled = false;
    QTimer::singleShot(0, [&] {
        QPointer<CSaveBookmarkDlg> prompt = editor ? editor->Prompt() : nullptr;
        asked = prompt && prompt->isVisible();
        if (prompt) prompt->grab().save(Test_ScreenshotPath("bookmark-save-prompt"));
        frame->close();
        cancelled = !prompt || !prompt->isVisible();
        if (prompt && prompt->isVisible()) prompt->Answer(1);  // what the user would have said
    });
    Click(editor, 1220);
    EXPECT_TRUE(asked);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
    QTest::qWait(5);
    EXPECT_TRUE(editor.isNull() || !editor->isVisible());
    const std::string file = SavedFile("Pat");
    EXPECT_NE(file, "");
    EXPECT_EQ(file.find("changed"), std::string::npos);
}

// Save on an editor whose bookmark was deleted meanwhile, its slot now another person's bookmark:
// the other bookmark stays as it was, and the edits make a bookmark of their own.
TEST_F(Editors, SaveAfterItsBookmarkWentLeavesTheBookmarkInItsSlotAlone) {
    av_Bookmark_Node* ann = SaveNew("Ann", "10.9.8.7");
    ASSERT_NE(ann, nullptr);
    av_Bookmark_OpenEditor(ann, false);
    CEditBookmarkDlg* editor = Newest();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->Control(1224), "note");
    av_Bookmark_Delete(ann);  // out of Saved, into Autolog
    av_Bookmark_Delete(ann);  // out of Autolog: gone
    const uint8_t bobId[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    av_Bookmark_AddDirectoryUser(bobId, "Bob", "from the directory");
    av_Bookmark_Node* bob = av_Bookmark_FindByUser(av_Bookmark_Root(), av_Bookmark_kBookmark, bobId);
    ASSERT_EQ(bob, ann) << "the freed slot was not handed out again";
    Click(editor, 32898);
    EXPECT_STREQ(bob->name, "Bob");
    EXPECT_STREQ(bob->comment, "from the directory");
    EXPECT_EQ(std::memcmp(bob->userId, bobId, 8), 0);
    av_Bookmark_Node* again = av_Bookmark_FindByAddress(av_Bookmark_Root(), av_Bookmark_kBookmark, "10.9.8.7");
    ASSERT_NE(again, nullptr);
    EXPECT_NE(again, bob);
    EXPECT_STREQ(again->name, "Ann");
    EXPECT_STREQ(again->comment, "note");
    EXPECT_EQ(again->parent, av_Bookmark_Folder(av_Bookmark_kSaved));

    // A directory user's bookmark cannot be made again without its user ID: nothing is saved nor
    // called.
    av_Bookmark_OpenEditor(bob, false);
    editor = Newest();
    ASSERT_NE(editor, nullptr);
    QTest::keyClicks(editor->Control(1224), "edited");
    av_Bookmark_Delete(bob);
    av_Bookmark_Delete(bob);
    Click(editor, 1220);
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
    EXPECT_EQ(av_Bookmark_FindByUser(av_Bookmark_Root(), av_Bookmark_kBookmark, bobId), nullptr);
    EXPECT_EQ(SavedFile("Bob"), "");
}

// The window manager's close box cancels as the Cancel button does; while a name in use leaves
// only Save, it keeps the editor open.
TEST_F(Editors, CloseBoxCancelsWhileCancelIsOffered) {
    av_Bookmark_OpenNewEditor();
    QPointer<CEditBookmarkDlg> editor = Newest();
    ASSERT_TRUE(editor);
    editor->close();
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
    QTest::qWait(5);
    EXPECT_TRUE(editor.isNull());

    av_Bookmark_Node* n = SaveNew("Kim", "10.0.0.9");
    ASSERT_NE(n, nullptr);
    av_Bookmark_OpenEditor(n, true);
    editor = Newest();
    ASSERT_TRUE(editor);
    editor->close();
    EXPECT_EQ(Open(), 1);
    EXPECT_TRUE(editor->isVisible());
    Click(editor, 32898);
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
}

// Each "Connect IP" opens its editor away from the last one; with five open, a sixth brings the
// newest to the front instead of doing nothing.
TEST_F(Editors, NewEditorsCascadeAndASixthBringsTheNewestForward) {
    QPoint last;
    for (int i = 0; i < 5; ++i) {
        frame->OnCommand(ui_ID_CONNECT_IP);
        ASSERT_EQ(Open(), i + 1);
        const QPoint at = Newest()->pos();
        if (i > 0) EXPECT_EQ(at, last + QPoint(24, 24)) << i;
        last = at;
    }
    Newest()->grab().save(Test_ScreenshotPath("bookmark-editor-fifth"));
    CEditBookmarkDlg* newest = Newest();
    frame->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame));
    frame->OnCommand(ui_ID_CONNECT_IP);
    EXPECT_EQ(Open(), 5);
    EXPECT_EQ(Newest(), newest);
    EXPECT_TRUE(RunUntil([&] { return QApplication::activeWindow() == newest; }, 2000));
}

// A call from an editor without a name files its bookmark under the address; without an address
// either there is nothing to call and the editor stays. Names are cut before a character that does
// not fit whole.
TEST_F(Editors, NamesAreNeverEmptyNorCutInsideACharacter) {
    frame->OnCommand(ui_ID_CONNECT_IP);
    CEditBookmarkDlg* editor = Newest();
    ASSERT_NE(editor, nullptr);
    Click(editor, 1220);
    EXPECT_EQ(Newest(), editor);
    QTest::keyClicks(editor->Control(1223), "127.0.0.3");
    Click(editor, 1220);
    EXPECT_EQ(av_UI_BmEdit_List, nullptr);
    av_Bookmark_Node* called = av_Bookmark_FindByAddress(av_Bookmark_Root(), av_Bookmark_kBookmark, "127.0.0.3");
    ASSERT_NE(called, nullptr);
    EXPECT_STREQ(called->name, "127.0.0.3");

    // Nineteen letters and an e-acute: twenty characters, twenty-one bytes.
    av_Bookmark_Node* cut = SaveNew(QString("abcdefghijklmnopqrs") + QChar(0xE9), "10.0.0.8");
    ASSERT_NE(cut, nullptr);
    EXPECT_STREQ(cut->name, "abcdefghijklmnopqrs");
}

}  // namespace
