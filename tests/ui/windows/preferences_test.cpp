// The preference sheet in the windowed program: every page shows what is stored and in force, a
// page's values are taken when it is left (never when it is filled), Cancel keeps what earlier
// pages took, numbers out of range keep the page, the directory client hears of a new server only,
// the device lists come from the device layer, and the record settings store on OK only. Pictures
// of every page and dialog.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <QAction>
#include <QApplication>
#include <QListWidget>
#include <QScreen>

#include <fstream>
#include <functional>
#include <sstream>

#include "calls/directory_client.h"
#include "calls/directory_internal.h"
#include "calls/session.h"
#include "calls/settings.h"
#include "media/audio_capture.h"
#include "media/audio_codec.h"
#include "media/frame_manager.h"
#include "media/playout.h"
#include "media/recording.h"
#include "media/video_capture.h"
#include "platform/host.h"
#include "platform/prompts.h"
#include "platform/settings_profile.h"
#include "platform/video_driver.h"
#include "platform/wave_audio.h"
#include "tests/support/sound_files.h"
#include "tests/ui/windows/sheet_test.h"
#include "tests/ui/windows/window_test.h"
#include "ui/chat_window.h"
#include "ui/ip_select.h"
#include "ui/local_video_window.h"
#include "ui/main_frame.h"
#include "ui/preferences.h"
#include "ui/windows.h"

namespace {

// Drives the preference sheet with simulated clicks and keys, then compares its controls with the
// stored settings and with the live state of sound, video, chat and the session. A test seeds
// settings first, because a page reads them when it is filled, then calls Open, finds controls by
// their numeric id and leaves pages through ClickTab, which is when a page's values are taken.
// Messages to the user gather in said, so tests clear it before a step whose message they check.
// Controls of pages left behind stay usable through pointers taken earlier.
struct Prefs : SheetTest {
    CPrefSheet* Open(int page = ui_kPrefPersonal) {
        return Show(new CPrefSheet("Preferences", frame, page), ui_Preferences_AddPages);
    }
    // A click on the page's tab, as the user leaves the page for it.
    void ClickTab(int page) {
        // The click goes through the tab bar, so the page in view can refuse to be left. Nothing
        // is reported back: a test that depends on the change must check ActiveIndex itself.
        QTabBar* tabs = sheet->Tabs();
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(page).center());
    }
};

void Type(QLineEdit* e, const QString& text) { Test_Type(e, text); }
std::string FileText(const std::string& path) { return Test_FileText(path); }

