/*
 * Builds the six pages of the first-run wizard and runs them in one modal sheet. Each page lays
 * out its controls in OnInitDialog, and the device pages list their devices in OnStart.
 * OnSetActive sets which of Back, Next and Finish are offered. DoDataExchange(true) moves what was
 * entered into the user profile, the preferences and the modules that use them. ui_SetupWizard_Run
 * decides whether the sheet appears at all and clears the run flag before anything else happens.
 */
#include "ui/setup_wizard.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include "calls/connection.h"
#include "calls/directory_client.h"
#include "calls/settings.h"
#include "media/audio_capture.h"
#include "media/playout.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "platform/video_driver.h"
#include "platform/wave_audio.h"
#include "ui/app.h"
#include "ui/main_frame.h"
#include "ui/preferences_internal.h"
#include "ui/resources.h"
#include "ui/text.h"

namespace {

// One less than the field's size, which leaves room for the terminating zero. The edit's limit and
// the copy into the profile both use it.
constexpr int kServerMax = static_cast<int>(sizeof av_UserProfile.dirServerName) - 1;

// Every page: the wizard's picture down the left, the page's own controls beside it.
QVBoxLayout* Frame(CPrefPage* page, QWidget* picture) {
    // A layout constructed on the page becomes the page's own layout, and widgets added to it
    // become children of the page. That gives an owner to the picture and to the controls that are
    // created without a parent.
    auto* row = new QHBoxLayout(page);
    row->addWidget(picture, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    row->addLayout(column, 1);
    return column;
}

QWidget* Picture() {
    auto* l = new QLabel;
    QPixmap p;
    // A picture that cannot be loaded leaves the label empty, and the page is built all the same.
    ui_Pref_LoadBitmaps();
    if (ui_LoadBitmap(ui_kBmpWizard, &p)) l->setPixmap(p);
    return l;
}

// Lists the devices and selects the one in force (the system's default on a first run), or the
// first when none is.
void FillAndSelect(CDeviceList& list, QComboBox* combo) {
    // The list has to be filled first, since the selection is made among the entries it puts into
    // the combo box.
    list.Fill(combo);
    list.SelectDefault();
}

}  // namespace

// ---- Welcome ----

CSetupWizard::CSetupWizard() : CPrefPage("Tessaly Setup Wizard") {}

void CSetupWizard::OnInitDialog() {
    QVBoxLayout* c = Frame(this, Picture());
    c->addWidget(ui_Pref_Text("Welcome to the Tessaly setup wizard.  This wizard will help you setup Tessaly as quickly "
                              "and easily as possible.",
                              true));
    c->addSpacing(12);
    c->addWidget(ui_Pref_Text("It is strongly recommended to quit any programs that are using your video capture "
                              "device and/or sound card.",
                              true));
    c->addStretch(1);
}

// The first page has nothing before it, so Back is not offered.
void CSetupWizard::OnSetActive() { Sheet()->SetWizardButtons(CPrefSheet::kWizNext); }

// ---- Directory server ----

CSetupWizardStep2::CSetupWizardStep2() : CPrefPage("Tessaly Setup Wizard") {
    // This copy has two uses: it is the text shown at first, and DoDataExchange compares the typed
    // name with it to see whether the server changed.
    serverName_ = ui_Pref_ProfileText(av_UserProfile.dirServerName, sizeof av_UserProfile.dirServerName);
}

void CSetupWizardStep2::OnInitDialog() {
    QVBoxLayout* c = Frame(this, Picture());
    edit_ = ui_Pref_Edit("1029", kServerMax);
    c->addWidget(ui_Pref_Text("Indicate which directory server you wish to use .", true));
    auto* row = new QHBoxLayout;
    row->addWidget(ui_Pref_Text("Directory Server :"));
    row->addWidget(edit_, 1);
    c->addLayout(row);
    c->addSpacing(8);
    c->addWidget(ui_Pref_Text("Directory Servers are a means locate other people and for others to locate you. They "
                              "are simply a registry of current online users. You may use Tessaly without a directory "
                              "server by using bookmarks or direct IP address connections.",
                              true));
    c->addSpacing(8);
    c->addWidget(ui_Pref_Text("Leave it empty if you know of none: a server can be named later under Settings > "
                              "Preferences > Connection Management.",
                              true));
    c->addStretch(1);
}

void CSetupWizardStep2::OnSetActive() {
    Sheet()->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizNext);
    // What the user types goes into the field, not to the button that led here.
    edit_->setFocus(Qt::OtherFocusReason);
}

