// The debug output window: the debug log's lines, live, while the window is open (the caption
// banner opens and closes it). Lines may be written from any thread: the writer only queues them
// (a bounded queue; the oldest give way when the window falls behind) and the window takes them
// in on the user-interface thread. The window keeps the newest lines up to a bound.
#pragma once
#include "ui/flex_dialog.h"

class QPlainTextEdit;

class CDebugOutputDlg : public CRZFlexDialog {
public:
    static constexpr int kTextId = 1214;
    static constexpr int kWindowLines = 5000;   // lines the window keeps
    static constexpr int kQueuedLines = 1000;   // lines waiting for the window
    static constexpr int kLineMax = 512;        // bytes of one line

    explicit CDebugOutputDlg(QWidget* parent);
    ~CDebugOutputDlg() override;
    // Adds one line at the bottom and follows it.
    void AppendText(const QString& text);
    QPlainTextEdit* TextEdit() const { return edit_; }
    // Takes in what writers queued (on the user-interface thread).
    void TakeQueued();

protected:
    // Escape and the close box end the window.
    void reject() override;
    void closeEvent(QCloseEvent* e) override;

private:
    // The log stops writing here and the window stops being the debug output window.
    void Detach();
    void Show(const QString& lines);
    QPlainTextEdit* edit_;
};

// Opens the window (shown, with the given parent) unless it is open; closes it when it is.
void ui_DebugOutput_Open(QWidget* parent);
void ui_DebugOutput_Close();
