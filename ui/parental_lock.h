// The parental lock: the password asked for at start-up while the lock is on ("AutoOpen" 1), and
// the switching of the lock from the Personal Info page.
//
// The password is never kept: "LastTimeRun" holds a salted one-way digest of it (Argon2id through
// libsodium, a fresh salt each time a password is set), and an entry is checked against that
// digest in constant time. An empty entry is always wrong, and so is every entry while nothing is
// stored.
#pragma once
#include <QByteArray>
#include <QDialog>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The stored form of a password (empty when it cannot be made), and whether an entry matches one.
std::string ui_Lock_Digest(const QByteArray& password);
bool ui_Lock_Verify(const QByteArray& entry, const std::string& stored);

// "Enter Tessaly Password": ends with OK only for the right password.
class CLockPasswordDlg : public QDialog {
public:
    explicit CLockPasswordDlg(QWidget* parent = nullptr);
    QLineEdit* Edit() const { return edit_; }
    QLabel* Wrong() const { return wrong_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

private:
    void OnOK();
    QLineEdit* edit_;
    QLabel* wrong_;
    QPushButton *ok_, *cancel_;
};

// "Parental Lock Password": a new password typed twice.
class CNewLockPasswordDlg : public QDialog {
public:
    explicit CNewLockPasswordDlg(QWidget* parent = nullptr);
    // The password accepted, handed over once (the dialog keeps no copy afterwards).
    QByteArray TakePassword();
    QLineEdit* NewEdit() const { return new_; }
    QLineEdit* ConfirmEdit() const { return confirm_; }
    QLabel* Mismatch() const { return mismatch_; }
    QPushButton* OkButton() const { return ok_; }
    QPushButton* CancelButton() const { return cancel_; }

protected:
    void reject() override;

private:
    void OnOK();
    void Forget();
    QByteArray password_;
    QLineEdit *new_, *confirm_;
    QLabel* mismatch_;
    QPushButton *ok_, *cancel_;
};

// The lock check box was clicked (on: it is now checked): runs the new-password dialog (on) or the
// password dialog (off) and stores the outcome. Answers whether the lock is on afterwards.
bool ui_ParentalLock_Switch(QWidget* parent, bool on);
// The start-up check (ui/windows.h): the password dialog; true only for the right password. A run
// nobody watches cannot give it: there the dialog is cancelled at once and the program ends.
bool ui_ParentalLock_Run();