// With save false the remembered name goes into the edit; with save true the edit's text goes into
// the profile and from there to the directory client, the connection code and the settings.
bool CSetupWizardStep2::DoDataExchange(bool save) {
    if (!save) {
        edit_->setText(serverName_);
        return true;
    }
    const QString typed = edit_->text();
    av_UserProfileRecord& p = av_UserProfile;
    // The profile field is written before the calls below, because they are given the field or the
    // whole record and not the typed text.
    ui_Text_ToField(p.dirServerName, kServerMax, typed);
    // Only a changed name reaches av_DS_SetServer. If the user types a new name and leaves, it is
    // set once; coming back and leaving again finds typed equal to serverName_ and skips the call,
    // while the profile is still saved.
    if (typed != serverName_) av_DS_SetServer(p.dirServerName);
    serverName_ = typed;
    av_CC_SetUserInfo(&p);
    av_Settings_SaveUser();
    return true;
}

// ---- Personal information ----

CSetupWizardStep3::CSetupWizardStep3() : CPrefPage("Tessaly Setup Wizard") {
    // Only e-mail and comment come from the profile. nickname_ starts empty, so the user has to
    // type a name before the page lets them go on.
    const av_UserProfileRecord& p = av_UserProfile;
    email_ = ui_Pref_ProfileText(p.email, sizeof p.email);
    comment_ = ui_Pref_ProfileText(p.info, sizeof p.info);
}

void CSetupWizardStep3::OnInitDialog() {
    QVBoxLayout* c = Frame(this, Picture());
    // The fields must exist before Place puts them into the grid and before the nickname is
    // connected below.
    fields_.Make();
    c->addWidget(ui_Pref_Text("Enter your personal information. Enter a meaningful nickname. The nickname is limited "
                              "to 20 characters. ",
                              true));
    auto* grid = new QGridLayout;
    fields_.Place(grid, 0, "Nickname:", "Email: *", "Comments: *");
    c->addLayout(grid);
    c->addWidget(ui_Pref_Text("Comments will appear next to your name in the directory listing and are visible by "
                              "everyone.\n\n * Email and Comments are not required.",
                              true));
    c->addStretch(1);
    // textEdited is sent for the user's own edits and not for setText, so filling the field from
    // the program does not turn Next on. Deleting the whole name also counts as an edit and leaves
    // Next on; OnKillActive catches the empty field then.
    connect(fields_.nickname, &QLineEdit::textEdited, this,
            [this] { Sheet()->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizNext); });
}

void CSetupWizardStep3::OnSetActive() {
    // On the first visit Next stays off until the nickname is edited. Once the page has been left
    // with a valid name, accepted_ keeps Next on for later visits.
    Sheet()->SetWizardButtons(CPrefSheet::kWizBack | (accepted_ ? CPrefSheet::kWizNext : 0));
    fields_.nickname->setFocus(Qt::OtherFocusReason);
}

bool CSetupWizardStep3::OnKillActive() {
    // A name the program refuses is not stored either.
    if (fields_.nickname->text().isEmpty()) {
        plat_Prompt_Message("Cannot leave Nickname blank", plat_PromptIcon::Stop);
        // Next goes off until the user edits the nickname again, when the textEdited handler
        // restores it.
        Sheet()->SetWizardButtons(CPrefSheet::kWizBack);
        return false;
    }
    // accepted_ is set only after the exchange succeeded, so refused values keep the page open and
    // leave the flag as it was.
    if (!UpdateData(true)) return false;
    accepted_ = true;
    return true;
}

bool CSetupWizardStep3::DoDataExchange(bool save) {
    if (!save) {
        fields_.Show(nickname_, email_, comment_);
        return true;
    }
    // When Take refuses the fields, the return comes before ui_Pref_StoreUser and the stored user
    // data stays as it was.
    if (!fields_.Take(&nickname_, &email_, &comment_)) return false;
    ui_Pref_StoreUser(nickname_, email_, comment_);
    return true;
}

// ---- Sound devices ----

CSetupWizardStep4::CSetupWizardStep4() : CPrefPage("Tessaly Setup Wizard") {}

void CSetupWizardStep4::OnInitDialog() {
    QVBoxLayout* c = Frame(this, Picture());
    auto* playback = ui_Pref_Combo("1149");
    auto* recording = ui_Pref_Combo("1150");
    c->addWidget(ui_Pref_Text("Tessaly will use the following devices for audio:", true));
    auto* grid = new QGridLayout;
    grid->addWidget(ui_Pref_Text("Playback:"), 0, 0);
    grid->addWidget(playback, 0, 1);
    grid->addWidget(ui_Pref_Text("Recording:"), 1, 0);
    grid->addWidget(recording, 1, 1);
    grid->setColumnStretch(1, 1);
    c->addLayout(grid);
    c->addWidget(ui_Pref_Text("You can access these settings later via the Settings menu option.", true));
    c->addStretch(1);
    // The combo boxes are still empty here; OnStart fills them through these pointers.
    playbackList_ = playback;
    recordingList_ = recording;
}

