/*
 * Runs up to five bookmark editors at once, each on a record from a fixed pool, and the modal
 * prompt that asks about changes before connecting. av_UI_BmEdit_New hands out a record;
 * av_UI_BmEdit_Open then builds its window, puts it at the head of the open list and loads the
 * fields. Typed text stays in the controls until Finish copies it back, parts record from window
 * and passes the record with a result to av_Bookmark_EditorDone. Shutdown and the destructor part
 * them without an answer, so a null record_ means the editor no longer has anything to edit.
 */
#include "ui/bookmark_editor.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QVBoxLayout>
#include <cstring>

#include "calls/bookmarks.h"
#include "media/sounds.h"
#include "transport/log.h"
#include "ui/app.h"
#include "calls/bridge.h"
#include "ui/controls.h"
#include "ui/main_frame.h"
#include "platform/prompts.h"
#include "ui/resources.h"
#include "ui/text.h"
#include "ui/windows.h"

// Head of the doubly linked list of open editors' records, newest first.
av_UI_BmEditRecord* av_UI_BmEdit_List = nullptr;

namespace {

constexpr int kRecords = 5;
// The records sit in a fixed array, so a record's address holds while its editor is open and
// av_UI_BmEdit_Free can find the slot by comparing addresses. ready is true only between
// Initialize and Shutdown.
struct EditorPool {
    bool ready = false;
    av_UI_BmEditRecord records[kRecords];
    bool used[kRecords] = {};
};
EditorPool g_pool;

// Indexed by the record's mode (0 to 2), the same index that picks its entry in screening.
const char* const kModeTexts[3] = {"When in auto-connect mode...", "When in caller ID mode...",
                                   "When in do not disturb mode..."};

// Each new editor opens down and to the right of the one opened before it, so none hides another.
constexpr int kCascade = 24;

CEditBookmarkDlg* DialogOf(const av_UI_BmEditRecord* r) { return r ? static_cast<CEditBookmarkDlg*>(r->dialog) : nullptr; }

}  // namespace

// ---- The record pool ----

void av_UI_BmEdit_Initialize() {
    g_pool = EditorPool{};
    g_pool.ready = true;
}

void av_UI_BmEdit_Shutdown() {
    // Open editors let go of their records without an answer: the store is closing. An editor may
    // be inside its save prompt's loop, so none is deleted here.
    while (av_UI_BmEditRecord* r = av_UI_BmEdit_List) {
        // Unlinking moves the list head on, which is what ends this loop. The window is fetched
        // before r->dialog is cleared, since Abandon still needs it.
        av_UI_BmEdit_Unlink(r);
        CEditBookmarkDlg* dlg = DialogOf(r);
        r->dialog = nullptr;
        if (dlg) dlg->Abandon();
    }
    // Frees all slots at once and clears ready, so av_UI_BmEdit_New answers null until Initialize
    // runs again.
    g_pool = EditorPool{};
}

// Takes the first unused slot and zeroes it, so the record starts with null links and no window.
// It joins the open list only in av_UI_BmEdit_Open. Answers null when the pool is not ready or is
// full.
av_UI_BmEditRecord* av_UI_BmEdit_New() {
    if (!g_pool.ready) return nullptr;
    for (int i = 0; i < kRecords; i++)
        if (!g_pool.used[i]) {
            g_pool.used[i] = true;
            std::memset(&g_pool.records[i], 0, sizeof g_pool.records[i]);
            return &g_pool.records[i];
        }
    // All five are open: no sixth opens, and the newest comes to the front to show where they are.
    av_Log_Text(2, "Bookmark editors all in use");
    QApplication::beep();
    if (CEditBookmarkDlg* newest = DialogOf(av_UI_BmEdit_List)) {
        newest->raise();
        newest->activateWindow();
    }
    return nullptr;
}

// Only marks the slot unused; the contents stay until the slot is handed out again. Null, or a
// pointer that is not one of the pool's, does nothing. The record must already be unlinked, or the
// list would keep pointing at a reusable slot.
void av_UI_BmEdit_Free(av_UI_BmEditRecord* record) {
    for (int i = 0; i < kRecords; i++)
        if (record && &g_pool.records[i] == record) g_pool.used[i] = false;
}