// Neighbouring settings get different values, such as 120 and 60 for the two caps or 300 and 150
// for the two sound sliders, so a control that shows the wrong setting fails its check.
TEST_F(Prefs, EachPageShowsWhatIsStoredAndInForce) {
    av_Pref_nickname_Set("Alice");
    av_Pref_email_Set("alice@example.org");
    av_Pref_info_Set("Mostly evenings");
    av_Pref_DirServerName_Set("dir.example.org");
    av_Pref_ShareConnect_Set(0);
    av_Pref_AutoClose_Set(1);
    av_Pref_PLHideButtons_Set(1);
    av_Pref_PLStampMode_Set(0);
    // The user's values above must be stored before this call loads them. The caps, tolerance and
    // duplex mode below are set after it and still have to show.
    av_Settings_LoadUser();
    av_Pref_SendBWCap_Set(120);
    av_Pref_RecvBWCap_Set(60);
    av_AU_Receive_SetVolume(300);
    av_AU_Transmit_SetGain(150);
    av_Pref_VideoDeltaTol_Set(7);
    av_VI_Encoder_SetDeltaTolerance(25);  // what shows is the stored tolerance
    av_VI_Capture_SetOption(0);
    av_Pref_AudioDuplexMode_Set(0);
    av_AU_Stop();
    // The argument false starts sound in half duplex, matching the stored mode 0, so the duplex
    // box on the audio page must come up unchecked.
    av_AU_Start(false);
    auto* chat = static_cast<CChat*>(ui_Windows.chat);
    // On the chat page the three flags must show as one clear box and two checked ones, and the
    // notify pair as a checked box with 5 in an enabled field.
    chat->SetDisplayOptions(0, 1, 1);
    chat->SetNotify(1, 5);
    Open();
    // The titles stand in tab order. The page constants serve as tab indexes in ClickTab, so
    // moving a page means changing its constant and this list together.
    const QString title[6] = {"Personal Info", "Connection Management", "Audio", "Video", "Codec", "Chat"};
    for (int i = 0; i < 6; i++) EXPECT_EQ(sheet->Tabs()->tabText(i), title[i]);

    // Ids repeat between pages: 1124 is a label on the audio page and a list on the video page.
    // Each lookup therefore follows the click that brings its page into view.
    EXPECT_EQ(Control<QLineEdit>("1048")->text(), "Alice");
    EXPECT_EQ(Control<QLineEdit>("1048")->maxLength(), 64);
    EXPECT_EQ(Control<QLineEdit>("1047")->text(), "alice@example.org");
    EXPECT_EQ(Control<QPlainTextEdit>("1032")->toPlainText(), "Mostly evenings");
    EXPECT_FALSE(Control<QCheckBox>("1187")->isChecked());
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled()) << "filling the page changes nothing";
    Shot("preferences-personal");

    ClickTab(ui_kPrefConnection);
    EXPECT_EQ(Control<QLineEdit>("1029")->text(), "dir.example.org");
    EXPECT_TRUE(Control<QCheckBox>("1317")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("1043")->isChecked());
    EXPECT_FALSE(Control<QCheckBox>("1046")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>("1045")->isChecked());
    EXPECT_EQ(Control<QLineEdit>("1257")->text(), "120");
    EXPECT_EQ(Control<QLineEdit>("1258")->text(), "60");
    EXPECT_FALSE(Control<QPushButton>("1250")->isEnabled()) << "one address: nothing to select";
    Shot("preferences-connection");

    ClickTab(ui_kPrefAudio);
    EXPECT_EQ(Control<QSlider>("1008")->value(), 300);
    EXPECT_EQ(Control<QLabel>("1123")->text(), "30%");
    EXPECT_EQ(Control<QSlider>("1013")->value(), 150);
    // The two labels use different scales: 300 on the first slider reads as 30%, a tenth of the
    // value, while 150 on this one reads as 10% and not 15%.
    EXPECT_EQ(Control<QLabel>("1124")->text(), "10%");
    EXPECT_FALSE(Control<QCheckBox>("1155")->isChecked()) << "half duplex in force";
    EXPECT_EQ(Control<QComboBox>("1149")->currentText(), "No sound output");
    EXPECT_EQ(Control<QComboBox>("1150")->currentText(), "No sound input");
    Shot("preferences-audio");

    ClickTab(ui_kPrefVideo);
    // The first number is the frame rate, 20 although this test never sets it, and the second
    // stays 60: moving the slider to 12 in a later test gives 12/60.
    EXPECT_EQ(Control<QLabel>("1127")->text(), "20/60");
    EXPECT_TRUE(Control<QRadioButton>("1311")->isChecked());
    EXPECT_FALSE(Control<QRadioButton>("1313")->isEnabled());
    EXPECT_NE(Control<QComboBox>("1124")->findText("Synthetic test picture"), -1);
    EXPECT_EQ(Control<QComboBox>("1124")->currentIndex(), -1) << "no capture driver in force";
    EXPECT_FALSE(Control<QPushButton>("1039")->isEnabled()) << "no driver, no format dialog";
    Shot("preferences-video");

    ClickTab(ui_kPrefCodec);
    EXPECT_EQ(Control<QSpinBox>("1185")->value(), 7);
    // Each entry carries its codec's number as item data, so the check holds whatever the order or
    // wording of the list.
    EXPECT_EQ(Control<QComboBox>("1196")->currentData().toInt(), av_AU_Codec_GetCurrent());
    Shot("preferences-codec");

    ClickTab(ui_kPrefChat);
    EXPECT_FALSE(Control<QCheckBox>("1270")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>("1017")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>("1271")->isChecked());
    EXPECT_TRUE(Control<QCheckBox>("1272")->isChecked());
    EXPECT_EQ(Control<QLineEdit>("1274")->text(), "5");
    EXPECT_TRUE(Control<QLineEdit>("1274")->isEnabled());
    EXPECT_EQ(Control<QLabel>("1252")->text(), QString::number(chat->FontSize()));
    Shot("preferences-chat");
    // The streamed text is evaluated only when the check fails, so front() is never called on an
    // empty list. A real nickname is needed above, since the default one brings up a message.
    EXPECT_TRUE(said.empty()) << said.front();
}

