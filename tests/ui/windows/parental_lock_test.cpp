// The parental lock: switched on and off from the Personal Info page through its two dialogs, the
// password kept only as a salted digest (the settings file and the log never hold it), wrong and
// empty entries refused, and the start-up check. Pictures of both dialogs.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <sodium.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "calls/settings.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "tests/support/harness.h"
#include "tests/ui/windows/sheet_test.h"
#include "tests/ui/windows/window_test.h"
#include "ui/main_frame.h"
#include "ui/parental_lock.h"
#include "ui/preferences.h"

namespace {

const char kPassword[] = "Tr0ub4dor&3 horse";

std::string g_log;
void KeepLog(const char* line) { (g_log += line) += '\n'; }

// A click on the box's check mark.
void Click(QCheckBox* box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

void Type(QLineEdit* e, const char* text) { Test_Type(e, text); }

struct Lock : SheetTest {
    Lock() {
        g_log.clear();
        plat_LogSink_Set(KeepLog);
    }
    ~Lock() override { plat_LogSink_Set(nullptr); }
    QCheckBox* OpenPersonalPage() {
        Show(new CPrefSheet("Preferences", frame, ui_kPrefPersonal), ui_Preferences_AddPages);
        return Control<QCheckBox>("1187");
    }
};

TEST_F(Lock, SwitchedOnAndOffThroughItsDialogsKeepingOnlyADigest) {
    QCheckBox* box = OpenPersonalPage();
    ASSERT_NE(box, nullptr);
    // On: the two entries must match and not be empty.
    Test_AnswerModal<CNewLockPasswordDlg>([](CNewLockPasswordDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Parental Lock Password");
        EXPECT_EQ(d->NewEdit()->echoMode(), QLineEdit::Password);
        EXPECT_FALSE(d->Mismatch()->isVisible());
        Type(d->NewEdit(), kPassword);
        Type(d->ConfirmEdit(), "something else");
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        EXPECT_TRUE(d->Mismatch()->isVisible());
        EXPECT_EQ(d->Mismatch()->text(), "The new and confirmed passwords do not match, please type them  again.");
        EXPECT_TRUE(d->NewEdit()->text().isEmpty());
        EXPECT_TRUE(d->ConfirmEdit()->text().isEmpty());
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);  // both empty
        EXPECT_TRUE(d->isVisible());
        d->adjustSize();
        d->grab().save(Test_ScreenshotPath("parental-lock-new-password"));
        Type(d->NewEdit(), kPassword);
        Type(d->ConfirmEdit(), kPassword);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        return true;
    });
    Click(box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(av_Pref_AutoOpen_Get(), 1);
    const std::string digest = av_Pref_LastTimeRun_Get();
    EXPECT_EQ(digest.rfind("$argon2id$", 0), 0u) << digest;
    const std::string settings = Test_FileText(home.SettingsFile());
    EXPECT_EQ(settings.find("Tr0ub4dor"), std::string::npos) << settings;
    EXPECT_EQ(g_log.find("Tr0ub4dor"), std::string::npos);

    // Off: a wrong entry is refused and the field emptied; the right one turns the lock off.
    Test_AnswerModal<CLockPasswordDlg>([](CLockPasswordDlg* d) {
        EXPECT_EQ(d->windowTitle(), "Enter Tessaly Password");
        Type(d->Edit(), "tr0ub4dor&3 horse");
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        EXPECT_TRUE(d->Wrong()->isVisible());
        EXPECT_EQ(d->Wrong()->text(), "Incorrect Password, try again.");
        EXPECT_TRUE(d->Edit()->text().isEmpty());
        EXPECT_TRUE(Test_RunUntil([d] { return d->Edit()->hasFocus(); }, 10000)) << "the focus goes back to the field";
        d->adjustSize();
        d->grab().save(Test_ScreenshotPath("parental-lock-password"));
        Type(d->Edit(), kPassword);
        QTest::keyClick(d->Edit(), Qt::Key_Return);
        return true;
    });
    Click(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(av_Pref_AutoOpen_Get(), 0);
    EXPECT_EQ(av_Pref_LastTimeRun_Get(), digest) << "switching off keeps the digest";

    // On again with the same password: a fresh salt, so another digest.
    Test_AnswerModal<CNewLockPasswordDlg>([](CNewLockPasswordDlg* d) {
        Type(d->NewEdit(), kPassword);
        Type(d->ConfirmEdit(), kPassword);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        return true;
    });
    Click(box);
    EXPECT_EQ(av_Pref_AutoOpen_Get(), 1);
    EXPECT_NE(av_Pref_LastTimeRun_Get(), digest);
    EXPECT_TRUE(ui_Lock_Verify(kPassword, av_Pref_LastTimeRun_Get()));
}

TEST_F(Lock, CancelLeavesTheLockAsItWas) {
    QCheckBox* box = OpenPersonalPage();
    Test_AnswerModal<CNewLockPasswordDlg>([](CNewLockPasswordDlg* d) {
        Type(d->NewEdit(), kPassword);
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
        EXPECT_TRUE(d->NewEdit()->text().isEmpty());
        return true;
    });
    Click(box);
    EXPECT_FALSE(box->isChecked());
    EXPECT_EQ(av_Pref_AutoOpen_Get(), 0);
    EXPECT_EQ(av_Pref_LastTimeRun_Get(), "");

    av_Pref_LastTimeRun_Set(ui_Lock_Digest(kPassword).c_str());
    av_Pref_AutoOpen_Set(1);
    box->setChecked(true);
    Test_AnswerModal<CLockPasswordDlg>([](CLockPasswordDlg* d) {
        QTest::keyClick(d, Qt::Key_Escape);
        return true;
    });
    Click(box);
    EXPECT_TRUE(box->isChecked());
    EXPECT_EQ(av_Pref_AutoOpen_Get(), 1);
}

// The start-up check: the right password lets start-up go on; Cancel ends it.
TEST_F(Lock, StartUpCheckAcceptsOnlyTheRightPassword) {
    av_Pref_LastTimeRun_Set(ui_Lock_Digest(kPassword).c_str());
    av_Pref_AutoOpen_Set(1);
    int tries = 0;
    Test_AnswerModal<CLockPasswordDlg>([&](CLockPasswordDlg* d) {
        for (const char* entry : {"", "wrong"}) {
            Type(d->Edit(), entry);
            QTest::mouseClick(d->OkButton(), Qt::LeftButton);
            EXPECT_TRUE(d->isVisible()) << entry;
            tries++;
        }
        Type(d->Edit(), kPassword);
        QTest::mouseClick(d->OkButton(), Qt::LeftButton);
        return true;
    });
    EXPECT_TRUE(ui_ParentalLock_Run());
    EXPECT_EQ(tries, 2);
    Test_AnswerModal<CLockPasswordDlg>([](CLockPasswordDlg* d) {
        QTest::mouseClick(d->CancelButton(), Qt::LeftButton);
        return true;
    });
    EXPECT_FALSE(ui_ParentalLock_Run());
    EXPECT_EQ(g_log.find("Tr0ub4dor"), std::string::npos);
}

TEST(LockDigest, OnlyTheRightNonEmptyEntryMatches) {
    const std::string digest = ui_Lock_Digest(kPassword);
    ASSERT_FALSE(digest.empty());
    EXPECT_NE(ui_Lock_Digest(kPassword), digest) << "a fresh salt each time";
    EXPECT_TRUE(ui_Lock_Digest("").empty());
    // A digest of the empty text, as a file edited by hand could hold.
    ASSERT_GE(sodium_init(), 0);
    char ofEmpty[crypto_pwhash_STRBYTES];
    ASSERT_EQ(crypto_pwhash_str(ofEmpty, "", 0, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE), 0);
    struct Case {
        QByteArray entry;
        std::string stored;
        bool right;
    } cases[] = {
        {kPassword, digest, true},
        {"Tr0ub4dor&3 horse ", digest, false},
        {"", digest, false},
        {"", ofEmpty, false},  // an empty entry is wrong even where it would match
        {kPassword, "", false},  // nothing stored: nothing is right
        {kPassword, kPassword, false},  // a password kept in the clear is no digest
        {kPassword, digest + std::string(200, 'x'), false},
    };
    for (const Case& c : cases) EXPECT_EQ(ui_Lock_Verify(c.entry, c.stored), c.right) << c.entry.constData();
}

}  // namespace
