/*
 * Raises a small request window for an incoming call and turns the user's choice into an answer
 * for connection control. av_UI_Call_Notify creates a notice record with its dialog and ties the
 * record to the participant. A button looks the record up by its dialog, stores the answer, sends
 * it and frees the record, and only then closes the window. The close event runs the same lookup
 * and finds nothing left, so a button's answer goes out once.
 */
#include "ui/call_notice.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstring>

#include "calls/connection.h"
#include "calls/participants.h"
#include "media/sounds.h"
#include "platform/host.h"
#include "transport/text.h"
#include "calls/bridge.h"
#include "ui/main_frame.h"
#include "ui/text.h"
#include "ui/windows.h"

namespace {
av_UI_CallNotice* g_head = nullptr;
constexpr int kRingSound = 5;
}  // namespace

CConnectRequestDlg::CConnectRequestDlg(bool share, QWidget* parent) : QDialog(parent) {
    setWindowTitle("Connection Request");
    // The window deletes itself once closed, so a notice record only borrows the dialog pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setModal(false);
    auto* group = new QGroupBox("Incoming Connection Request From:", this);
    auto* form = new QFormLayout(group);
    auto field = [group] {
        auto* e = new QLineEdit(group);
        e->setReadOnly(true);
        e->setMinimumWidth(180);
        return e;
    };
    name_ = field();
    bookmark_ = field();
    address_ = field();
    form->addRow("Current name:", name_);
    form->addRow("Bookmarked as:", bookmark_);
    form->addRow("IP/Hostname", address_);
    shareBox_ = new QCheckBox("Share Connections", this);
    shareBox_->setChecked(share);
    accept_ = new QPushButton("Accept", this);
    busy_ = new QPushButton("Busy", this);
    deny_ = new QPushButton("Deny", this);
    blacklist_ = new QPushButton("Blacklist", this);
    accept_->setDefault(true);
    accept_->setAutoDefault(true);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {accept_, busy_, deny_, blacklist_}) buttons->addWidget(b);
    auto* top = new QVBoxLayout(this);
    top->addWidget(group);
    top->addWidget(shareBox_);
    top->addLayout(buttons);
    connect(accept_, &QPushButton::clicked, this, [this] { accept(); });
    connect(busy_, &QPushButton::clicked, this, [this] { OnChoice(ui_Call_kChoiceBusy); });
    connect(deny_, &QPushButton::clicked, this, [this] { reject(); });
    connect(blacklist_, &QPushButton::clicked, this, [this] { OnChoice(ui_Call_kChoiceBlacklist); });
}

void CConnectRequestDlg::SetTexts(const char* callerName, const char* bookmarkText, const char* addressText) {
    // Peer-supplied names are shown as they are: a line edit never interprets markup.
    if (callerName && *callerName) name_->setText(ui_Text_OneLine(ui_Text_Decode(callerName, av_CP_kNameSize - 1)));
    if (bookmarkText && *bookmarkText) bookmark_->setText(ui_Text_OneLine(ui_Text_Decode(bookmarkText, av_CP_kNameSize - 1)));
    if (addressText && *addressText) address_->setText(ui_Text_Decode(addressText));
}

QPushButton* CConnectRequestDlg::Button(int choice) const {
    switch (choice) {
        case ui_Call_kChoiceAccept: return accept_;
        case ui_Call_kChoiceBusy: return busy_;
        case ui_Call_kChoiceDeny: return deny_;
        case ui_Call_kChoiceBlacklist: return blacklist_;
        default: return nullptr;
    }
}

// The share mark must come before the answer: accepting frees the record, and a mark set
// afterwards would find no notice to go on.
void CConnectRequestDlg::accept() {
    if (shareBox_->isChecked()) av_UI_Call_OnButton(this, ui_Call_kChoiceShare);
    OnChoice(ui_Call_kChoiceAccept);
}

// Replaces QDialog's own handling, so that Escape sends a refusal instead of just hiding the
// window.
void CConnectRequestDlg::reject() { OnChoice(ui_Call_kChoiceDeny); }

void CConnectRequestDlg::OnChoice(int choice) {
    av_UI_Call_OnButton(this, choice);
    close();
}

// QDialog's own closeEvent would call reject() and so turn the close box into a denial; for that
// reason the event is not passed on to it.
void CConnectRequestDlg::closeEvent(QCloseEvent* event) {
    // The close box sends whatever was stored: nothing, when no button was pressed.
    av_UI_Call_Close(this);
    event->accept();
}

// ---- The notice list ----

av_UI_CallNotice* av_UI_Call_Head() { return g_head; }

