// The setup wizard of a first run: shown once, each page storing when it is left with Back, Next or
// Finish and never when shown, the personal page keeping the user until a nickname is given,
// Cancel keeping what was stored, and a run nobody watches going on without it. Pictures of every
// page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "calls/directory_client.h"
#include "calls/directory_internal.h"
#include "calls/settings.h"
#include "platform/prompts.h"
#include "platform/settings_profile.h"
#include "platform/video_driver.h"
#include "platform/wave_audio.h"
#include "tests/ui/windows/sheet_test.h"
#include "tests/ui/windows/window_test.h"
#include "ui/main_frame.h"
#include "ui/setup_wizard.h"

namespace {

// Drives the six wizard pages (index 0 to 5: welcome, directory server, personal, sound, capture,
// done) with real clicks and keys inside the running program. What a page took is then looked for
// in the preferences, in the profile in memory and in the settings file. Most tests open the sheet
// themselves and step through it; the first-run and unattended tests go through the frame, whose
// call blocks while a sheet is up, so a timer has to answer it. After a new server name is left
// with Next, the tests wait for its lookup before going on.
struct Wizard : SheetTest {
    // The directory client looks a new server's name up off the loop: the test lets it finish.
    void ServerLookedUp() { EXPECT_TRUE(RunUntil([] { return !av_DS.resolving; })); }
    // Goes round frame->RunSetupWizard(), so the frame's RunWizard flag plays no part in the tests
    // that start here.
    void Open() { Show(new CPrefSheet("Tessaly Setup Wizard", frame), ui_SetupWizard_AddPages); }
    void Next() { QTest::mouseClick(sheet->NextButton(), Qt::LeftButton); }
    void Back() { QTest::mouseClick(sheet->BackButton(), Qt::LeftButton); }
};

void Type(QLineEdit* e, const QString& text) { Test_Type(e, text); }
std::string FileText(const std::string& path) { return Test_FileText(path); }

TEST_F(Wizard, FirstRunShowsItOnceAndAFinishedWizardIsNotShownAgain) {
    // A profile as a first run finds it.
    plat_Profile_Remove("App", "FirstTime");
    // The first-run flag is worked out by this load, so the entry has to be removed before it.
    av_Settings_LoadUser();
    ASSERT_TRUE(av_Settings_FirstRun);
    ASSERT_EQ(frame->RunWizard(), 1);
    int shown = 0;
    // The handler refers to the local 'shown', so the timer must be gone before the test returns.
    // From here on only EXPECT checks are used, which do not return early, so the delete at the
    // end is reached.
    auto* timer = new QTimer(Test_Answerers());
    QObject::connect(timer, &QTimer::timeout, [&] {
        auto* w = dynamic_cast<CPrefSheet*>(QApplication::activeModalWidget());
        // The timer keeps firing while the sheet is open, also from events served during the
        // clicks below. The mark on the sheet makes the handler act once for each sheet, so
        // 'shown' counts sheets and not ticks.
        if (!w || !w->IsWizard() || w->property("seen").toBool()) return;
        w->setProperty("seen", true);
        shown++;
        EXPECT_EQ(w->windowTitle(), "Tessaly Setup Wizard");
        EXPECT_FALSE(w->BackButton()->isEnabled());
        // Five clicks lead from page 0 to page 5. The name has to be typed on page 2 before its
        // click, or the wizard would stay there and the index check after the loop would fail.
        for (int page = 0; page < 5; page++) {
            if (page == 2) Type(w->ActivePage()->findChild<QLineEdit*>("1048"), "Dana");
            QTest::mouseClick(w->NextButton(), Qt::LeftButton);
        }
        EXPECT_EQ(w->ActiveIndex(), 5);
        EXPECT_TRUE(w->FinishButton()->isVisible());
        QTest::mouseClick(w->FinishButton(), Qt::LeftButton);
    });
    timer->start(10);
    // Returns only after the timer's handler has finished the sheet, which is why the count can be
    // checked straight away.
    frame->RunSetupWizard();
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(frame->RunWizard(), 0);
    EXPECT_EQ(av_Pref_nickname_Get(), "Dana");

    frame->RunSetupWizard();
    av_Settings_LoadUser();  // the next start
    EXPECT_FALSE(av_Settings_FirstRun);
    EXPECT_EQ(frame->RunWizard(), 0);
    frame->RunSetupWizard();
    // Five times the timer's interval, so a sheet that opened without blocking would be counted
    // too.
    RunFor(50);
    EXPECT_EQ(shown, 1);
    delete timer;
}

TEST_F(Wizard, EachPageStoresWhenLeftAndNeverWhenShown) {
    // Taken before the sheet exists, so the comparison below covers building it, showing two pages
    // and leaving the welcome page.
    const std::string before = FileText(home.SettingsFile());
    Open();
    Shot("wizard-1-welcome");
    Next();
    EXPECT_EQ(sheet->ActiveIndex(), 1);
    EXPECT_EQ(FileText(home.SettingsFile()), before) << "showing pages stores nothing";
    Shot("wizard-2-directory-server");
    Type(Control<QLineEdit>("1029"), "127.0.0.9");
    Next();
    ServerLookedUp();
    EXPECT_EQ(av_Pref_DirServerName_Get(), "127.0.0.9");
    EXPECT_STREQ(av_UserProfile.dirServerName, "127.0.0.9");
    uint16_t length = 0;
    const char* name = av_DS_GetServerName(&length);
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name, length), "127.0.0.9") << "the directory client has it";

    EXPECT_EQ(Control<QLineEdit>("1048")->text(), "") << "the nickname starts empty";
    Type(Control<QLineEdit>("1048"), "Erin");
    Type(Control<QLineEdit>("1047"), "erin@example.org");
    Shot("wizard-3-personal");
    Back();  // Back stores too
    EXPECT_EQ(sheet->ActiveIndex(), 1);
    EXPECT_EQ(av_Pref_nickname_Get(), "Erin");
    EXPECT_EQ(av_Pref_email_Get(), "erin@example.org");
    // From page 1 to page 2 again. The name stored by Back is what enables Next there, with
    // nothing typed on this visit.
    Next();
    EXPECT_TRUE(sheet->NextButton()->isEnabled()) << "a nickname once taken lets Next go";
    Next();

    EXPECT_EQ(sheet->ActiveIndex(), 3);
    QComboBox* playback = Control<QComboBox>("1149");
    QComboBox* recording = Control<QComboBox>("1150");
    EXPECT_EQ(playback->currentText(), "No sound output") << "the device in force";
    EXPECT_EQ(recording->currentText(), "No sound input");
    Shot("wizard-4-sound");
    // The page shows the device in use while the preference still holds -1, no choice. Leaving the
    // page untouched turns what it shows into a stored choice, index 0.
    EXPECT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), -1);
    Next();
    EXPECT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), 0);
    EXPECT_EQ(av_Pref_AudioRecordingDeviceIndex_Get(), 0);
    EXPECT_EQ(plat_Wave_OutputChoice(), "null");

    QComboBox* capture = Control<QComboBox>("1124");
    // Picked by its text, so the test does not rely on the order of the list.
    capture->setCurrentIndex(capture->findText("Synthetic test picture"));
    Shot("wizard-5-capture");
    Next();
    EXPECT_EQ(av_Pref_capindex_Get(), 0);
    EXPECT_EQ(plat_Profile_GetText("Video", "CaptureSource", ""), "synthetic");
    EXPECT_FALSE(sheet->NextButton()->isVisible());
    Shot("wizard-6-done");
    // Taken on the last page, after the capture page has stored, so a difference could come only
    // from Finish.
    const std::string atFinish = FileText(home.SettingsFile());
    QTest::mouseClick(sheet->FinishButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(FileText(home.SettingsFile()), atFinish) << "Finish itself stores nothing more";
    EXPECT_TRUE(said.empty());
}

