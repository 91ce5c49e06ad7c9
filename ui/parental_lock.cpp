/*
 * Asks for, checks and replaces the password of the parental lock. ui_ParentalLock_Switch runs one
 * of the two dialogs and records the result in two preferences: the digest under LastTimeRun and
 * the on/off state under AutoOpen. ui_ParentalLock_Run uses the same entry dialog at start-up. The
 * dialogs take the typed text out of their fields as bytes and overwrite those bytes once the
 * digest code has used them. Making and checking digests both need libsodium initialised; when
 * that fails, no digest is made and no entry matches.
 */
#include "ui/parental_lock.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <sodium.h>

#include "calls/settings.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "ui/app.h"
#include "ui/main_frame.h"
#include "ui/windows.h"

namespace {

// sodium_init answers 0 the first time, 1 when it has already run and -1 on failure. The static
// runs it once and keeps that answer.
bool SodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Overwrites what the bytes held before letting them go.
void Wipe(QByteArray& bytes) {
    // data() detaches a shared array first, so only this copy is overwritten and another holder
    // keeps its bytes. Both TakePassword and OnOK depend on that.
    if (!bytes.isEmpty()) sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
    bytes.clear();
}

// The field's text as bytes; the field is emptied.
QByteArray TakeText(QLineEdit* field) {
    QByteArray bytes = field->text().toUtf8();
    field->clear();
    return bytes;
}

QLineEdit* PasswordEdit(const char* id) {
    auto* e = new QLineEdit;
    e->setObjectName(id);
    e->setEchoMode(QLineEdit::Password);
    return e;
}

// The label keeps its room in the layout while hidden, so showing the message later does not move
// the fields.
QLabel* Hidden(const char* id, const QString& text) {
    auto* l = new QLabel(text);
    l->setObjectName(id);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    QSizePolicy keep = l->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    l->setSizePolicy(keep);
    l->hide();
    return l;
}

// OK (the default) and Cancel along the bottom.
QHBoxLayout* Buttons(QDialog* d, QPushButton** ok, QPushButton** cancel) {
    *ok = new QPushButton("OK");
    *cancel = new QPushButton("Cancel");
    (*ok)->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(*ok);
    row->addWidget(*cancel);
    // reject is virtual, so Cancel also reaches the override that forgets a new password.
    QObject::connect(*cancel, &QPushButton::clicked, d, &QDialog::reject);
    return row;
}

}  // namespace

std::string ui_Lock_Digest(const QByteArray& password) {
    if (!SodiumReady() || password.isEmpty()) return {};
    char out[crypto_pwhash_STRBYTES];
    // The result is a terminated string that carries its own salt and cost limits, so changing the
    // limits here leaves digests already stored verifiable.
    if (crypto_pwhash_str(out, password.constData(), static_cast<unsigned long long>(password.size()),
                          crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0) {
        plat_LogSink_Write("!parental lock: the password digest could not be made");
        return {};
    }
    return out;
}

bool ui_Lock_Verify(const QByteArray& entry, const std::string& stored) {
    // STRBYTES counts the terminator, so a stored text of 127 characters is the longest let
    // through.
    if (entry.isEmpty() || stored.empty() || stored.size() >= crypto_pwhash_STRBYTES || !SodiumReady()) return false;
    return crypto_pwhash_str_verify(stored.c_str(), entry.constData(), static_cast<unsigned long long>(entry.size())) == 0;
}

// ---- Enter Tessaly Password ----

CLockPasswordDlg::CLockPasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Enter Tessaly Password");
    edit_ = PasswordEdit("1188");
    wrong_ = Hidden("1191", "Incorrect Password, try again.");
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Enter Password:"), 0, 0);
    grid->addWidget(edit_, 0, 1);
    grid->addWidget(wrong_, 1, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(Buttons(this, &ok_, &cancel_));
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    edit_->setFocus();
}

void CLockPasswordDlg::OnOK() {
    // The field is emptied before the check, so a wrong entry has to be typed again from the
    // start.
    QByteArray entry = TakeText(edit_);
    const bool right = ui_Lock_Verify(entry, av_Pref_LastTimeRun_Get());
    Wipe(entry);
    if (right) {
        accept();
        return;
    }
    wrong_->show();
    edit_->setFocus();
}

// ---- Parental Lock Password ----

CNewLockPasswordDlg::CNewLockPasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Parental Lock Password");
    new_ = PasswordEdit("1188");
    confirm_ = PasswordEdit("1189");
    mismatch_ = Hidden("1190", "The new and confirmed passwords do not match, please type them  again.");
    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel("Enter New Password:"), 0, 0);
    grid->addWidget(new_, 0, 1);
    grid->addWidget(new QLabel("Confirm New Password:"), 1, 0);
    grid->addWidget(confirm_, 1, 1);
    grid->addWidget(mismatch_, 2, 0, 1, 2);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addLayout(Buttons(this, &ok_, &cancel_));
    connect(ok_, &QPushButton::clicked, this, [this] { OnOK(); });
    new_->setFocus();
}

void CNewLockPasswordDlg::Forget() {
    Wipe(password_);
    new_->clear();
    confirm_->clear();
}

void CNewLockPasswordDlg::OnOK() {
    QByteArray typed = TakeText(new_), again = TakeText(confirm_);
    // Two empty fields are equal but still refused, with the same message as a mismatch.
    const bool accepted = !typed.isEmpty() && typed == again;
    Wipe(again);
    if (!accepted) {
        Wipe(typed);
        mismatch_->show();
        new_->setFocus();
        return;
    }
    Wipe(password_);
    password_ = typed;
    Wipe(typed);
    accept();
}

QByteArray CNewLockPasswordDlg::TakePassword() {
    // out shares the buffer until Wipe detaches password_, so the caller still gets the text.
    QByteArray out = password_;
    Wipe(password_);
    return out;
}

void CNewLockPasswordDlg::reject() {
    Forget();
    QDialog::reject();
}

// ---- Switching and the start-up check ----

bool ui_ParentalLock_Switch(QWidget* parent, bool on) {
    if (!on) {
        CLockPasswordDlg dialog(parent);
        // Without the right password the lock stays on, and the answer true makes the caller tick
        // its box again.
        if (ui_App_RunModal(&dialog) != QDialog::Accepted) return true;
        // The digest stays stored; the lock is only off.
        av_Pref_AutoOpen_Set(0);
        return false;
    }
    CNewLockPasswordDlg dialog(parent);
    if (ui_App_RunModal(&dialog) == QDialog::Accepted) {
        QByteArray password = dialog.TakePassword();
        const std::string digest = ui_Lock_Digest(password);
        Wipe(password);
        if (!digest.empty()) {
            // The digest goes in before the flag: with the lock on and nothing stored, no entry
            // would match.
            av_Pref_LastTimeRun_Set(digest.c_str());
            av_Pref_AutoOpen_Set(1);
            return true;
        }
        plat_Prompt_Message("The password could not be kept; the lock stays off.", plat_PromptIcon::Exclamation);
    }
    av_Pref_AutoOpen_Set(0);
    return false;
}

bool ui_ParentalLock_Run() {
    CLockPasswordDlg dialog(ui_Windows.mainFrame);
    if (ui_App_Unattended()) {
        // The zero timer fires once the modal loop runs; a reject before that would come before
        // the dialog is open.
        plat_LogSink_Write("Parental lock: nobody can give the password in an unattended run; Cancel");
        QTimer::singleShot(0, &dialog, &QDialog::reject);
    }
    return ui_App_RunModal(&dialog) == QDialog::Accepted;
}
