// Call notices: the small "Connection Request" window raised for each incoming call the user is
// asked about, and the list of notices waiting for an answer.
#pragma once
#include <QDialog>
#include <cstdint>

class QCheckBox;
class QLineEdit;
class QPushButton;
struct cP;

// The notice record, one per waiting caller, in a list whose head is the newest.
struct av_UI_CallNotice {
    av_UI_CallNotice* next;
    av_UI_CallNotice* previous;
    class CConnectRequestDlg* dialog;  // cleared while the answer is being sent
    char callerName[64];
    char addressText[128];
    char bookmarkText[64];
    uint16_t answer;  // connection control's answer code, 0 none chosen
    uint8_t share;
    cP* participant;
};

// Choices of the dialog's buttons.
enum : int {
    ui_Call_kChoiceAccept = 1,
    ui_Call_kChoiceBusy = 2,
    ui_Call_kChoiceDeny = 3,
    ui_Call_kChoiceBlacklist = 4,
    ui_Call_kChoiceShare = 6,
};

class CConnectRequestDlg : public QDialog {
public:
    explicit CConnectRequestDlg(bool share, QWidget* parent = nullptr);
    // Fills the three read-only fields; empty texts leave their field blank.
    void SetTexts(const char* callerName, const char* bookmarkText, const char* addressText);
    QLineEdit* CallerField() const { return name_; }
    QLineEdit* BookmarkField() const { return bookmark_; }
    QLineEdit* AddressField() const { return address_; }
    QCheckBox* ShareBox() const { return shareBox_; }
    QPushButton* Button(int choice) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void reject() override;  // Escape denies
    void accept() override;  // Enter accepts

private:
    void OnChoice(int choice);
    QLineEdit* name_;
    QLineEdit* bookmark_;
    QLineEdit* address_;
    QCheckBox* shareBox_;
    QPushButton* accept_;
    QPushButton* busy_;
    QPushButton* deny_;
    QPushButton* blacklist_;
};

av_UI_CallNotice* av_UI_Call_New();
void av_UI_Call_Free(av_UI_CallNotice* notice);
av_UI_CallNotice* av_UI_Call_Find(const CConnectRequestDlg* dialog);
void av_UI_Call_OnButton(CConnectRequestDlg* dialog, int choice);
void av_UI_Call_Close(CConnectRequestDlg* dialog);
// Writes a network-order IPv4 address as dotted decimal text; answers its length (7 to 15).
int av_UI_Call_FormatIP(uint32_t address, char* buffer);
// The list's head (newest notice), for the windows that look at it.
av_UI_CallNotice* av_UI_Call_Head();