void CSetupWizardStep4::OnStart() {
    FillAndSelect(playback_, playbackList_);
    FillAndSelect(recording_, recordingList_);
}

void CSetupWizardStep4::OnSetActive() { Sheet()->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizNext); }

bool CSetupWizardStep4::DoDataExchange(bool save) {
    // There is nothing to show in this direction: OnStart has already filled the lists and made
    // the selection.
    if (!save) return true;
    // Sound has not started yet: the devices are taken at its start.
    plat_DeviceEntry play, rec;
    // The first argument of plat_Wave_Choose is the direction: false for playback, true for
    // recording. Without a pick the call is skipped, but the entry's index is still passed on
    // below.
    if (playback_.Picked(&play)) plat_Wave_Choose(false, play.choice);
    if (recording_.Picked(&rec)) plat_Wave_Choose(true, rec.choice);
    playIndex_ = play.index;
    recIndex_ = rec.index;
    // Each index goes to two places, the audio module that will open the device and the stored
    // preference, and the two must agree.
    av_AU_Digitizer_SetDevice(recIndex_);
    av_AU_Receive_SetDevice(playIndex_);
    av_Pref_AudioRecordingDeviceIndex_Set(recIndex_);
    av_Pref_AudioPlaybackDeviceIndex_Set(playIndex_);
    return true;
}

// ---- Capture device ----

CSetupWizardStep5::CSetupWizardStep5() : CPrefPage("Tessaly Setup Wizard") {}

void CSetupWizardStep5::OnInitDialog() {
    QVBoxLayout* c = Frame(this, Picture());
    auto* list = ui_Pref_Combo("1124");
    c->addWidget(ui_Pref_Text("Tessaly will use the following device to capture video.", true));
    auto* row = new QHBoxLayout;
    row->addWidget(ui_Pref_Text("Capture device:"));
    row->addWidget(list, 1);
    c->addLayout(row);
    c->addWidget(ui_Pref_Text("You can access these settings later via the Settings menu option.", true));
    c->addStretch(1);
    list_ = list;
}

void CSetupWizardStep5::OnStart() { FillAndSelect(drivers_, list_); }

void CSetupWizardStep5::OnSetActive() { Sheet()->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizNext); }

bool CSetupWizardStep5::DoDataExchange(bool save) {
    if (!save) return true;
    // Capture has not started yet: it connects the driver stored here.
    plat_DeviceEntry picked;
    // As with sound, the driver's choice and its index are kept apart: the choice goes to the
    // platform layer, the index to the preference.
    if (drivers_.Picked(&picked)) plat_Video_Choose(picked.choice);
    capIndex_ = picked.index;
    av_Pref_capindex_Set(capIndex_);
    return true;
}

// ---- Done ----

CSetupWizardFinal::CSetupWizardFinal() : CPrefPage("Tessaly Setup Wizard") {}

void CSetupWizardFinal::OnInitDialog() {
    QVBoxLayout* c = Frame(this, Picture());
    c->addWidget(ui_Pref_Text("Tessaly is set up. Press Finish to start.", true));
    c->addSpacing(12);
    c->addWidget(ui_Pref_Text("To call someone, use File > Connect IP or a bookmark, or find them in the directory. "
                              "Every choice made here can be changed later under Settings > Preferences.",
                              true));
    c->addStretch(1);
}

// Finish takes the place of Next on the last page; Back still leads to the earlier choices.
void CSetupWizardFinal::OnSetActive() { Sheet()->SetWizardButtons(CPrefSheet::kWizBack | CPrefSheet::kWizFinish); }

// ---- Running it ----

void ui_SetupWizard_AddPages(CPrefSheet* sheet) {
    // The pages' button sets depend on this order: the first offers no Back, and the last offers
    // Finish for Next. A page moved to either end needs its OnSetActive changed too.
    sheet->AddPage(new CSetupWizard);
    sheet->AddPage(new CSetupWizardStep2);
    sheet->AddPage(new CSetupWizardStep3);
    sheet->AddPage(new CSetupWizardStep4);
    sheet->AddPage(new CSetupWizardStep5);
    sheet->AddPage(new CSetupWizardFinal);
    sheet->SetWizardMode();
}

void ui_SetupWizard_Run(CMainFrame* frame) {
    if (!frame || !frame->RunWizard()) return;
    // Cleared before the unattended check and before the modal loop, so a cancelled or skipped
    // wizard does not come up again, and a call made while the sheet is open returns at the check
    // above.
    frame->SetRunWizard(0);
    if (ui_App_Unattended()) {
        plat_LogSink_Write("Setup wizard: not shown in an unattended run; the first run's defaults stand");
        return;
    }
    CPrefSheet sheet("Tessaly Setup Wizard", frame);
    ui_SetupWizard_AddPages(&sheet);
    // What the user chose stands whether the wizard ended with Finish or with Cancel.
    sheet.DoModal();
}