bool av_UI_BmEdit_Open(av_UI_BmEditRecord* r, bool nameInUse) {
    if (!r) return false;
    // Read before the new record becomes the list head; later the same call would give the new
    // window itself.
    CEditBookmarkDlg* before = DialogOf(av_UI_BmEdit_List);
    auto* dlg = new CEditBookmarkDlg(r, ui_Windows.mainFrame);
    r->dialog = dlg;
    r->changed = 0;
    r->next = av_UI_BmEdit_List;
    r->prev = nullptr;
    if (av_UI_BmEdit_List) av_UI_BmEdit_List->prev = r;
    av_UI_BmEdit_List = r;
    r->mode = 1;
    // A 3 in the first screening slot stands for a blacklisted person, matching OnBlacklist, which
    // writes 3 to all three slots.
    r->blacklisted = r->screening[0] == 3;
    dlg->LoadFromRecord();
    if (before) {
        QPoint at = before->pos() + QPoint(kCascade, kCascade);
        if (const QScreen* screen = before->screen()) {
            const QRect area = screen->availableGeometry();
            // The window has not been shown yet, so it is sized to its contents first; width() and
            // height() would otherwise not be the ones to test. With an area ending at x = 1919, a
            // 400 wide editor due at x = 1540 would reach 1940, so it goes back to the left edge.
            // The two axes wrap separately.
            dlg->adjustSize();
            if (at.x() + dlg->width() > area.right()) at.setX(area.left());
            if (at.y() + dlg->height() > area.bottom()) at.setY(area.top());
        }
        dlg->move(at);
    }
    dlg->Create(ui_Windows.mainFrame);
    // Cancel and Connect are switched off, which leaves Save as the way out. The Escape key and
    // closeEvent test the Cancel button too, so they are held back as well.
    if (nameInUse) {
        QApplication::beep();
        dlg->SetInfoText("Name in use, please choose another...");
        dlg->EnableField(1, false);
        dlg->EnableField(3, false);
    }
    return true;
}

void av_UI_BmEdit_Refresh(av_UI_BmEditRecord* r) {
    if (CEditBookmarkDlg* dlg = DialogOf(r)) dlg->LoadFromRecord();
}

// Harmless on a record that is in no list: its links are null and it is not the head, so nothing
// changes. Clearing the links afterwards makes a second call equally harmless.
void av_UI_BmEdit_Unlink(av_UI_BmEditRecord* r) {
    if (!r) return;
    if (r->prev) r->prev->next = r->next;
    if (r->next) r->next->prev = r->prev;
    if (av_UI_BmEdit_List == r) av_UI_BmEdit_List = r->next;
    r->next = r->prev = nullptr;
}

// ---- The editor ----

