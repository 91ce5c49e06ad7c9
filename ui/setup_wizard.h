// The setup wizard of a user's first run: the preference sheet in wizard mode, six pages that take
// the directory server, the user's name, e-mail and comment, and the sound and capture devices.
// Each page stores its values when it is left with Back, Next or Finish, never when it is shown;
// Cancel keeps what the pages left so far stored.
#pragma once
#include "ui/preferences.h"

class CMainFrame;

class CSetupWizard : public CPrefPage {
public:
    CSetupWizard();
    void OnSetActive() override;

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool) override { return true; }
};

// The directory server.
class CSetupWizardStep2 : public CPrefPage {
public:
    CSetupWizardStep2();
    void OnSetActive() override;

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool save) override;

private:
    QLineEdit* edit_ = nullptr;
    QString serverName_;
};

// Nickname, e-mail and comment.
class CSetupWizardStep3 : public CPrefPage {
public:
    CSetupWizardStep3();
    void OnSetActive() override;
    // Leaving with an empty nickname is refused (nothing is stored then).
    bool OnKillActive() override;

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool save) override;

private:
    bool accepted_ = false;
    QString nickname_, email_, comment_;
    ui_UserFields fields_;
};

// The sound devices.
class CSetupWizardStep4 : public CPrefPage {
public:
    CSetupWizardStep4();
    void OnSetActive() override;

protected:
    void OnInitDialog() override;
    void OnStart() override;
    bool DoDataExchange(bool save) override;

private:
    QComboBox *playbackList_ = nullptr, *recordingList_ = nullptr;
    CDeviceList playback_{CDeviceList::kPlayback}, recording_{CDeviceList::kRecording};
    int playIndex_ = -1, recIndex_ = -1;
};

// The capture device.
class CSetupWizardStep5 : public CPrefPage {
public:
    CSetupWizardStep5();
    void OnSetActive() override;

protected:
    void OnInitDialog() override;
    void OnStart() override;
    bool DoDataExchange(bool save) override;

private:
    QComboBox* list_ = nullptr;
    CDeviceList drivers_{CDeviceList::kCapture};
    int capIndex_ = -1;
};

class CSetupWizardFinal : public CPrefPage {
public:
    CSetupWizardFinal();
    void OnSetActive() override;

protected:
    void OnInitDialog() override;
    bool DoDataExchange(bool) override { return true; }
};

// The six pages in their order, the sheet in wizard mode.
void ui_SetupWizard_AddPages(CPrefSheet* sheet);
// CMainFrame::RunSetupWizard (ui/windows.h): when the run-wizard flag is set, runs the wizard
// modally and clears the flag. A run nobody watches (TESSALY_UNATTENDED) does not show it: the
// first run's defaults stand, and start-up goes on at once.
void ui_SetupWizard_Run(CMainFrame* frame);