// The sheet opens at the size of its largest page, inside the screen, and keeps that size from tab
// to tab; every page has at least the room it asks for, so nothing is cut off.
TEST_F(Prefs, TheSheetOpensAtItsLargestPageWithinTheScreenAndKeepsItsSize) {
    Open();
    // Pending show and layout events have to run before the size is read, as this size is the
    // baseline for every page below.
    QCoreApplication::processEvents();
    const QSize opened = sheet->size();
    const QRect screen = sheet->screen()->availableGeometry();
    EXPECT_TRUE(screen.contains(sheet->frameGeometry()))
        << "sheet at " << sheet->frameGeometry().x() << "," << sheet->frameGeometry().y() << " "
        << opened.width() << "x" << opened.height();
    // A button's own position is relative to its parent, so it is mapped to global coordinates
    // before it is compared with the screen.
    for (QPushButton* b : {sheet->OkButton(), sheet->CancelButton(), sheet->ApplyButton()})
        EXPECT_TRUE(screen.contains(QRect(b->mapToGlobal(QPoint(0, 0)), b->size()))) << b->text().toStdString();
    // The comment field whole inside its group.
    auto* comment = Control<QPlainTextEdit>("1032");
    const QWidget* group = comment->parentWidget();
    // Both rectangles are in the group's coordinates, so no mapping is needed here.
    EXPECT_TRUE(group->rect().contains(comment->geometry()));
    EXPECT_EQ(comment->height(), 64);
    for (int page = 0; page < sheet->PageCount(); ++page) {
        ClickTab(page);
        QCoreApplication::processEvents();
        // If a page refused to be left, the size checks below would measure the wrong page, so the
        // test stops here instead.
        ASSERT_EQ(sheet->ActiveIndex(), page);
        EXPECT_EQ(sheet->size(), opened) << "on " << sheet->Tabs()->tabText(page).toStdString();
        const CPrefPage* shown = sheet->ActivePage();
        // Width is held to the minimum hint only, so a page may be narrower than it would like.
        // Height is held to the full size hint.
        EXPECT_GE(shown->width(), shown->minimumSizeHint().width()) << page;
        EXPECT_GE(shown->height(), shown->sizeHint().height()) << page;
    }
    // The loop ends on the last page, so the connection page, shown earlier, must be hidden again.
    EXPECT_FALSE(sheet->Page(ui_kPrefConnection)->isVisible());
}

TEST_F(Prefs, CodecPageShowsTwelveWhenNoToleranceIsStored) {
    plat_Profile_Remove("Video", "VideoDeltaTol");
    // The encoder gets 3 so that the 12 expected below can only be the default for a missing
    // setting, not the tolerance in force.
    av_VI_Encoder_SetDeltaTolerance(3);
    Open(ui_kPrefCodec);
    EXPECT_EQ(Control<QSpinBox>("1185")->value(), 12);
    EXPECT_EQ(Control<QSpinBox>("1185")->maximum(), 30);
}