CEditBookmarkDlg::CEditBookmarkDlg(av_UI_BmEditRecord* record, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), record_(record) {
    setWindowTitle("Edit Bookmark");
    setAttribute(Qt::WA_DeleteOnClose);
    bold_ = font();
    bold_.setBold(true);

    auto* top = new QVBoxLayout(this);
    info_ = new QLabel(this);
    info_->setFont(bold_);
    info_->setTextFormat(Qt::PlainText);
    top->addWidget(info_);

    auto* user = new QGroupBox("User Info", this);
    auto* grid = new QGridLayout(user);
    auto field = [&](int row, const QString& label, QLabel** labelOut) {
        auto* l = new QLabel(label, user);
        auto* e = new QLineEdit(user);
        grid->addWidget(l, row, 0);
        grid->addWidget(e, row, 1);
        if (labelOut) *labelOut = l;
        return e;
    };
    name_ = field(0, "Name:", nullptr);
    address_ = field(1, "IP Address", &addressLabel_);
    comment_ = field(2, "Comment:", nullptr);
    password_ = field(3, "Password:", nullptr);
    password_->setEchoMode(QLineEdit::Password);
    name_->setMaxLength(64);
    share_ = new QCheckBox("Share Connections", user);
    grid->addWidget(share_, 4, 1);
    top->addWidget(user);

    auto* screening = new QGroupBox("Call Screening", this);
    auto* sl = new QGridLayout(screening);
    mode_ = new CMyButton(screening);
    mode_->SetBitmaps({1233, 1296, 1234, 1278, 1232, 1277, 1235, 1235});
    mode_->SetStateCount(3);
    mode_->setFixedSize(mode_->sizeHint());
    mode_->SetTipText("Access mode");
    sl->addWidget(mode_, 0, 0, 4, 1, Qt::AlignTop);
    modeText_ = new QLabel(kModeTexts[1], screening);
    modeText_->setFont(bold_);
    sl->addWidget(modeText_, 0, 1);
    const char* const texts[3] = {"accept automatically from this person", "display caller ID dialog for this person",
                                  "send busy signal to this person"};
    for (int i = 0; i < 3; i++) {
        actions_[i] = new QRadioButton(texts[i], screening);
        // An auto-exclusive radio cannot be unchecked from code, yet CheckAction must be able to
        // clear all three, as it does for action 3. CheckAction keeps them exclusive instead.
        actions_[i]->setAutoExclusive(false);
        sl->addWidget(actions_[i], i + 1, 1);
        connect(actions_[i], &QRadioButton::clicked, this, [this, i] { OnScreening(i); });
    }
    auto* blackBox = new QGroupBox(screening);
    auto* bl = new QVBoxLayout(blackBox);
    blacklist_ = new QRadioButton("Blacklist (never accept this person)", blackBox);
    // Without auto-exclusion a second click can turn the blacklist off again.
    blacklist_->setAutoExclusive(false);
    bl->addWidget(blacklist_);
    sl->addWidget(blackBox, 4, 0, 1, 2);
    top->addWidget(screening);

    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton("Cancel", this);
    save_ = new QPushButton("Save", this);
    connect_ = new QPushButton("Connect", this);
    connect_->setDefault(true);
    buttons->addStretch();
    for (QPushButton* b : {save_, cancel_, connect_}) buttons->addWidget(b);
    top->addLayout(buttons);

    connect(mode_, &QAbstractButton::clicked, this, [this] { OnModeButton(); });
    connect(blacklist_, &QRadioButton::clicked, this, [this] { OnBlacklist(); });
    connect(cancel_, &QPushButton::clicked, this, [this] { Finish(av_Bookmark_kEditCancel); });
    connect(save_, &QPushButton::clicked, this, [this] { Finish(av_Bookmark_kEditSave); });
    connect(connect_, &QPushButton::clicked, this, [this] { OnConnect(); });
    // textEdited is sent for the user's typing only, not for setText, so loading the record does
    // not mark it changed.
    for (QLineEdit* e : {comment_, password_})
        connect(e, &QLineEdit::textEdited, this, [this] {
            if (record_) record_->changed = 1;
        });
    connect(share_, &QCheckBox::clicked, this, [this] {
        if (record_) record_->changed = 1;
    });
    connect(name_, &QLineEdit::textEdited, this, [this] {
        nameEntered_ = true;
        OnTextEdited();
    });
    connect(address_, &QLineEdit::textEdited, this, [this] {
        addressEntered_ = true;
        OnTextEdited();
    });
}

CEditBookmarkDlg::~CEditBookmarkDlg() {
    // Gone while still open (its parent went first): the record goes back without an answer.
    if (av_UI_BmEditRecord* r = record_) {
        record_ = nullptr;
        av_UI_BmEdit_Unlink(r);
        r->dialog = nullptr;
        av_UI_BmEdit_Free(r);
    }
}

// Dropping record_ first makes every later handler return early, and finished_ lets a close event
// pass without calling Finish. An open save prompt is answered with Cancel so that its loop ends
// and OnConnect can return. Deletion is deferred because OnConnect may still be on the call stack.
void CEditBookmarkDlg::Abandon() {
    record_ = nullptr;
    finished_ = true;
    if (prompt_) prompt_->Answer(2);
    hide();
    deleteLater();
}