TEST_F(Wizard, PersonalPageKeepsTheUserUntilANicknameIsGiven) {
    // This name counts as none given: the page opens with Next disabled although the preference is
    // not empty.
    av_Pref_nickname_Set("New User");
    Open();
    Next();
    Next();
    ASSERT_EQ(sheet->ActiveIndex(), 2);
    EXPECT_TRUE(sheet->BackButton()->isEnabled());
    EXPECT_FALSE(sheet->NextButton()->isEnabled()) << "Back only until a nickname is typed";
    // Gives the page something valid to store, so the check after the loop shows that a refused
    // page stores none of its fields.
    Type(Control<QLineEdit>("1047"), "someone@example.org");
    for (auto leave : {&Wizard::Back, &Wizard::Next}) {
        said.clear();
        // A click on a disabled button does nothing, and each refusal disables Next. Both are
        // enabled by force so that the click reaches the page's own check.
        sheet->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizNext);
        (this->*leave)();
        EXPECT_EQ(sheet->ActiveIndex(), 2);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "Cannot leave Nickname blank");
        EXPECT_TRUE(sheet->BackButton()->isEnabled());
        EXPECT_FALSE(sheet->NextButton()->isEnabled());
    }
    EXPECT_EQ(av_Pref_nickname_Get(), "New User") << "a blank name is not stored";
    EXPECT_EQ(av_Pref_email_Get(), "");
    // One character is enough, both to enable Next and to be stored as the name.
    QTest::keyClicks(Control<QLineEdit>("1048"), "F");
    EXPECT_TRUE(sheet->NextButton()->isEnabled()) << "typing lets Next go";
    Next();
    EXPECT_EQ(sheet->ActiveIndex(), 3);
    EXPECT_EQ(av_Pref_nickname_Get(), "F");
}