TEST_F(Prefs, PageValuesAreTakenWhenThePageIsLeftNotWhenItIsFilled) {
    av_Pref_nickname_Set("Alice");
    av_Settings_LoadUser();
    // The copy is taken after seeding and before the sheet opens, so any difference later comes
    // from showing or editing the page.
    const std::string before = FileText(home.SettingsFile());
    Open();
    Type(Control<QLineEdit>("1048"), "Bob");
    EXPECT_TRUE(sheet->ApplyButton()->isEnabled()) << "an edit marks the page";
    EXPECT_EQ(av_Pref_nickname_Get(), "Alice");
    EXPECT_EQ(FileText(home.SettingsFile()), before) << "showing a page stores nothing";

    ClickTab(ui_kPrefConnection);
    EXPECT_EQ(av_Pref_nickname_Get(), "Bob");
    EXPECT_STREQ(av_UserProfile.nickname, "Bob");
    Type(Control<QLineEdit>("1257"), "120");
    Type(Control<QLineEdit>("1258"), "60");
    // 80 is the cap from before the edit. The typed 120 stays in the field until Apply takes the
    // page, and Apply does so without leaving it.
    EXPECT_EQ(av_Pref_SendBWCap_Get(), 80);
    QTest::mouseClick(sheet->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(av_Pref_SendBWCap_Get(), 120);
    EXPECT_EQ(av_Pref_RecvBWCap_Get(), 60);
    // With 120 to send and 60 to receive, the session's wanted rate comes out as 60, which shows
    // that the new caps reach the session and not just the settings.
    EXPECT_EQ(av_Session_WantedRate(), 60);
    EXPECT_FALSE(sheet->ApplyButton()->isEnabled());

    // OK takes the page in view; pages never shown take nothing.
    QTest::mouseClick(Control<QCheckBox>("1046"), Qt::LeftButton);
    // Read after the click but before OK, so the inequality below proves that OK changed the value
    // and the click alone did not.
    const bool share = av_UserProfile.shareConnect;
    QTest::mouseClick(sheet->OkButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_NE(av_UserProfile.shareConnect, share);
    EXPECT_EQ(av_Pref_ShareConnect_Get(), av_UserProfile.shareConnect);
    // A page is created when it is first shown. The audio page never was, so it has no controls
    // whose values OK could take.
    EXPECT_FALSE(sheet->Page(ui_kPrefAudio)->IsCreated());
}

// One edit is made on each side of a tab change: the comment is taken when its page is left, while
// the server name is still only in its field when Cancel drops it.
TEST_F(Prefs, CancelKeepsWhatEarlierPagesTook) {
    av_Pref_DirServerName_Set("dir.example.org");
    av_Settings_LoadUser();
    Open();
    QPlainTextEdit* comment = Control<QPlainTextEdit>("1032");
    comment->setFocus();
    QTest::keyClicks(comment, "Back at six");
    ClickTab(ui_kPrefConnection);
    Type(Control<QLineEdit>("1029"), "other.example.org");
    QTest::mouseClick(sheet->CancelButton(), Qt::LeftButton);
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(av_Pref_info_Get(), "Back at six");
    EXPECT_EQ(av_Pref_DirServerName_Get(), "dir.example.org");
}

TEST_F(Prefs, PreferencesOpensOnTheFirstPageAndFromTheChatWindowOnTheChatPage) {
    int page = -1;
    QString caption;
    // Runs while the sheet is modal, so it must close the sheet itself: the command that opened it
    // does not return until then. It has to be armed again before each opening.
    auto look = [&](CPrefSheet* s) {
        page = s->ActiveIndex();
        caption = s->windowTitle();
        s->reject();
        return true;
    };
    Test_AnswerModal<CPrefSheet>(look);
    frame->OnCommand(ui_ID_PREFERENCES);
    EXPECT_EQ(caption, "Preferences");
    EXPECT_EQ(page, ui_kPrefPersonal);

    QAction* fromChat = nullptr;
    for (QAction* a : ui_Windows.chat->findChildren<QAction*>())
        if (a->text() == "&Preferences") fromChat = a;
    ASSERT_NE(fromChat, nullptr);
    // Reset so that a sheet which fails to open cannot pass on the page number left from the first
    // opening.
    page = -1;
    Test_AnswerModal<CPrefSheet>(look);
    fromChat->trigger();
    EXPECT_EQ(page, ui_kPrefChat);
}

TEST_F(Prefs, IPSelectorKeepsThePickForTheNextStart) {
    // The program runs on 127.0.0.2. This gives the selector a second address, without which its
    // button stays disabled.
    frame->Selector().FilterAddresses({plat_Net_DottedToAddress("127.0.0.3")});
    Open(ui_kPrefConnection);
    QPushButton* selector = Control<QPushButton>("1250");
    ASSERT_TRUE(selector->isEnabled()) << "two addresses to choose from";
    // The answer is set up before the click because the click does not return until the dialog
    // closes. Rows count from 0, so row 1 is the second address and is stored as 1.
    Test_AnswerModal<CIPSelectDlg>([](CIPSelectDlg* d) {
        EXPECT_FALSE(d->SaveBox()->isChecked()) << "nothing stored yet";
        d->List()->setCurrentRow(1);
        d->SaveBox()->setChecked(true);
        d->grab().save(Test_ScreenshotPath("preferences-ip-selector"));
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    QTest::mouseClick(selector, Qt::LeftButton);
    EXPECT_EQ(av_Pref_IPSelectIndex_Get(), 1);
    EXPECT_TRUE(Said("Your changes will not take effect until Tessaly it restarted."));
    EXPECT_EQ(frame->LocalIP(), plat_Net_DottedToAddress("127.0.0.2")) << "this run keeps its address";

    // With a choice stored the dialog opens on it with "Save choice" checked; cleared, nothing is kept.
    Test_AnswerModal<CIPSelectDlg>([](CIPSelectDlg* d) {
        EXPECT_EQ(d->List()->currentRow(), 1);
        EXPECT_TRUE(d->SaveBox()->isChecked());
        d->SaveBox()->setChecked(false);
        QTest::keyClick(d, Qt::Key_Return);
        return true;
    });
    QTest::mouseClick(selector, Qt::LeftButton);
    // -1 is the stored value for no choice.
    EXPECT_EQ(av_Pref_IPSelectIndex_Get(), -1);
}

TEST_F(Prefs, NumbersOutOfRangeKeepThePage) {
    struct Case {
        const char* field;
        const char* typed;
        std::string said;
    } cases[] = {
        {"1257", "100000001", "Please enter an integer between 0 and 100000000."},
        {"1258", "", "Please enter an integer."},
    };
    Open(ui_kPrefConnection);
    for (const Case& c : cases) {
        said.clear();
        // Both fields are first made valid and then one is spoiled, so each case fails for a
        // single reason. This order matters, since the spoiled field is one of the two.
        Type(Control<QLineEdit>("1257"), "100");
        Type(Control<QLineEdit>("1258"), "100");
        Type(Control<QLineEdit>(c.field), c.typed);
        ClickTab(ui_kPrefChat);
        EXPECT_EQ(sheet->ActiveIndex(), ui_kPrefConnection) << c.field;
        EXPECT_EQ(sheet->Tabs()->currentIndex(), ui_kPrefConnection);
        ASSERT_FALSE(said.empty());
        EXPECT_EQ(said.back(), c.said);
        // In the second case the send field holds a valid 100 and only the receive field is empty.
        // The 100 must still not be stored, so the whole page is checked before any value is
        // taken.
        EXPECT_NE(av_Pref_SendBWCap_Get(), 100) << "nothing taken from a page that stays";
    }
    // The field takes digits only.
    QLineEdit* send = Control<QLineEdit>("1257");
    Type(Control<QLineEdit>("1258"), "100");
    // The minus sign and the x are dropped as they are typed, which leaves 5 and 7, read as 57.
    // The receive field is made valid first so that the page can be left.
    Type(send, "-5x7");
    EXPECT_EQ(send->text(), "57");
    ClickTab(ui_kPrefChat);
    EXPECT_EQ(av_Pref_SendBWCap_Get(), 57);
}

TEST_F(Prefs, DefaultNameIsPointedOutWhenShownAndWhenTaken) {
    av_Pref_nickname_Set("New User");
    av_Settings_LoadUser();
    Open();
    EXPECT_TRUE(Said("Please change your user name"));
    said.clear();
    ClickTab(ui_kPrefConnection);
    EXPECT_TRUE(Said("Please change your user name"));
    said.clear();
    // No message is cleared between here and the last check, so that check covers coming back to
    // the page as well as leaving it with a real name.
    ClickTab(ui_kPrefPersonal);
    Type(Control<QLineEdit>("1048"), "Carol");
    ClickTab(ui_kPrefConnection);
    EXPECT_FALSE(Said("Please change your user name"));
}

TEST_F(Prefs, DirectoryClientHearsOfTheServerOnlyWhenItsNameChanged) {
    PeerProcess server("127.0.0.9", {}, {}, {}, TESSALY_DIRSERVER_PATH);
    // The server is a separate process and must report that it is ready before its address is
    // typed, or the first registration could be lost.
    ASSERT_NE(server.WaitReady(), "");
    Open(ui_kPrefConnection);
    Type(Control<QLineEdit>("1029"), "127.0.0.9");
    ClickTab(ui_kPrefPersonal);
    EXPECT_EQ(av_Pref_DirServerName_Get(), "127.0.0.9");
    ASSERT_TRUE(RunUntil([] { return av_DS_GetStatus() == 3; }, 10000)) << "registered at the new server";
    // Registrations (type 1) are what a server change brings. Unregistered, the client would
    // register again if it were told of the same server.
    EXPECT_EQ(server.Lines("recv 1 ").size(), 1u);
    av_DS_Unregister();
    ASSERT_TRUE(RunUntil([] { return av_DS.state->state == av_DS_kIdle; }, 10000));
    // Counted only once the client is idle, so that no exchange still under way can change the
    // number compared at the end.
    const size_t heard = server.Lines("recv 1 ").size();
    ClickTab(ui_kPrefConnection);
    ClickTab(ui_kPrefPersonal);
    QTest::mouseClick(sheet->ApplyButton(), Qt::LeftButton);
    // Silence can only be shown by waiting: the client gets a second to send something, then the
    // server's output is read before the lines are counted.
    RunFor(1000);
    server.Pump(100);
    EXPECT_EQ(server.Lines("recv 1 ").size(), heard) << "the same name again asks the server nothing";
}

TEST_F(Prefs, ChatPageTakesTheFaceAndSizeButNotTheWeight) {
    auto* chat = static_cast<CChat*>(ui_Windows.chat);
    QFont plain("DejaVu Sans", 10);
    chat->SetChatFont(plain, 10);
    // Stands in for the font dialog and returns true as if the user had accepted. It picks bold
    // and italic on purpose, so the checks below can show that only face and size are taken.
    CPrefChatPage::SetFontChooser([](QWidget*, QFont* f) {
        QFont bold("DejaVu Serif", 14);
        bold.setBold(true);
        bold.setItalic(true);
        *f = bold;
        return true;
    });
    Open(ui_kPrefChat);
    QTest::mouseClick(Control<QAbstractButton>("1250"), Qt::LeftButton);
    EXPECT_EQ(Control<QLabel>("1251")->text(), "DejaVu Serif");
    EXPECT_EQ(Control<QLabel>("1252")->text(), "14");
    QTest::mouseClick(Control<QCheckBox>("1272"), Qt::LeftButton);
    // The box's starting state is not set in this test, so the field is compared with the box and
    // not with a fixed value.
    EXPECT_EQ(Control<QLineEdit>("1274")->isEnabled(), Control<QCheckBox>("1272")->isChecked());
    ClickTab(ui_kPrefPersonal);
    // The chooser is static and outlives this sheet. It is cleared so that later tests do not get
    // this font.
    CPrefChatPage::SetFontChooser(nullptr);
    EXPECT_EQ(chat->ChatFont().family(), "DejaVu Serif");
    EXPECT_EQ(chat->FontSize(), 14);
    EXPECT_FALSE(chat->ChatFont().bold());
    EXPECT_FALSE(chat->ChatFont().italic());
    EXPECT_EQ(av_Pref_ChatFontName_Get(), "DejaVu Serif");
    EXPECT_EQ(av_Pref_ChatFontSize_Get(), 14);
    int notify = -1;
    av_Pref_ChatDisplayNotify_Get(&notify);
    EXPECT_EQ(notify, chat->Notify());
}

TEST_F(Prefs, CodecChangeRestartsSoundOnlyWhenTheCodecDiffers) {
    if (!av_AU_Codec_IsSupported(av_AU_kSpeech)) GTEST_SKIP() << "no speech codec library";
    av_AU_Stop();
    av_AU_Codec_Select(av_AU_kSpeech);
    av_AU_Start(true);
    Open(ui_kPrefCodec);
    QComboBox* codecs = Control<QComboBox>("1196");
    EXPECT_EQ(codecs->currentText(), "Tarsel Vondra QR5200 (8kbps)");
    codecs->setCurrentIndex(codecs->findText("ADPCM4 (32kbps)"));
    ClickTab(ui_kPrefChat);
    EXPECT_EQ(av_AU_Codec_GetCurrent(), av_AU_kADPCM4);
    EXPECT_EQ(av_Pref_AudioCodecIndex_Get(), 8208);
    EXPECT_TRUE(av_AU_Receive_Status().outputOpen) << "sound runs again";
    // Nothing changed: sound is not stopped (a stop closes the output; mark it to see).
    av_AU_Receive_CloseDevice();
    ClickTab(ui_kPrefCodec);
    ClickTab(ui_kPrefChat);
    // A restart would have opened the output again, as the codec change above did. Still closed
    // means that leaving the page unchanged did not touch sound.
    EXPECT_FALSE(av_AU_Receive_Status().outputOpen);

    // Without the speech codec library the speech codec cannot be sent: refused with a word.
    av_AU_Speech_UseLibrary("libqr52k32-missing.so");
    ClickTab(ui_kPrefCodec);
    codecs->setCurrentIndex(codecs->findText("Tarsel Vondra QR5200 (8kbps)"));
    ClickTab(ui_kPrefChat);
    EXPECT_TRUE(Said("Audio cannot be sent with that codec. The codec in use is kept."));
    EXPECT_EQ(av_AU_Codec_GetCurrent(), av_AU_kADPCM4);
    EXPECT_EQ(av_Pref_AudioCodecIndex_Get(), 8208);
}

TEST_F(Prefs, FirstApplyStoresTheDevicesShownAndDuplexRestartsSound) {
    // The test proves something only if no device is stored at the start: the 0 expected later
    // must come from the page.
    ASSERT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), -1);
    av_AU_Stop();
    av_AU_Start(false);
    Open(ui_kPrefAudio);
    EXPECT_EQ(Control<QComboBox>("1149")->currentText(), "No sound output");
    // The point lies on the box itself, near the left edge. The default click at the centre could
    // miss, because a wide check box does not react over its empty part.
    QTest::mouseClick(Control<QCheckBox>("1155"), Qt::LeftButton, {}, QPoint(8, 8));
    ClickTab(ui_kPrefVideo);
    EXPECT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), 0) << "the devices shown are stored though untouched";
    EXPECT_EQ(av_Pref_AudioRecordingDeviceIndex_Get(), 0);
    EXPECT_FALSE(av_AU_Transmit_Status().halfDuplex) << "sound runs again in full duplex";
    EXPECT_EQ(av_Pref_AudioDuplexMode_Get(), 1);
    EXPECT_TRUE(av_AU_Receive_Status().outputOpen);
}

