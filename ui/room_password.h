// The Enter Password dialog of rooms and groups and the "Incorrect Password!" question before a
// retry. Both are opened without waiting, so the tick and housekeeping go on while the user types;
// the answer goes to whoever asked (connection control or the directory browser).
#pragma once
#include <QDialog>

class QLineEdit;
class QMessageBox;
class QPushButton;

class CPasswordDlg : public QDialog {
public:
    explicit CPasswordDlg(QWidget* parent = nullptr);
    QLineEdit* Edit() const { return edit_; }
    QPushButton* SubmitButton() const { return submit_; }
    QPushButton* CancelButton() const { return cancel_; }
    QPushButton* InfoButton() const { return info_; }

private:
    QLineEdit* edit_;
    QPushButton* submit_;
    QPushButton* cancel_;
    QPushButton* info_;
};

// The dialog or question open now, if any (one at a time).
CPasswordDlg* ui_RoomPassword_Dialog();
QMessageBox* ui_RoomPassword_Question();
