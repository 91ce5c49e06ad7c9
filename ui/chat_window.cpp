/*
 * Shows the chat conversation, sends the lines typed by the user and keeps the status panes,
 * display options and window position in step. A line break in the entry makes OnEntryChange
 * reduce the text to one line, echo it through AppendLine and hand it to the session. Lines from
 * elsewhere come in through the bridge functions at the end, which do nothing without a chat
 * window, and reach the same AppendLine. Closing the window only hides it until the program itself
 * is closing, so its text and counts last between showings.
 */
#include "ui/chat_window.h"

#include <QCloseEvent>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFrame>
#include <QGuiApplication>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>
#include <cstring>

#include "calls/participants.h"
#include "calls/rooms.h"
#include "calls/session.h"
#include "calls/status.h"
#include "media/sounds.h"
#include "platform/prompts.h"
#include "transport/tick.h"
#include "ui/app.h"
#include "calls/bridge.h"
#include "ui/main_frame.h"
#include "ui/preferences.h"
#include "calls/settings.h"
#include "ui/status_bar.h"
#include "ui/text.h"
#include "ui/windows.h"

// At 0 no control has had the focus yet, and OnPublic then leaves the focus where it is.
int ui_Chat_LastFocus = 0;

namespace {

constexpr int kEntryBuffer = 4096;
// The session is told the line's length plus two, so 253 gives at most 255, the largest count a
// single byte holds.
constexpr int kLineLimit = 253;  // what one chat line of ours carries
constexpr int kLineMax = 255;    // what the length byte of a peer's line allows
constexpr int kChatSound = 7;

// Milliseconds since the first call. This measures the quiet time between lines and is separate
// from clock_, which supplies only the printed date and time.
int64_t NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

CChat* Chat() { return static_cast<CChat*>(ui_Windows.chat); }

// Red sits in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
QColor FromColorRef(uint32_t c) { return QColor(c & 255, (c >> 8) & 255, (c >> 16) & 255); }

// A line stays one line from its sender: control characters (CR, LF, tabs) become blanks.
QString PlainLine(const char* text) { return ui_Text_OneLine(ui_Text_Decode(text, kLineMax)); }

// A participant's name, from its name field.
QString PeerName(const char* name) { return ui_Text_OneLine(ui_Text_Decode(name, av_CP_kNameSize - 1)); }

QDateTime RealClock() { return QDateTime::currentDateTime(); }

}  // namespace

CChat::CChat(QWidget* owner) : QMainWindow(owner, Qt::Window), clock_(RealClock) {
    setWindowTitle("Chat");
    setMinimumSize(200, 150);
    int value = 0;
    av_Pref_ChatDisplayNotify_Get(&value);
    notify_ = value > 0 ? value : 0;
    av_Pref_ChatDisplayNotifyTime_Get(&value);
    notifyMinutes_ = value;
    QFont font("MS Sans Serif", 10);
    // A name option of -1 keeps the built-in font, size and display flags; the other chat
    // preferences are then not read.
    if (av_Pref_ChatDisplayName_Get() != -1) {
        fontSize_ = av_Pref_ChatFontSize_Get() > 0 ? av_Pref_ChatFontSize_Get() : 10;
        font = QFont(QString::fromStdString(av_Pref_ChatFontName_Get()), fontSize_);
        nameOption_ = av_Pref_ChatDisplayName_Get();
        dateFlag_ = av_Pref_ChatDisplayDate_Get() > 0;
        timeFlag_ = av_Pref_ChatDisplayTime_Get() > 0;
    }
    // Both times start now, so the first line also sounds only after the full quiet time has
    // passed.
    previousLine_ = currentLine_ = NowMs();

    QMenu* file = menuBar()->addMenu("&File");
    file->addAction("&Save", this, &CChat::OnFileSave);
    file->addAction("Save &As", this, &CChat::OnFileSaveAs);
    file->addAction("&Close", this, [this] { close(); });
    QMenu* edit = menuBar()->addMenu("&Edit");
    QAction* copy = edit->addAction("&Copy", this, [this] { scrollback_->copy(); });
    edit->addAction("&Paste", this, [this] { entry_->paste(); });
    QAction* all = edit->addAction("Select &All", this, [this] { scrollback_->selectAll(); });
    edit->addAction("Cl&ear", this, &CChat::OnClear);
    // Copy and Select All are set each time the menu opens, from the count that AppendLine and
    // OnClear maintain.
    connect(edit, &QMenu::aboutToShow, this, [this, copy, all] {
        copy->setEnabled(chars_ != 0);
        all->setEnabled(chars_ != 0);
    });
    QMenu* settings = menuBar()->addMenu("&Settings");
    settings->addAction("&Public", this, &CChat::OnPublic);
    settings->addAction("&Preferences", this, [this] { ui_Preferences_Run(this, ui_kPrefChat); });
    QMenu* help = menuBar()->addMenu("&Help");
    help->addAction("&Help Topics", this, [] { ui_Help_Finder(); });

    auto* central = new QWidget(this);
    scrollback_ = new QTextEdit(central);
    scrollback_->setReadOnly(true);
    scrollback_->setAcceptRichText(false);
    scrollback_->setFont(font);
    bar_ = new QFrame(central);
    bar_->setFrameStyle(QFrame::Panel | QFrame::Raised);
    bar_->setFixedHeight(10);
    entry_ = new QPlainTextEdit(central);
    entry_->setFixedHeight(39);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(scrollback_, 1);
    layout->addWidget(bar_);
    layout->addWidget(entry_);
    setCentralWidget(central);
    connect(entry_, &QPlainTextEdit::textChanged, this, &CChat::OnEntryChange);
    entry_->installEventFilter(this);
    scrollback_->installEventFilter(this);
    // Mouse presses on the text arrive at the viewport and focus changes at the editor itself, so
    // both are watched.
    scrollback_->viewport()->installEventFilter(this);

    status_ = new CMultiPaneStatusBar(this);
    const int ids[2] = {0, 0};
    status_->Create(this, ids, 2, 0x100004);
    status_->SetPaneStyle(0, 0x100004);
    status_->SetPaneStyle(1, 0x100004);
    status_->SetPaneInfo(1, 0, ui_SBPS_STRETCH, 0);
    Layout();
    status_->SetPaneText(0, "Ready, public");
    status_->SetPaneText(1, "0 lines, 0 chars");
    // The pane bar is a row of the central layout, below the entry, instead of taking the main
    // window's own status bar place.
    setStatusBar(nullptr);
    layout->addWidget(status_);
    // Made where the main frame makes it: (400, 100)-(590, 385), no smaller than its minimum.
    move(400, 100);
    // The minimum width of 200 wins over the 190 asked for, so the window comes out 200 by 285.
    resize(190, 285);
}