// The sound lists hold the machine's devices as PortAudio reports them (ALSA's null PCMs here) and
// the stand-ins; picking another device restarts sound on it, and one unplugged since the list was
// made falls back to the default device with a word to the user.
TEST_F(Prefs, SoundListsComeFromTheDeviceLayer) {
    // Set before the page opens, because the page makes its list when it is filled.
    alsa.Set({"tessaly_desk"});
    TestScratch dir;
    const std::string wav = dir.File("in.wav");
    ASSERT_TRUE(Test_WriteWav(wav, std::vector<int16_t>(800, 100)));
    plat_Profile_SetText("Audio", "SoundInput", ("wav:" + wav).c_str());
    const std::vector<plat_DeviceEntry> machine = plat_Wave_Devices(false);
    // The checks below index three entries, and the playback list must hold the same three in the
    // same order.
    ASSERT_EQ(machine.size(), 3u);
    EXPECT_EQ(machine[0].name, "tessaly_desk");
    EXPECT_EQ(machine[1].name, "default");
    EXPECT_EQ(machine[2].choice, "null");

    Open(ui_kPrefAudio);
    QComboBox* playback = Control<QComboBox>("1149");
    QComboBox* recording = Control<QComboBox>("1150");
    ASSERT_EQ(playback->count(), 3);
    for (int i = 0; i < 3; i++) EXPECT_EQ(playback->itemText(i).toStdString(), machine[size_t(i)].name);
    EXPECT_EQ(playback->currentText(), "No sound output");
    EXPECT_EQ(recording->currentText().toStdString(), "WAV file " + wav);
    Shot("preferences-audio-devices");

    playback->setCurrentIndex(0);
    ClickTab(ui_kPrefCodec);
    EXPECT_EQ(plat_Wave_OutputChoice(), "portaudio");
    EXPECT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), 0);
    EXPECT_TRUE(av_AU_Receive_Status().outputOpen) << "playing on the null PCM";
    EXPECT_TRUE(said.empty());

    // The device goes while the list shows it; the page falls back to the default device.
    ClickTab(ui_kPrefAudio);
    // With sound stopped here, the open output checked at the end must come from the page starting
    // sound again.
    av_AU_Stop();
    // The device has to vanish after the page has listed it and before the page is left. Earlier,
    // the list would not offer it; later, its values would already be taken.
    alsa.Set({});
    ClickTab(ui_kPrefCodec);
    ASSERT_FALSE(said.empty());
    EXPECT_EQ(said.back(), "The sound device \"tessaly_desk\" is no longer there; the default device is used.");
    // The index goes back to -1, as when no device was ever chosen, so the missing device's
    // position 0 is not kept.
    EXPECT_EQ(av_Pref_AudioPlaybackDeviceIndex_Get(), -1);
    EXPECT_TRUE(av_AU_Receive_Status().outputOpen) << "playing on the default device";
}

