// The server message window: the directory server's message of the day, in a window of its own
// that closes itself after a minute. Each message opens another window.
#pragma once
#include <QTimer>

#include "ui/flex_dialog.h"

class QPlainTextEdit;
class QPushButton;

class CMotdDlg : public CRZFlexDialog {
public:
    static constexpr int kTextId = 1315;
    static constexpr int kOkId = 1316;
    static constexpr int kLifetimeMs = 60000;
    // The most of a message shown, in bytes.
    static constexpr int kTextMax = 4096;

    explicit CMotdDlg(QWidget* parent);
    // Shows the server's text, a line for each of ui_Text_ServerLines.
    void SetText(const char* text);
    QPlainTextEdit* TextEdit() const { return edit_; }
    QPushButton* OkButton() const { return ok_; }
    QTimer* CloseTimer() { return &closeTimer_; }
    int LineCount() const { return lines_; }

protected:
    // Escape hides the window at once; its timer ends it.
    void reject() override;

private:
    void Append(const QString& piece);
    QPlainTextEdit* edit_;
    QPushButton* ok_;
    QTimer closeTimer_;
    int lines_ = 0;
};