// Only records which control was used last, for OnPublic to return to; the event goes on to its
// normal handling.
bool CChat::eventFilter(QObject* watched, QEvent* e) {
    if (e->type() == QEvent::FocusIn || e->type() == QEvent::MouseButtonPress) {
        if (watched == entry_ && e->type() == QEvent::FocusIn)
            ui_Chat_LastFocus = ui_kChatFocusEntry;
        else if (watched == scrollback_ || watched == scrollback_->viewport())
            ui_Chat_LastFocus = ui_kChatFocusScrollback;
    }
    return QMainWindow::eventFilter(watched, e);
}

// The first pane gets two thirds of the window's width and the second is given a quarter and the
// stretch style: a width of 300 gives 200 and 75.
void CChat::Layout() {
    const int w = width();
    status_->SetPaneInfo(0, 0, 0, static_cast<int>(w / 1.5));
    status_->SetPaneInfo(1, 0, ui_SBPS_STRETCH, w / 4);
}

void CChat::ShowCounts() { status_->SetPaneText(1, QString::asprintf("%d lines, %d chars", lines_, chars_)); }

// Runs on every change of the entry, pasted text included. Emptying the entry below changes it
// again, and sending_ makes that nested call return at once.
void CChat::OnEntryChange() {
    if (sending_) return;
    QString text = entry_->toPlainText();
    bool complete = text.contains('\n');
    if (text.size() >= kEntryBuffer - 1) {
        // A full buffer counts as a completed line.
        text.truncate(kEntryBuffer - 2);
        complete = true;
    }
    if (complete) {
        // Enter ends the line and is not sent; a line break pasted inside the text would start a
        // line of its own at the receivers, so it goes as a blank.
        if (text.endsWith('\n')) text.chop(1);
        // A line break anywhere completes the line, not just one at the end. Enter pressed between
        // "a" and "b" sends "a b", and Enter in an empty entry sends an empty line.
        const QByteArray line = ui_Text_Encode(ui_Text_OneLine(text), kLineLimit);
        // Echoed first, so that a line the session cannot send is followed by its notice.
        QString name = ui_Text_Decode(av_Pref_nickname_Get().c_str());
        if (cP* target = av_Session_PrivateTarget()) name += " -> " + PeerName(target->cP_Name);
        // This takes the QString form of AppendLine, because "name -> target" can be longer than
        // the name field to which the other form cuts its text. Colour 0 marks the line as our
        // own.
        AppendLine(name, line.constData(), 0, 0);
        // The session is told the count as Enter leaves it (with its CR LF) and sends two fewer.
        av_Session_SendChat(line.constData(), static_cast<uint16_t>(line.size() + 2));
        av_Session_SendChat(nullptr, 0);
        sending_ = true;
        entry_->clear();
        entry_->moveCursor(QTextCursor::Start);
        sending_ = false;
    }
    UpdateStatus();
}