TEST_F(Prefs, CaptureListSwitchesToTheSyntheticPicture) {
    Open(ui_kPrefVideo);
    QComboBox* drivers = Control<QComboBox>("1124");
    drivers->setCurrentIndex(drivers->findText("Synthetic test picture"));
    ClickTab(ui_kPrefCodec);
    EXPECT_EQ(plat_Video_Choice(), "synthetic");
    EXPECT_EQ(plat_Profile_GetText("Video", "CaptureSource", ""), "synthetic");
    EXPECT_TRUE(av_VI_Capture_IsConnected());
    EXPECT_EQ(av_Pref_capindex_Get(), 0);
    ClickTab(ui_kPrefVideo);
    EXPECT_TRUE(Control<QPushButton>("1039")->isEnabled()) << "the synthetic driver has a format dialog";
    QSlider* rate = Control<QSlider>("1045");
    // Moving the slider changes the label at once, but the stored rate stays at 20 until the page
    // is left; then both the setting and the running capture must be at 12.
    rate->setValue(12);
    EXPECT_EQ(Control<QLabel>("1127")->text(), "12/60");
    // On its circle: a button as wide as its group takes clicks only on its circle and words.
    QRadioButton* background = Control<QRadioButton>("1311");
    QTest::mouseClick(background, Qt::LeftButton, {}, QPoint(8, background->height() / 2));
    EXPECT_TRUE(background->isChecked());
    EXPECT_EQ(av_Pref_fps_Get(), 20) << "taken when the page is left";
    Shot("preferences-video-synthetic");
    ClickTab(ui_kPrefCodec);
    EXPECT_EQ(av_Pref_fps_Get(), 12);
    EXPECT_EQ(av_VI_Capture_GetFrameRate(), 12);
    EXPECT_EQ(av_Pref_video_background_Get(), 0);
}

