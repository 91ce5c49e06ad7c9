// The directory window's two create dialogs: a new conference room, and a new room or listing
// under a heading, whose fields the browser checks as they change.
#include <QApplication>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <cstring>

#include "calls/directory_browser.h"
#include "ui/directory_window.h"
#include "ui/text.h"

namespace {

// The row has no parent until the caller adds it to the dialog's layout, which then owns it.
QHBoxLayout* Buttons(QPushButton* create, QPushButton* cancel) {
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(create);
    row->addWidget(cancel);
    return row;
}

// The limit passed is one less than the array, so 64 bytes allow 63 and leave one for the
// terminator.
void Copy(char* dst, size_t size, const QString& text) { ui_Text_ToField(dst, static_cast<int>(size) - 1, text); }

}  // namespace

CNewConferenceDlg::CNewConferenceDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle("Create New Conference");
    name_ = new QLineEdit(this);
    name_->setMaxLength(24);
    // The request carries the maximum in one byte, where 0 would mean deletion.
    max_ = new QSpinBox(this);
    max_->setRange(1, 255);
    max_->setValue(8);
    password_ = new QLineEdit(this);
    password_->setMaxLength(8);
    password_->setEchoMode(QLineEdit::Password);
    create_ = new QPushButton("&Create", this);
    auto* cancel = new QPushButton("Cancel", this);
    create_->setDefault(true);
    connect(create_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    auto* form = new QFormLayout;
    form->addRow("Conference Name:", name_);
    form->addRow("Maximum Users:", max_);
    form->addRow("Password:", password_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(Buttons(create_, cancel));
}

CNewRoomDlg::CNewRoomDlg(QWidget* parent, bool room) : QDialog(parent) {
    setWindowTitle("Create New Room/Listing");
    room_ = new QRadioButton("Room", this);
    listing_ = new QRadioButton("Listing", this);
    (room ? room_ : listing_)->setChecked(true);
    name_ = new QLineEdit(this);
    comment_ = new QLineEdit(this);
    password_ = new QLineEdit(this);
    password_->setEchoMode(QLineEdit::Password);
    limit_ = new QLineEdit(this);
    limit_->setMaxLength(17);
    create_ = new QPushButton("&Create", this);
    // The name starts empty, so Create stays off until Check finds one.
    create_->setEnabled(false);
    create_->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    connect(create_, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // textEdited reports typing and not setText, so the corrected text Check puts back does not
    // come round again.
    connect(name_, &QLineEdit::textEdited, this, [this] { Check(name_, av_UI_Dir_CheckRoomTitle, 16); });
    connect(comment_, &QLineEdit::textEdited, this, [this] { Check(comment_, av_UI_Dir_CheckField24, 24); });
    connect(password_, &QLineEdit::textEdited, this, [this] { Check(password_, av_UI_Dir_CheckField20, 20); });
    connect(limit_, &QLineEdit::textEdited, this, &CNewRoomDlg::CheckLimit);
    // The limit's range follows the kind.
    connect(room_, &QRadioButton::toggled, this, &CNewRoomDlg::CheckLimit);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(room_);
    kinds->addWidget(listing_);
    kinds->addStretch(1);
    auto* form = new QFormLayout;
    form->addRow("Name:", name_);
    form->addRow("Comment:", comment_);
    form->addRow("Password:", password_);
    form->addRow("Size Limit:", limit_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(kinds);
    layout->addLayout(form);
    layout->addLayout(Buttons(create_, cancel));
}

bool CNewRoomDlg::IsRoom() const { return room_->isChecked(); }

// A rejected text beeps and is replaced by what the check made of it; an emptied name leaves the
// last check failed.
void CNewRoomDlg::Check(QLineEdit* edit, int (*check)(char*), int max) {
    if (checking_) return;
    char text[64];
    // Up to 32 characters beyond the field's limit are kept, so the check can see that the text is
    // too long: a name gives it up to 48.
    Copy(text, sizeof text, edit->text().left(max + 32));
    // The check rewrites the buffer in place. Result 1 means the text was changed and must go back
    // into the field, 2 that it is refused.
    const int result = check(text);
    if (result == 1) {
        QApplication::beep();
        checking_ = true;
        edit->setText(ui_Text_Decode(text, static_cast<int>(std::strlen(text))));
        checking_ = false;
    }
    // A corrected text still counts as accepted; result 2 or an empty name turns Create off.
    accepted_ = result != 2 && !name_->text().isEmpty();
    create_->setEnabled(accepted_);
}

void CNewRoomDlg::CheckLimit() {
    if (checking_) return;
    bool ok = false;
    // Text that is no number, or one too big for an int, counts as 0 and is left to the clamp.
    int value = limit_->text().left(17).toInt(&ok);
    if (!ok) value = 0;
    // An empty field reads as 0 but is left alone, so that the user can clear it before typing a
    // new number.
    if (av_UI_Dir_ClampLimit(&value, IsRoom()) && !limit_->text().isEmpty()) {
        QApplication::beep();
        checking_ = true;
        limit_->setText(QString::number(value));
        checking_ = false;
    }
}

// An unaccepted dialog hands back an empty name, the same mark that RunCreateRoomDialog sets on
// Cancel.
void CNewRoomDlg::Fill(av_DS_GroupCreate* record) const {
    if (!accepted_) {
        record->name[0] = 0;
        return;
    }
    Copy(record->name, sizeof record->name, name_->text());
    Copy(record->comment, sizeof record->comment, comment_->text());
    Copy(record->password, sizeof record->password, password_->text());
    record->conference = IsRoom() ? 1 : 0;
    bool ok = false;
    int limit = limit_->text().left(17).toInt(&ok);
    if (!ok) limit = 0;
    // Clamped again because the field may be empty, and before the narrowing to one byte, where
    // 300 would turn into 44.
    av_UI_Dir_ClampLimit(&limit, IsRoom());
    record->maxMembers = static_cast<uint8_t>(limit);
}
