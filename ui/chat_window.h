// The chat window: scrollback of chat lines, a one-line entry, and a two-pane status bar.
#pragma once
#include <QDateTime>
#include <QFont>
#include <QMainWindow>
#include <QString>
#include <cstdint>

class CMultiPaneStatusBar;
class QFrame;
class QPlainTextEdit;
class QTextEdit;

// Which chat control last had the keyboard focus; the local video window records itself too.
enum : int { ui_kChatFocusEntry = 1, ui_kChatFocusScrollback = 2, ui_kChatFocusLocalWindow = 4 };
extern int ui_Chat_LastFocus;

class CChat : public QMainWindow {
public:
    explicit CChat(QWidget* owner = nullptr);
    // One line: name the sender's name field (as a participant record holds it); privateMode 1 a
    // private line, -1 a notice (a lost line), else public; colour the sender's participant colour
    // (0x00BBGGRR, 0 for our own lines).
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
    // What the preference page shows and sets: the font and its size, the display options and the
    // notification.
    QFont ChatFont() const;
    int FontSize() const { return fontSize_; }
    void SetChatFont(const QFont& font, int pointSize);
    int NameOption() const { return nameOption_; }
    int DateFlag() const { return dateFlag_; }
    int TimeFlag() const { return timeFlag_; }
    int Notify() const { return notify_; }
    int NotifyMinutes() const { return notifyMinutes_; }
    int HighlightMode() const { return highlight_; }
    // The local time the date and time stamps are taken from.
    void SetClock(QDateTime (*now)()) { clock_ = now; }

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void hideEvent(QHideEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;

private:
    void OnEntryChange();
    void AppendLine(const QString& name, const char* text, int privateMode, uint32_t colour);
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
    QDateTime (*clock_)();
};
