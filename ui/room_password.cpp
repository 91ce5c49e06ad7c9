// The room password dialogs. They are opened with open(), never exec(): a nested loop inside the
// connection-control timer would run the tick and housekeeping again from within themselves.
#include "ui/room_password.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "calls/directory_browser.h"
#include "calls/bridge.h"
#include "ui/main_frame.h"
#include "ui/windows.h"

namespace {

constexpr int kPasswordMax = 255;

QPointer<CPasswordDlg> g_dialog;
QPointer<QMessageBox> g_question;
av_UI_PasswordAnswer g_answer = nullptr;  // who asked the question open now

// The question open now is answered once, by its dialog or, when another replaces it, as cancelled.
void Answer(const char* password) {
    const av_UI_PasswordAnswer answer = g_answer;
    g_answer = nullptr;
    if (answer) answer(password);
}

void CloseOpen() {
    if (g_dialog) g_dialog->disconnect();
    if (g_question) g_question->disconnect();
    delete g_dialog;
    delete g_question;
    Answer(nullptr);
}

QWidget* Owner() {
    if (ui_Windows.directory) return ui_Windows.directory;
    return ui_Windows.mainFrame;
}

void OpenDialog() {
    auto* d = new CPasswordDlg(Owner());
    d->setAttribute(Qt::WA_DeleteOnClose);
    g_dialog = d;
    QObject::connect(d, &QDialog::finished, d, [d](int result) {
        // Deleted later by itself: a question asked from the answer must not delete it now.
        g_dialog = nullptr;
        if (result == QDialog::Accepted) {
            const QByteArray text = d->Edit()->text().toUtf8().left(kPasswordMax);
            Answer(text.constData());
        } else {
            Answer(nullptr);
        }
    });
    d->open();
}

}  // namespace

CPasswordDlg::CPasswordDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Enter Password");
    edit_ = new QLineEdit(this);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(kPasswordMax);
    submit_ = new QPushButton("Submit", this);
    cancel_ = new QPushButton("Cancel", this);
    info_ = new QPushButton("Info", this);
    submit_->setDefault(true);
    info_->setEnabled(av_UI_Dir_SelectionHasInfo());
    connect(submit_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    // The browser fetches the group's information text; the dialog stays open.
    connect(info_, &QPushButton::clicked, this, [] { av_UI_Dir_Command(av_UI_Dir_kCommandInfo); });
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(submit_);
    buttons->addWidget(cancel_);
    buttons->addWidget(info_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(edit_);
    layout->addLayout(buttons);
}

CPasswordDlg* ui_RoomPassword_Dialog() { return g_dialog; }
QMessageBox* ui_RoomPassword_Question() { return g_question; }

void av_UI_DirWnd_AskPassword(av_UI_PasswordAnswer answer) {
    CloseOpen();
    g_answer = answer;
    OpenDialog();
}

void av_UI_DirWnd_AskRetryPassword(av_UI_PasswordAnswer answer) {
    CloseOpen();
    g_answer = answer;
    auto* box = new QMessageBox(QMessageBox::Warning, "Tessaly", "Incorrect Password!",
                                QMessageBox::Retry | QMessageBox::Cancel, Owner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    g_question = box;
    QObject::connect(box, &QMessageBox::finished, box, [box](int) {
        g_question = nullptr;
        if (box->standardButton(box->clickedButton()) == QMessageBox::Retry)
            OpenDialog();
        else
            Answer(nullptr);
    });
    box->open();
}