void CChat::AppendLine(const char* name, const char* text, int privateMode, uint32_t colour) {
    AppendLine(PeerName(name), text, privateMode, colour);
}

// Adds one text block per chat line: optional date and time, the name in bold, then the body. The
// counts cover the body alone, so "hello" adds 5 characters whatever stamps stand before it.
void CChat::AppendLine(const QString& name, const char* text, int privateMode, uint32_t colour) {
    currentLine_ = NowMs();
    // The sound marks a line that ends a silence: with 5 minutes set, at least 300000 ms must have
    // passed since the last one. Our own lines restart the wait too, and 0 minutes makes every
    // line sound.
    if (notify_ && currentLine_ - previousLine_ >= static_cast<int64_t>(notifyMinutes_) * 60000)
        av_UI_Sound_Play(kChatSound);
    previousLine_ = currentLine_;
    const QString body = PlainLine(text);
    chars_ += static_cast<int>(body.size());
    lines_ += 1;

    QTextCursor c(scrollback_->document());
    c.movePosition(QTextCursor::End);
    // An empty document already has one block, and the first line uses it; a new block there would
    // leave a blank line at the top.
    if (!scrollback_->document()->isEmpty()) c.insertBlock();
    QString head;
    const QDateTime now = clock_();
    // Date and time come from one reading of the clock, so they cannot straddle midnight. 7 March
    // 2024 at 09:05:03 gives "3/7/24 09:05:03 ".
    if (dateFlag_)
        head += QString::asprintf("%d/%d/%d ", now.date().month(), now.date().day(), now.date().year() % 100);
    if (timeFlag_)
        head += QString::asprintf("%02d:%02d:%02d ", now.time().hour(), now.time().minute(), now.time().second());
    head += ui_Text_OneLine(name);
    QTextCharFormat headFormat;
    headFormat.setFontWeight(QFont::Bold);
    const bool coloured = colour != 0;
    // Mode 1 colours the name, 2 the body and 3 both. A colour of 0 means none was given, so the
    // text keeps its normal colour.
    if (coloured && (highlight_ == 1 || highlight_ == 3)) headFormat.setForeground(FromColorRef(colour));
    c.insertText(head, headFormat);
    QTextCharFormat rest;
    // A private line reads "Ann(Private): hi" with an italic body, a notice has a bold italic
    // body, and other lines are plain after the name.
    if (privateMode == 1) {
        c.insertText("(Private)", headFormat);
        rest.setFontItalic(true);
    } else if (privateMode == -1) {
        rest.setFontWeight(QFont::Bold);
        rest.setFontItalic(true);
    }
    if (coloured && (highlight_ == 2 || highlight_ == 3)) rest.setForeground(FromColorRef(colour));
    c.insertText(": " + body, rest);
    c.setCharFormat(QTextCharFormat());
    // Each new line brings the view back to the bottom, even if the user had scrolled up.
    scrollback_->verticalScrollBar()->setValue(scrollback_->verticalScrollBar()->maximum());
    ShowCounts();
}

QFont CChat::ChatFont() const { return scrollback_->font(); }

// Lines already shown change as well, because their formats set only weight, slant and colour and
// take the font from the control.
void CChat::SetChatFont(const QFont& font, int pointSize) {
    fontSize_ = pointSize;
    scrollback_->setFont(font);
}

// Stores the text only; it appears at the next UpdateStatus. A null text counts as empty.
void CChat::SetRemoteStatus(const char* text) { remoteStatus_ = QString("   ") + QString::fromLatin1(text ? text : ""); }

void CChat::UpdateStatus() {
    // In any other chat state the first pane keeps what it shows.
    if (av_Session_ChatState() != 0) return;
    QString text = remoteStatus_;
    if (cP* target = av_Session_PrivateTarget()) {
        text += QString(", private to ") + PeerName(target->cP_Name);
        status_->SetPaneBkColors(0, QColor(0, 0, 255), ui_BtnFace);
        status_->SetPaneTextColors(0, Qt::white, Qt::white);
    } else {
        text += ", public ";
        status_->SetPaneBkColors(0, ui_BtnFace, ui_BtnFace);
        status_->SetPaneTextColors(0, Qt::black, Qt::black);
    }
    status_->SetPaneText(0, text);
    status_->update();
}

void CChat::OnClear() {
    scrollback_->clear();
    chars_ = lines_ = 0;
    status_->SetPaneText(1, "0 lines, 0 chars");
}

void CChat::OnPublic() {
    // The target goes first because UpdateStatus asks the session for it to choose between the
    // private and public display.
    av_Session_ClearPrivateTarget();
    UpdateStatus();
    // The focus goes back where it last was among the chat's controls; after the local window it
    // stays where it is.
    if (ui_Chat_LastFocus == ui_kChatFocusEntry && shown_)
        entry_->setFocus();
    else if (ui_Chat_LastFocus == ui_kChatFocusScrollback)
        scrollback_->setFocus();
    av_UI_Room_ApplyStreams();
    av_UI_CP_RefreshAll();
}