QWidget* CEditBookmarkDlg::Control(int id) const {
    switch (id) {
        case 1250: return info_;
        case 1225: return name_;
        case 1223: return address_;
        case 1221: return addressLabel_;
        case 1224: return comment_;
        case 1222: return password_;
        case 1215: return share_;
        case 1226: return mode_;
        case 1231: return modeText_;
        case 1227: return actions_[0];
        case 1228: return actions_[1];
        case 1229: return actions_[2];
        case 1230: return blacklist_;
        case 1219: return cancel_;
        case 1220: return connect_;
        case 32898: return save_;
        default: return nullptr;
    }
}

// Needs a live record_ whose mode is set and whose fields are already loaded, since the state of
// Save is taken from the text in the controls.
bool CEditBookmarkDlg::Create(QWidget*) {
    // The mode button starts at caller ID; the radios show that mode's action.
    mode_->SetState(0);
    ShowModeText();
    CheckAction(record_->screening[record_->mode]);
    if (record_->blacklisted) {
        blacklist_->setChecked(true);
        // Kept so that OnBlacklist can put the button back when the blacklist is lifted.
        savedModeState_ = mode_->GetState();
        mode_->SetState(3);
        mode_->setEnabled(false);
        for (QRadioButton* r : actions_) r->setEnabled(false);
    }
    addressLabel_->setText(record_->addressOnly ? "IP Address" : "Directory");
    nameEntered_ = !name_->text().isEmpty();
    addressEntered_ = !address_->text().isEmpty();
    save_->setEnabled(nameEntered_ && addressEntered_);
    show();
    address_->setFocus();
    return true;
}

void CEditBookmarkDlg::LoadFromRecord() {
    if (!record_) return;
    name_->setText(ui_Text_Decode(record_->name, av_Bookmark_kNameSize));
    address_->setText(ui_Text_Decode(record_->address, av_Bookmark_kAddressSize));
    comment_->setText(ui_Text_Decode(record_->comment, av_Bookmark_kCommentSize));
    password_->setText(ui_Text_Decode(record_->password, av_Bookmark_kPasswordSize));
    share_->setChecked(record_->share != 0);
    // Remembers the name the editor opened with; a later refresh does not replace it. FilingName
    // falls back on it.
    if (!finished_ && openedName_.isNull()) openedName_ = name_->text();
}

// Copies the text fields and the share box only. Screening is written by the click handlers and by
// Finish.
void CEditBookmarkDlg::SaveToRecord() {
    if (!record_) return;
    ui_Text_ToField(record_->name, av_Bookmark_kNameSize, name_->text());
    ui_Text_ToField(record_->address, av_Bookmark_kAddressSize, address_->text());
    ui_Text_ToField(record_->password, av_Bookmark_kPasswordSize, password_->text());
    ui_Text_ToField(record_->comment, av_Bookmark_kCommentSize, comment_->text());
    record_->share = share_->isChecked() ? 1 : 0;
}

// Kind 1 is Cancel and kind 3 is Connect; other kinds are ignored.
void CEditBookmarkDlg::EnableField(int kind, bool on) {
    if (kind == 1) cancel_->setEnabled(on);
    if (kind == 3) connect_->setEnabled(on);
}

void CEditBookmarkDlg::SetInfoText(const QString& text) { info_->setText(text); }

void CEditBookmarkDlg::ShowModeText() { modeText_->setText(kModeTexts[record_->mode % 3]); }

void CEditBookmarkDlg::CheckAction(int action) {
    for (int i = 0; i < 3; i++) actions_[i]->setChecked(i == action);
}

// Answers 0, the automatic accept, when none is checked.
int CEditBookmarkDlg::CheckedAction() const {
    for (int i = 0; i < 3; i++)
        if (actions_[i]->isChecked()) return i;
    return 0;
}

// The radios hold the current mode's action, so it is stored before the mode moves on. The mode
// goes 1, 2, 0 and back to 1, and the radios then show the action stored for the new one.
void CEditBookmarkDlg::OnModeButton() {
    if (!record_) return;
    av_Log_Text(3, "OnEditbmCallScreen");
    av_UI_Sound_Play(0);
    record_->screening[record_->mode] = static_cast<uint8_t>(CheckedAction());
    record_->mode = static_cast<uint8_t>((record_->mode + 1) % 3);
    CheckAction(record_->screening[record_->mode]);
    ShowModeText();
}

