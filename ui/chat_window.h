// The chat window: scrollback of chat lines, a one-line entry, and a two-pane status bar.
#pragma once
#include <QMainWindow>
#include <QString>
#include <cstdint>

class CMultiPaneStatusBar;
class QFrame;
class QPlainTextEdit;
class QTextEdit;

class CChat : public QMainWindow {
public:
    explicit CChat(QWidget* owner = nullptr);
    // One line: privateMode 1 a private line, -1 a notice (a lost line), else public; colour the
    // sender's participant colour (0x00BBGGRR, 0 for our own lines).
    void AppendLine(const char* name, const char* text, int privateMode, uint32_t colour);
    void SetRemoteStatus(const char* text);
    void UpdateStatus();
    void RefreshStatus() { UpdateStatus(); }
    void OnFileSave();
    void OnFileSaveAs();
    void OnClear();
    void OnPublic();

    QTextEdit* Scrollback() const { return scrollback_; }
    QPlainTextEdit* Entry() const { return entry_; }
    CMultiPaneStatusBar* StatusBar() const { return status_; }
    int LineCount() const { return lines_; }
    int CharCount() const { return chars_; }
    void SetDisplayOptions(int name, int date, int time) { nameOption_ = name, dateFlag_ = date, timeFlag_ = time; }
    void SetNotify(int on, int minutes) { notify_ = on, notifyMinutes_ = minutes; }
    int HighlightMode() const { return highlight_; }

protected:
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void OnEntryChange();
    void Layout();
    void StoreRect();
    void ShowCounts();

    QTextEdit* scrollback_;
    QFrame* bar_;
    QPlainTextEdit* entry_;
    CMultiPaneStatusBar* status_;
    QString remoteStatus_;
    bool shown_ = false;
    bool hasBeenShown_ = false;
    bool sending_ = false;  // the entry is being emptied after a line went out
    int highlight_ = 1;     // the sender's colour on the name
    int chars_ = 0, lines_ = 0;
    bool fileChosen_ = false;
    QString transcript_;
    int fontSize_ = 10, nameOption_ = 1, dateFlag_ = 0, timeFlag_ = 0, notify_ = 0, notifyMinutes_ = 0;
    int64_t previousLine_ = 0, currentLine_ = 0;
};
