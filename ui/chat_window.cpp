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
#include "calls/settings.h"
#include "ui/status_bar.h"
#include "ui/windows.h"

namespace {

constexpr int kEntryBuffer = 4096;
constexpr int kLineLimit = 253;  // what one chat message carries
constexpr int kChatSound = 7;

int64_t NowMs() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

CChat* Chat() { return static_cast<CChat*>(ui_Windows.chat); }

QColor FromColorRef(uint32_t c) { return QColor(c & 255, (c >> 8) & 255, (c >> 16) & 255); }

// A received line stays one line from its sender: control characters (CR, LF, tabs) become blanks.
QString PlainLine(const char* text) {
    QString s = QString::fromLatin1(text ? text : "");
    for (QChar& ch : s)
        if (ch.unicode() < 0x20 || ch.unicode() == 0x7F) ch = QLatin1Char(' ');
    return s;
}

}  // namespace

CChat::CChat(QWidget* owner) : QMainWindow(owner, Qt::Window) {
    setWindowTitle("Chat");
    setMinimumSize(200, 150);
    int value = 0;
    av_Pref_ChatDisplayNotify_Get(&value);
    notify_ = value > 0 ? value : 0;
    av_Pref_ChatDisplayNotifyTime_Get(&value);
    notifyMinutes_ = value;
    QFont font("MS Sans Serif", 10);
    if (av_Pref_ChatDisplayName_Get() != -1) {
        fontSize_ = av_Pref_ChatFontSize_Get() > 0 ? av_Pref_ChatFontSize_Get() : 10;
        font = QFont(QString::fromStdString(av_Pref_ChatFontName_Get()), fontSize_);
        nameOption_ = av_Pref_ChatDisplayName_Get();
        dateFlag_ = av_Pref_ChatDisplayDate_Get() > 0;
        timeFlag_ = av_Pref_ChatDisplayTime_Get() > 0;
    }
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
    connect(edit, &QMenu::aboutToShow, this, [this, copy, all] {
        copy->setEnabled(chars_ != 0);
        all->setEnabled(chars_ != 0);
    });
    QMenu* settings = menuBar()->addMenu("&Settings");
    settings->addAction("&Public", this, &CChat::OnPublic);
    settings->addAction("&Preferences", this, [this] { ui_Preferences_Run(this); });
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

    status_ = new CMultiPaneStatusBar(this);
    const int ids[2] = {0, 0};
    status_->Create(this, ids, 2, 0x100004);
    status_->SetPaneStyle(0, 0x100004);
    status_->SetPaneStyle(1, 0x100004);
    status_->SetPaneInfo(1, 0, ui_SBPS_STRETCH, 0);
    Layout();
    status_->SetPaneText(0, "Ready, public");
    status_->SetPaneText(1, "0 lines, 0 chars");
    setStatusBar(nullptr);
    layout->addWidget(status_);
    resize(400, 250);
}

void CChat::Layout() {
    const int w = width();
    status_->SetPaneInfo(0, 0, 0, static_cast<int>(w / 1.5));
    status_->SetPaneInfo(1, 0, ui_SBPS_STRETCH, w / 4);
}

void CChat::ShowCounts() { status_->SetPaneText(1, QString::asprintf("%d lines, %d chars", lines_, chars_)); }

void CChat::OnEntryChange() {
    if (sending_) return;
    QByteArray text = entry_->toPlainText().toLatin1();
    if (text.size() >= kEntryBuffer - 1) {
        // A full buffer counts as a completed line.
        text.truncate(kEntryBuffer - 1);
        text[kEntryBuffer - 2] = '\n';
    }
    if (text.contains('\n')) {
        // Enter ends the line; the line break itself is not sent.
        if (text.endsWith('\n')) text.chop(1);
        if (text.size() > kLineLimit) text.truncate(kLineLimit);
        // The session is told the count as Enter leaves it (with its CR LF) and sends two fewer.
        av_Session_SendChat(text.constData(), static_cast<uint16_t>(text.size() + 2));
        av_Session_SendChat(nullptr, 0);
        std::string name = av_Pref_nickname_Get();
        if (cP* target = av_Session_PrivateTarget()) name += std::string(" -> ") + target->cP_Name;
        AppendLine(name.c_str(), text.constData(), 0, 0);
        sending_ = true;
        entry_->clear();
        entry_->moveCursor(QTextCursor::Start);
        sending_ = false;
    }
    UpdateStatus();
}

void CChat::AppendLine(const char* name, const char* text, int privateMode, uint32_t colour) {
    currentLine_ = NowMs();
    if (notify_ && currentLine_ - previousLine_ >= static_cast<int64_t>(notifyMinutes_) * 60000)
        av_UI_Sound_Play(kChatSound);
    previousLine_ = currentLine_;
    const QString body = PlainLine(text);
    chars_ += static_cast<int>(body.size());
    lines_ += 1;

    QTextCursor c(scrollback_->document());
    c.movePosition(QTextCursor::End);
    if (!scrollback_->document()->isEmpty()) c.insertBlock();
    QString head;
    const QDateTime now = QDateTime::currentDateTime();
    if (dateFlag_)
        head += QString::asprintf("%d/%d/%d ", now.date().month(), now.date().day(), now.date().year() % 100);
    if (timeFlag_)
        head += QString::asprintf("%02d:%02d:%02d ", now.time().hour(), now.time().minute(), now.time().second());
    head += PlainLine(name);
    QTextCharFormat headFormat;
    headFormat.setFontWeight(QFont::Bold);
    const bool coloured = colour != 0;
    if (coloured && (highlight_ == 1 || highlight_ == 3)) headFormat.setForeground(FromColorRef(colour));
    c.insertText(head, headFormat);
    QTextCharFormat rest;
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
    scrollback_->verticalScrollBar()->setValue(scrollback_->verticalScrollBar()->maximum());
    ShowCounts();
}

void CChat::SetRemoteStatus(const char* text) { remoteStatus_ = QString("   ") + QString::fromLatin1(text ? text : ""); }

void CChat::UpdateStatus() {
    if (av_Session_ChatState() != 0) return;
    QString text = remoteStatus_;
    if (cP* target = av_Session_PrivateTarget()) {
        text += QString(", private to ") + QString::fromLatin1(target->cP_Name);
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
    av_Session_ClearPrivateTarget();
    UpdateStatus();
    if (shown_) entry_->setFocus();
    av_UI_Room_ApplyStreams();
    av_UI_CP_RefreshAll();
}

void CChat::OnFileSaveAs() {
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
    for (QTextBlock b = scrollback_->document()->begin(); b.isValid(); b = b.next())
        f.write(b.text().toLatin1() + "\n");
    f.close();
    fileChosen_ = true;
}

void CChat::StoreRect() {
    if (!hasBeenShown_) return;
    const QRect r = frameGeometry();
    av_Pref_ChatWinOriginLeft_Set(r.left());
    av_Pref_ChatWinOriginTop_Set(r.top());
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
    hasBeenShown_ = false;
}

void CChat::closeEvent(QCloseEvent* e) {
    // Closing only hides: the main frame's toggle keeps its menu check in step. Once the program
    // is closing, the window lets the application end.
    if (av_App_Closing) {
        e->accept();
        return;
    }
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