// Keeps screening in rising order across the modes by pulling the others along. With {0, 1, 2} in
// mode 2, choosing action 0 lowers slot 1 to 0. The current mode's own slot is not written here:
// it follows from the radios in OnModeButton or Finish, giving {0, 0, 0}.
void CEditBookmarkDlg::OnScreening(int action) {
    if (!record_) return;
    // Clicking the action already chosen would uncheck it, so the choice is set again.
    CheckAction(action);
    record_->changed = 1;
    // Screening never gets more welcoming from auto-accept towards do not disturb.
    for (int m = 0; m < record_->mode; m++)
        if (record_->screening[m] > action) record_->screening[m] = static_cast<uint8_t>(action);
    for (int m = record_->mode + 1; m < 3; m++)
        if (record_->screening[m] < action) record_->screening[m] = static_cast<uint8_t>(action);
}

void CEditBookmarkDlg::OnBlacklist() {
    if (!record_) return;
    record_->changed = 1;
    record_->blacklisted = !record_->blacklisted;
    blacklist_->setChecked(record_->blacklisted);
    if (record_->blacklisted) {
        for (uint8_t& s : record_->screening) s = 3;
        savedModeState_ = mode_->GetState();
        mode_->SetState(3);
        mode_->setEnabled(false);
        for (QRadioButton* r : actions_) r->setEnabled(false);
    } else {
        // The earlier choices were overwritten with 3, so lifting the blacklist starts from the
        // defaults {0, 1, 2}: accept, caller ID, busy.
        for (int m = 0; m < 3; m++) record_->screening[m] = static_cast<uint8_t>(m);
        mode_->setEnabled(true);
        for (QRadioButton* r : actions_) r->setEnabled(true);
        mode_->SetState(savedModeState_);
        CheckAction(record_->screening[record_->mode]);
    }
    mode_->update();
}

void CEditBookmarkDlg::OnTextEdited() {
    if (!record_) return;
    record_->changed = 1;
    // Save is only ever switched on here. Emptying a field later leaves it on, and Finish then
    // checks for a usable name.
    if (nameEntered_ && addressEntered_) save_->setEnabled(true);
}

// Picks the name to file under: the typed name, else the trimmed address, else the name the editor
// opened with. A blank name with address " host " gives "host". An address-only record with no
// address gives nothing, even if a name was typed. Uses record_, so Finish calls it before letting
// go of the record.
QString CEditBookmarkDlg::FilingName() const {
    const QString address = address_->text().trimmed();
    if (record_ && record_->addressOnly && address.isEmpty()) return {};
    if (!name_->text().trimmed().isEmpty()) return name_->text();
    if (!address.isEmpty()) return address;
    return openedName_.trimmed();
}

void CEditBookmarkDlg::OnConnect() {
    if (!record_ || finished_) return;
    if (FilingName().isEmpty()) {
        // Nothing to call and nothing to name a bookmark after: the address is still wanted.
        QApplication::beep();
        address_->setFocus();
        return;
    }
    int result = av_Bookmark_kEditConnect;
    // The prompt appears only when the record has a bookmark and something was changed; otherwise
    // the call goes ahead without a question.
    if (av_Bookmark_EditorBookmark(record_) && record_->changed) {
        QPointer<CEditBookmarkDlg> self(this);
        CSaveBookmarkDlg ask;
        prompt_ = &ask;
        ask.SetName(ui_Text_Decode(record_->name, av_Bookmark_kNameSize));
        const int answer = ask.Run();
        // The program may have closed while the prompt ran: the editor has let go of its record
        // then, or is gone.
        if (!self) return;
        // The prompt is a local object, so the pointer must not outlive this block. It is a
        // member, hence cleared only once the editor is known to exist.
        prompt_ = nullptr;
        if (!record_) return;
        // 1 saves and connects, 7 connects without saving, and anything else finishes the editor
        // as Cancel.
        result = answer == 1 ? av_Bookmark_kEditSaveConnect : answer == 7 ? av_Bookmark_kEditConnect : av_Bookmark_kEditCancel;
    }
    Finish(result);
}