// Typing with the keyboard alone: each page with a field opens with the focus in its first field,
// and Tab goes on to the next.
TEST_F(Wizard, KeysTypedOnAPageWithFieldsGoIntoItsFirstField) {
    Open();
    auto keys = [this](const QString& text) {
        // Asked of the sheet and not of the application, so the answer does not depend on the
        // window being active. It is looked up on each call, so text sent after a Tab goes to the
        // field the Tab reached.
        QWidget* focus = sheet->focusWidget();
        ASSERT_NE(focus, nullptr) << "no field has the focus on page " << sheet->ActiveIndex();
        if (text == "\t")
            QTest::keyClick(focus, Qt::Key_Tab);
        else
            QTest::keyClicks(focus, text);
    };
    Next();
    ASSERT_EQ(sheet->ActiveIndex(), 1);
    keys("127.0.0.9");
    EXPECT_EQ(Control<QLineEdit>("1029")->text(), "127.0.0.9");
    Next();
    ServerLookedUp();
    ASSERT_EQ(sheet->ActiveIndex(), 2);
    keys("Ivan");
    keys("\t");
    keys("ivan@example.org");
    EXPECT_EQ(Control<QLineEdit>("1048")->text(), "Ivan");
    EXPECT_EQ(Control<QLineEdit>("1047")->text(), "ivan@example.org");
    Shot("wizard-3-personal-typed");
    // Back on the pages later: the focus is in the field again.
    Back();
    EXPECT_EQ(sheet->focusWidget(), Control<QLineEdit>("1029"));
    Next();
    EXPECT_EQ(sheet->focusWidget(), Control<QLineEdit>("1048"));
}

// A name once taken cannot be cleared on a later visit: Next and Back are refused and keep the
// name stored; Escape leaves the wizard with that name.
TEST_F(Wizard, ANameOnceTakenCannotBeClearedOnALaterVisit) {
    Open();
    Next();
    Next();
    Type(Control<QLineEdit>("1048"), "Hana");
    Next();
    ASSERT_EQ(sheet->ActiveIndex(), 3);
    ASSERT_EQ(av_Pref_nickname_Get(), "Hana");
    Back();
    ASSERT_EQ(sheet->ActiveIndex(), 2);
    EXPECT_TRUE(sheet->NextButton()->isEnabled()) << "the name was taken before";
    Type(Control<QLineEdit>("1048"), "");
    for (auto leave : {&Wizard::Next, &Wizard::Back}) {
        said.clear();
        // The first refusal may leave a button disabled; enabling both makes the second direction
        // a real attempt too.
        sheet->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizNext);
        (this->*leave)();
        EXPECT_EQ(sheet->ActiveIndex(), 2);
        EXPECT_EQ(said, std::vector<std::string>{"Cannot leave Nickname blank"});
        EXPECT_EQ(av_Pref_nickname_Get(), "Hana");
        EXPECT_STREQ(av_UserProfile.nickname, "Hana");
    }
    // Leaving this way is not held up by the blank field, unlike Next and Back.
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(av_Pref_nickname_Get(), "Hana");
}

TEST_F(Wizard, CancelKeepsWhatEarlierPagesStored) {
    Open();
    Next();
    Type(Control<QLineEdit>("1029"), "127.0.0.8");
    Next();
    ServerLookedUp();
    Type(Control<QLineEdit>("1048"), "Gail");
    Next();
    ASSERT_EQ(sheet->ActiveIndex(), 3);
    // Index 0 is what Next would store here, so the -1 found below shows that Cancel did not store
    // the page.
    Control<QComboBox>("1149")->setCurrentIndex(0);
    QTest::mouseClick(sheet->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(av_Pref_DirServerName_Get(), "127.0.0.8");
    EXPECT_EQ(av_Pref_nickname_Get(), "Gail");
    EXPECT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), -1) << "the sound page was not left";
    EXPECT_EQ(av_Pref_capindex_Get(), -1);
}

TEST_F(Wizard, UnattendedRunGoesOnWithoutIt) {
    // Asks for the wizard outright, so only the variable set next can hold it back.
    frame->SetRunWizard(1);
    setenv("TESSALY_UNATTENDED", "1", 1);
    // Were it shown, it would be left at once and counted.
    int shown = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        if (auto* w = dynamic_cast<CPrefSheet*>(QApplication::activeModalWidget())) {
            shown++;
            w->reject();
        }
    });
    timer.start(10);
    frame->RunSetupWizard();
    // The environment belongs to the whole process, so the variable is removed before the checks
    // and cannot reach later tests.
    unsetenv("TESSALY_UNATTENDED");
    EXPECT_EQ(shown, 0);
    // The request is used up even though nothing was shown.
    EXPECT_EQ(frame->RunWizard(), 0);
}

}  // namespace