void CChat::OnFileSaveAs() {
    // Forgetting the choice makes OnFileSave ask for a file name again.
    fileChosen_ = false;
    OnFileSave();
}

void CChat::OnFileSave() {
    if (!fileChosen_) {
        const plat_FileDialogRequest request{plat_FileDialogKind::SaveAs, "txt", "Tessaly.txt", "chat file (*.txt)|*.txt||"};
        const std::string chosen = plat_Prompt_ChooseFile(request);
        if (!chosen.empty()) transcript_ = QString::fromStdString(chosen);
    }
    // Only the path the user chose is written; nothing from a peer names a file.
    QFile f(transcript_);
    if (transcript_.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        plat_Prompt_Message("Unable to create file", plat_PromptIcon::Exclamation);
        return;
    }
    // Each block is one chat line, so the file gets one line of UTF-8 text for each, without fonts
    // or colours. The whole scrollback is written anew at every save.
    for (QTextBlock b = scrollback_->document()->begin(); b.isValid(); b = b.next())
        f.write(b.text().toUtf8() + "\n");
    f.close();
    // Reached only if the file could be opened, so later saves reuse the path, while a failed one
    // asks again.
    fileChosen_ = true;
}

void CChat::StoreRect() {
    // Without this check, the position set in the constructor could overwrite the stored one
    // before the window is first shown.
    if (!hasBeenShown_) return;
    const QRect r = frameGeometry();
    av_Pref_ChatWinOriginLeft_Set(r.left());
    av_Pref_ChatWinOriginTop_Set(r.top());
    // QRect's right edge is the last pixel inside, and the stored edge is one past it: left 400
    // and width 200 give 599, stored as 600.
    av_Pref_ChatWinOriginRight_Set(r.right() + 1);
    av_Pref_ChatWinOriginBottom_Set(r.bottom() + 1);
}

void CChat::resizeEvent(QResizeEvent* e) {
    QMainWindow::resizeEvent(e);
    StoreRect();
    Layout();
}

void CChat::moveEvent(QMoveEvent* e) {
    QMainWindow::moveEvent(e);
    StoreRect();
}

void CChat::showEvent(QShowEvent* e) {
    QMainWindow::showEvent(e);
    shown_ = true;
    av_UI_Chat_Attach();
    hasBeenShown_ = true;
    const QRect before = frameGeometry();
    if (QScreen* s = QGuiApplication::primaryScreen()) {
        const QSize screen = s->size();
        // At least 40 pixels must remain between the window's top left corner and the screen's
        // right and bottom edges. On a 1920 by 1080 screen, a left of 1881 or a top of 1041 sends
        // the window to the corner, shrunk if it is larger than the screen.
        if (before.left() > screen.width() - 40 || before.top() > screen.height() - 40) {
            if (before.width() > screen.width() || before.height() > screen.height())
                setGeometry(0, 0, screen.width() - 1, screen.height() - 1);
            else
                move(0, 0);
        }
    }
    av_Pref_ChatWinOriginLeft_Set(before.left());
    av_Pref_ChatWinOriginTop_Set(before.top());
    av_Pref_ChatWinOriginRight_Set(before.right() + 1);
    av_Pref_ChatWinOriginBottom_Set(before.bottom() + 1);
}

void CChat::hideEvent(QHideEvent* e) {
    QMainWindow::hideEvent(e);
    shown_ = false;
    av_UI_Chat_Detach();
    // Moves and resizes made while the window is hidden are not stored.
    hasBeenShown_ = false;
}

void CChat::closeEvent(QCloseEvent* e) {
    // Closing only hides: the main frame's toggle keeps its menu check in step. Once the program
    // is closing, the window lets the application end.
    if (av_App_Closing) {
        e->accept();
        return;
    }
    // Refusing the event keeps the window object alive, with its scrollback and counts.
    e->ignore();
    if (ui_Windows.mainFrame)
        ui_Windows.mainFrame->ToggleChatWindow();
    else
        hide();
    hasBeenShown_ = false;
}

// ---- Bridge ----

QWidget* ui_ChatWnd_Create(QWidget* owner) { return new CChat(owner); }

void av_UI_ChatWnd_AppendLine(const char* name, const char* text, int isPrivate, uint32_t colour) {
    if (Chat()) Chat()->AppendLine(name, text, isPrivate, colour);
}

void av_UI_ChatWnd_SetRemoteStatus(const char* text) {
    if (Chat()) Chat()->SetRemoteStatus(text);
}

void av_UI_ChatWnd_RefreshStatus() {
    if (Chat()) Chat()->UpdateStatus();
}