// Ends the editor once; later calls return at the first test. Apart from Cancel, a result needs a
// filing name, and without one the editor stays open with the address focused.
void CEditBookmarkDlg::Finish(int result, bool closeWindow) {
    if (finished_ || !record_) return;
    const QString filingName = FilingName();
    if (result != av_Bookmark_kEditCancel && filingName.isEmpty()) {
        QApplication::beep();
        address_->setFocus();
        return;
    }
    finished_ = true;
    result_ = result;
    SaveToRecord();
    // A bookmark is never filed without a name.
    if (result != av_Bookmark_kEditCancel && name_->text().trimmed().isEmpty())
        ui_Text_ToField(record_->name, av_Bookmark_kNameSize, filingName);
    // Stores the action showing for the current mode, which OnScreening leaves to this point. A
    // blacklisted record is skipped so that its 3 is not overwritten by a radio's value.
    if (result != av_Bookmark_kEditCancel && !record_->blacklisted)
        record_->screening[record_->mode] = static_cast<uint8_t>(CheckedAction());
    // The window and the record are parted before the message below can run, so neither a handler
    // nor the destructor touches the record again.
    av_UI_BmEditRecord* r = record_;
    record_ = nullptr;
    av_UI_BmEdit_Unlink(r);
    r->dialog = nullptr;
    // The record names a bookmark, but the lookup no longer finds it.
    const bool gone = r->bookmark && !av_Bookmark_EditorBookmark(r);
    if (gone && !r->addressOnly && result != av_Bookmark_kEditCancel)
        plat_Prompt_Message("This bookmark was deleted while it was open in the editor: its changes are not saved.",
                            plat_PromptIcon::Exclamation);
    // The record is handed over with its result and is not used here afterwards.
    av_Bookmark_EditorDone(r, result);
    if (closeWindow) close();
}

void CEditBookmarkDlg::keyPressEvent(QKeyEvent* e) {
    // Push-to-talk has already seen the key: the program's key hook takes every window's keys first.
    if (e->key() == Qt::Key_Escape) {
        // Escape is handled here because QDialog would reject the window itself, bypassing Finish
        // and leaving the record in the open list.
        if (cancel_->isEnabled()) Finish(av_Bookmark_kEditCancel);
        return;
    }
    QDialog::keyPressEvent(e);
}

void CEditBookmarkDlg::closeEvent(QCloseEvent* e) {
    // The window has no close box of its own; the window manager's closes it as Cancel does, while
    // Cancel is offered (a name in use leaves only Save).
    if (!finished_) {
        if (!cancel_->isEnabled()) {
            e->ignore();
            QApplication::beep();
            return;
        }
        // The window is already closing, so Finish is told not to call close() again.
        Finish(av_Bookmark_kEditCancel, false);
    }
    QDialog::closeEvent(e);
}

// ---- Save prompt ----

CSaveBookmarkDlg::CSaveBookmarkDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Tessaly - Save Bookmark");
    auto* top = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setTextFormat(Qt::PlainText);
    top->addWidget(message_);
    auto* row = new QHBoxLayout;
    auto* save = new QPushButton("Save", this);
    auto* dont = new QPushButton("Don't Save", this);
    auto* cancel = new QPushButton("Cancel", this);
    save->setDefault(true);
    row->addStretch();
    for (QPushButton* b : {save, dont, cancel}) row->addWidget(b);
    top->addLayout(row);
    connect(save, &QPushButton::clicked, this, [this] { Answer(1); });
    connect(dont, &QPushButton::clicked, this, [this] { Answer(7); });
    connect(cancel, &QPushButton::clicked, this, [this] { Answer(2); });
}

// 1 is Save, 7 is Don't Save and 2 is Cancel. The answer is stored before done() ends the loop in
// Run.
void CSaveBookmarkDlg::Answer(int answer) {
    answer_ = answer;
    done(answer == 2 ? QDialog::Rejected : QDialog::Accepted);
}

void CSaveBookmarkDlg::SetName(const QString& name) {
    message_->setText("Save changes to the connection document \"" + name + "\" before connecting?");
}

int CSaveBookmarkDlg::Run() {
    // Preset to Cancel, so a prompt ended by Escape or by its window closing, without passing
    // through Answer, counts as Cancel.
    answer_ = 2;
    ui_App_RunModal(this);
    return answer_;
}