// Each pass frees the head, which moves g_head to the next notice, so the loop ends with an empty
// list.
void av_UI_Call_Initialize() {
    while (g_head) av_UI_Call_Free(g_head);
}

av_UI_CallNotice* av_UI_Call_New() {
    // The braces zero the record. A participant without a connection therefore keeps an empty
    // address text, and SetTexts leaves that field blank.
    auto* n = new av_UI_CallNotice{};
    QWidget* parent = ui_Windows.mainFrame;
    n->dialog = new CConnectRequestDlg(av_CC_ShareConnect != 0, parent);
    n->dialog->show();
    n->next = g_head;
    if (g_head) g_head->previous = n;
    g_head = n;
    return n;
}

// Unlinks and deletes the record only. The dialog and the participant's pointer back to the notice
// are not touched, so av_UI_Call_Close and av_UI_Call_Cancel cut those links first.
void av_UI_Call_Free(av_UI_CallNotice* notice) {
    if (!notice) return;
    if (notice->previous)
        notice->previous->next = notice->next;
    else if (g_head == notice)
        g_head = notice->next;
    if (notice->next) notice->next->previous = notice->previous;
    delete notice;
}

av_UI_CallNotice* av_UI_Call_Find(const CConnectRequestDlg* dialog) {
    if (!dialog) return nullptr;
    for (av_UI_CallNotice* n = g_head; n; n = n->next)
        if (n->dialog == dialog) return n;
    return nullptr;
}

int av_UI_Call_FormatIP(uint32_t address, char* buffer) {
    const uint32_t host = plat_Net_NetToHost32(address);
    return std::snprintf(buffer, 16, "%u.%u.%u.%u", host >> 24, (host >> 16) & 255, (host >> 8) & 255, host & 255);
}

void av_UI_Call_Notify(cP* p, const char* bookmarkName) {
    if (!p) return;
    av_UI_Sound_Play(kRingSound);
    av_UI_CallNotice* n = av_UI_Call_New();
    n->participant = p;
    p->cP_Notice = n;
    av_Str_Copy(n->callerName, sizeof n->callerName, p->cP_Name, sizeof n->callerName - 1);
    av_Str_Copy(n->bookmarkText, sizeof n->bookmarkText, bookmarkName ? bookmarkName : "Not found",
                sizeof n->bookmarkText - 1);
    if (p->cP_CC) av_UI_Call_FormatIP(p->cP_CC->CC_PeerAddr, n->addressText);
    n->answer = 0;
    n->share = 0;
    n->dialog->SetTexts(n->callerName, n->bookmarkText, n->addressText);
}

void av_UI_Call_OnButton(CConnectRequestDlg* dialog, int choice) {
    av_UI_CallNotice* n = av_UI_Call_Find(dialog);
    if (!n) return;
    switch (choice) {
        // Sharing is only noted here; the notice stays open until a real answer follows.
        case ui_Call_kChoiceShare: n->share = 1; return;
        case ui_Call_kChoiceAccept: n->answer = av_CC_kAnswerAccept; break;
        case ui_Call_kChoiceBusy: n->answer = av_CC_kAnswerBusy; break;
        case ui_Call_kChoiceDeny: n->answer = av_CC_kAnswerRefuse; break;
        case ui_Call_kChoiceBlacklist: n->answer = av_CC_kAnswerBlacklist; break;
        default: return;
    }
    av_UI_Call_Close(dialog);
}

void av_UI_Call_Close(CConnectRequestDlg* dialog) {
    av_UI_CallNotice* n = av_UI_Call_Find(dialog);
    if (!n) return;
    cP* p = n->participant;
    // Both links are cut before the answer goes out, so a lookup by dialog or through the
    // participant during that call cannot reach a record about to be freed.
    n->dialog = nullptr;
    if (p) p->cP_Notice = nullptr;
    // No answer chosen (the close box): the call waits for connection control's own deadline.
    if (p && n->answer != 0) av_CC_Answer(p, n->answer, n->share, n->share);
    av_UI_Call_Free(n);
}

// Withdraws a notice without answering. The dialog pointer is saved first because the record is
// gone by the time the window closes, and its close event then finds no notice and sends nothing.
void av_UI_Call_Cancel(av_UI_CallNotice* notice) {
    if (!notice) return;
    if (notice->participant) notice->participant->cP_Notice = nullptr;
    CConnectRequestDlg* dialog = notice->dialog;
    notice->dialog = nullptr;
    av_UI_Call_Free(notice);
    if (dialog) dialog->close();
}

// The window stays open, but with no participant a later button press sends no answer and just
// frees the record.
void av_UI_Call_DetachParticipant(av_UI_CallNotice* notice) {
    if (notice) notice->participant = nullptr;
}