TEST_F(Prefs, RecordSettingsStoreOnOKButNotOnApply) {
    QWidget* local = ui_Windows.localVideo;
    ASSERT_NE(local, nullptr);
    // The command returns with the dialog still open, so the test works on it directly through
    // ui_RecordSettings_Dialog, which gives null when there is none.
    static_cast<CLocalVideo*>(local)->OnCommand(ui_ID_LV_RECORD_SETTINGS);
    CRecordSettingsDlg* d = ui_RecordSettings_Dialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), "Record Settings");
    EXPECT_EQ(d->RateEdit()->text(), QString::number(av_Record_GetRate()));
    EXPECT_EQ(d->SizeEdit()->text(), QString::number(av_Record_GetMaxSize()));
    QCoreApplication::processEvents();
    d->grab().save(Test_ScreenshotPath("record-settings"));

    static_cast<CLocalVideo*>(local)->OnCommand(ui_ID_LV_RECORD_SETTINGS);
    EXPECT_EQ(ui_RecordSettings_Dialog(), d) << "one dialog at a time";

    d->RateEdit()->setText("64");
    d->SizeEdit()->setText("2048");
    QTest::mouseClick(d->ApplyButton(), Qt::LeftButton);
    EXPECT_EQ(av_Record_GetRate(), 64) << "the recorder takes it";
    EXPECT_EQ(av_Record_GetMaxSize(), 2048);
    // 120 and 4096 are the stored values from before the edit; the recorder already runs with 64
    // and 2048.
    EXPECT_EQ(av_Pref_RecordRate_Get(), 120) << "Apply stores nothing";
    EXPECT_EQ(av_Pref_RecordSize_Get(), 4096);
    d->RateEdit()->setText("fast");
    QTest::mouseClick(d->OkButton(), Qt::LeftButton);
    EXPECT_EQ(av_Record_GetRate(), 0) << "letters count as 0";
    EXPECT_EQ(av_Pref_RecordRate_Get(), 0);
    // The size was typed before Apply and not touched since. OK stores both fields, so 2048
    // reaches the settings only now.
    EXPECT_EQ(av_Pref_RecordSize_Get(), 2048);
    // The dialog may go only after events have run, hence the wait. The old pointer must not be
    // used afterwards, so the next opening fetches it anew.
    EXPECT_TRUE(RunUntil([] { return ui_RecordSettings_Dialog() == nullptr; }));

    static_cast<CLocalVideo*>(local)->OnCommand(ui_ID_LV_RECORD_SETTINGS);
    d = ui_RecordSettings_Dialog();
    ASSERT_NE(d, nullptr);
    QTest::keyClick(d, Qt::Key_Escape);
    EXPECT_TRUE(RunUntil([] { return ui_RecordSettings_Dialog() == nullptr; })) << "Escape closes";
}

}  // namespace
