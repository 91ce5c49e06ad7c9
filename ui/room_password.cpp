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
#include "calls/rooms.h"
#include "calls/bridge.h"
#include "ui/main_frame.h"
#include "ui/windows.h"

namespace {

constexpr int kPasswordMax = 255;

QPointer<CPasswordDlg> g_dialog;
QPointer<QMessageBox> g_question;

QWidget* Owner() {
    if (ui_Windows.directory) return ui_Windows.directory;
    return ui_Windows.mainFrame;
}

void OpenDialog() {
    // A dialog left open by a room since left answers nothing any more.
    if (g_dialog) g_dialog->disconnect();
    delete g_dialog;
    auto* d = new CPasswordDlg(Owner());
    d->setAttribute(Qt::WA_DeleteOnClose);
    g_dialog = d;
    QObject::connect(d, &QDialog::finished, d, [d](int result) {
        if (result == QDialog::Accepted) {
            const QByteArray text = d->Edit()->text().toUtf8().left(kPasswordMax);
            av_CC_OnRoomPassword(text.constData());
        } else {
            av_CC_OnRoomPassword(nullptr);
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

void av_UI_DirWnd_AskPassword() { OpenDialog(); }

void av_UI_DirWnd_AskRetryPassword() {
    if (g_question) g_question->disconnect();
    delete g_question;
    auto* box = new QMessageBox(QMessageBox::Warning, "Tessaly", "Incorrect Password!",
                                QMessageBox::Retry | QMessageBox::Cancel, Owner());
    box->setAttribute(Qt::WA_DeleteOnClose);
    g_question = box;
    QObject::connect(box, &QMessageBox::finished, box, [box](int) {
        if (box->standardButton(box->clickedButton()) == QMessageBox::Retry)
            OpenDialog();
        else
            av_CC_OnRoomPassword(nullptr);
    });
    box->open();
}
