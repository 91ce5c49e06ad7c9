/*
 * Answers commands on a local socket by driving the widgets as a user would and reporting what
 * they show. Serve splits the input into lines, Run carries each one out through synthesized Qt
 * events or direct widget calls, and Show reads its report from the live windows and the
 * participant list when asked. Everything runs from socket signals in the thread that started the
 * server, so an answer is written after the handlers of the sent events have returned. The state
 * kept between commands is g_server, set by Start and cleared by Stop.
 */
#include "ui/test_control.h"

#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <cstdlib>

#include "calls/connection.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "platform/prompts.h"
#include "ui/app.h"
#include "ui/chat_window.h"
#include "ui/controls.h"
#include "ui/directory_window.h"
#include "ui/guest_list.h"
#include "ui/main_frame.h"
#include "ui/net_stats.h"
#include "ui/status_bar.h"
#include "ui/video_window_base.h"
#include "ui/windows.h"

namespace {

// Doubles as the guard in Start: once it is set, a further Start returns at once until Stop clears
// it. That holds after a failed listen too.
QLocalServer* g_server = nullptr;

// A key as the keyboard would deliver it: to the widget with the focus, else to the active window.
void SendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QObject* target = QApplication::focusWidget();
    // windowHandle() is null for a window that has no native window yet, so each fallback tests
    // the target again. With no target at all the key is dropped and the caller is not told.
    if (!target && QApplication::activeWindow()) target = QApplication::activeWindow()->windowHandle();
    if (!target && ui_Windows.mainFrame) target = ui_Windows.mainFrame->windowHandle();
    if (!target) return;
    QKeyEvent e(type, key, modifiers, text);
    QCoreApplication::sendEvent(target, &e);
}

// The left mouse button at a point of the widget, as the mouse delivers it.
void Mouse(QWidget* w, QEvent::Type type, const QPoint& at) {
    // Qt defines the held buttons as the state after the event, so a release carries none while a
    // press or double-click carries the left one.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), QPointF(w->mapToGlobal(at)), Qt::LeftButton, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

// A double-click goes out as press, release, double-click, release, the order in which Qt delivers
// one, so the widget sees a complete single click first.
void Click(QWidget* w, const QPoint& at, bool twice) {
    Mouse(w, QEvent::MouseButtonPress, at);
    Mouse(w, QEvent::MouseButtonRelease, at);
    if (!twice) return;
    Mouse(w, QEvent::MouseButtonDblClick, at);
    Mouse(w, QEvent::MouseButtonRelease, at);
}

// The shown window titled 'title' ("WINDOW/NAME": its guest list row that shows NAME), or none.
QWidget* Shown(const QString& path) {
    // Only the first slash splits: "Guest List/A/B" gives the title "Guest List" and the part
    // "A/B".
    const QString title = path.section('/', 0, 0), part = path.section('/', 1);
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible() || w->windowTitle() != title) continue;
        if (part.isEmpty()) return w;
        for (CPLVideo* row : ui_ChildrenOf<CPLVideo>(w))
            if (row->isVisible() && row->NameText() == part) return row;
    }
    return nullptr;
}

// Left, top, width and height: a 160 by 120 rectangle at 4, 5 reads "4 5 160 120".
QString Rect(const QRect& r) { return QString("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()); }

// Empty while the directory window does not exist, so Show can append it without a test. A window
// that exists but is hidden is still reported.
QString ShowDirectory() {
    auto* d = static_cast<CUserDir*>(ui_Windows.directory);
    if (!d) return {};
    QString out = "directory mode " + d->ModeCombo()->currentText() + "\n";
    const CDirListCtrl* list = d->List();
    for (int i = 0; i < list->RowCount(); i++) out += "directory row " + list->Peek(i).label + "\n";
    if (list->Selected() >= 0) out += "directory selected " + list->Peek(list->Selected()).label + "\n";
    out += "directory access " + d->AccessLabel()->text() + "\n";
    out += "directory status " + d->StatusBar()->GetPaneText(0) + "\n";
    return out;
}

// Walks the participants, not the rows, so the lines follow the participant list; those without a
// visible row are left out.
QString ShowGuests() {
    CPLFrameWnd* f = ui_GuestList();
    if (!f) return {};
    QString out = "guestlist " + f->CountText() + " " + f->TitleText() + "\n";
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        const CPLVideo* row = ui_GuestRow(p);
        if (!row || !row->isVisible()) continue;
        // The thumbnail's rectangle is relative to its row. Mapping the corner and keeping the
        // size makes it relative to the guest list window.
        const QRect thumb = row->PartRect(CPLVideo::kThumbnail);
        out += QString("guest %1 %2 %3\n")
                   .arg(row->NameText())
                   .arg(row->LevelShown())
                   .arg(Rect(QRect(row->mapTo(f, thumb.topLeft()), thumb.size())));
    }
    return out;
}

// Sections whose window is absent add no lines, so a reader has to go by the first word of a line
// and not by its position.
QString Show() {
    QString out;
    if (ui_Windows.mainFrame && ui_Windows.mainFrame->StatusBar())
        out += "clock " + ui_Windows.mainFrame->StatusBar()->GetPaneText(1) + "\n";
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        // "none" stands for a participant without a connection, who is also reported as not
        // connected.
        char ip[32] = "none";
        if (p->cP_CC) plat_Net_AddressToDotted(p->cP_CC->CC_PeerAddr, ip, sizeof ip);
        const bool connected = p->cP_CC && p->cP_CC->CC_State == av_CC_kConnected;
        // The three texts are filled in by one arg call, so a "%1" inside a status text stays as
        // it is.
        out += QString("participant %1 %2 %3\n")
                   .arg(ip, connected ? "connected" : "not-connected", QString::fromUtf8(p->cP_StatusText));
    }
    if (auto* chat = static_cast<CChat*>(ui_Windows.chat))
        for (const QString& line : chat->Scrollback()->toPlainText().split('\n', Qt::SkipEmptyParts))
            out += "chat " + line + "\n";
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w != ui_Windows.mainFrame) out += "window " + w->windowTitle() + "\n";
    if (auto* stats = dynamic_cast<CNetStatsDlg*>(ui_Windows.netStats))
        for (const QString& line : stats->Table()->toPlainText().split('\n', Qt::SkipEmptyParts))
            out += "netstats " + line + "\n";
    // Unlike the "window" lines above, the "place" lines include the main frame.
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (!w->isVisible()) continue;
        out += "place " + Rect(w->frameGeometry()) + " " + w->windowTitle() + "\n";
        if (auto* video = dynamic_cast<CKelmarVideo*>(w); video && (video->PanelsInForce() & ui_kPanelPicture))
            out += "picture " +
                   Rect(video->PanelRect(ui_kPanelPicture).translated(CKelmarVideo::kFrame, CKelmarVideo::kFrame)) +
                   " " + w->windowTitle() + "\n";
    }
    if (CMainFrame* frame = ui_Windows.mainFrame)
        if (const QWidget* area = frame->WorkspaceArea())
            out += "workspace " + Rect(QRect(area->mapToGlobal(QPoint(0, 0)), area->size())) + "\n";
    out += ShowDirectory() + ShowGuests();
    if (auto* local = static_cast<CKelmarVideo*>(ui_Windows.localVideo))
        out += "record " + local->RecordStat(0) + " " + local->RecordStat(1) + "\n";
    return out;
}

// Returns the answer without the closing "end", which Serve adds. The prefixes include their blank
// and Serve trims the line, so a bare "chat" matches nothing and ends as an unknown command.
QString Run(const QString& line) {
    if (line.startsWith("chat ")) {
        auto* chat = static_cast<CChat*>(ui_Windows.chat);
        if (!chat) return "error no chat window\n";
        chat->Entry()->setFocus();
        // The text is inserted at the cursor and joins whatever the entry already holds; only
        // Return is sent as a key.
        chat->Entry()->insertPlainText(line.mid(5));
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, "\r");
        QCoreApplication::sendEvent(chat->Entry(), &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, "\r");
        QCoreApplication::sendEvent(chat->Entry(), &release);
        return "ok\n";
    }
    if (line == "key ctrl down" || line == "key ctrl up") {
        const bool down = line.endsWith("down");
        SendKey(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_Control,
                down ? Qt::ControlModifier : Qt::NoModifier);
        return "ok\n";
    }
    if (line.startsWith("type ")) {
        // Each character as the keyboard gives it to the local window (Shift for capitals).
        if (!ui_Windows.localVideo) return "error no local window\n";
        for (QChar c : line.mid(5)) {
            // The key code is 0, so the receiver can tell the character by the event's text alone.
            // No release follows.
            QKeyEvent press(QEvent::KeyPress, 0, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(ui_Windows.localVideo, &press);
        }
        return "ok\n";
    }
    if (line.startsWith("command ")) {
        if (!ui_Windows.mainFrame) return "error no main frame\n";
        // toInt gives 0 for an argument that is not a number, and that 0 is passed on as the
        // command.
        ui_Windows.mainFrame->OnCommand(line.mid(8).toInt());
        return "ok\n";
    }
    if (line.startsWith("click ")) {
        // The id is the last word and the path everything before it, so titles may hold blanks:
        // "click Guest List/Ann 7" gives "Guest List/Ann" and 7.
        const QString path = line.mid(6).section(' ', 0, -2);
        const int id = line.section(' ', -1).toInt();
        QWidget* w = Shown(path);
        if (!w) return "error no window " + path + "\n";
        for (CMyButton* b : ui_ChildrenOf<CMyButton>(w)) {
            if (b->Id() != id) continue;
            // sendEvent goes straight to the widget, even a hidden one, so what a real mouse could
            // not click is refused here.
            if (!b->isVisible() || !b->isEnabled()) return "error button not shown\n";
            Click(b, b->rect().center(), false);
            return "ok\n";
        }
        return "error no button\n";
    }
    if (line.startsWith("row click ") || line.startsWith("row double ")) {
        auto* d = static_cast<CUserDir*>(ui_Windows.directory);
        if (!d || !d->isVisible()) return "error no directory window\n";
        const bool twice = line.startsWith("row double ");
        // 11 and 10 are the lengths of "row double " and "row click ".
        const QString label = line.mid(twice ? 11 : 10);
        CDirListCtrl* list = d->List();
        // A row counts only when its bottom edge lies above the list's lower end. Nothing is
        // scrolled, so a matching row further down gives "error no row".
        for (int i = 0; i < list->RowCount(); i++)
            if (list->Peek(i).label == label && list->RowRect(i).bottom() < list->height()) {
                Click(list, list->RowRect(i).center(), twice);
                return "ok\n";
            }
        return "error no row\n";
    }
    if (line.startsWith("mode ")) {
        auto* d = static_cast<CUserDir*>(ui_Windows.directory);
        if (!d || !d->isVisible()) return "error no directory window\n";
        QComboBox* combo = d->ModeCombo();
        const int item = combo->findText(line.mid(5));
        if (item < 0) return "error no such mode\n";
        combo->setCurrentIndex(item);
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // handlers of that signal need it sent by hand.
        emit combo->activated(item);
        return "ok\n";
    }
    if (line.startsWith("file ")) {
        // The program's own choosers are the user's to answer.
        if (plat_Prompt_FileHandler()) return "error the file choosers are shown\n";
        plat_Prompt_ScriptFile(line.mid(5).toStdString());
        return "ok\n";
    }
    if (line.startsWith("snapshot ")) {
        // The second word is WHEN and the rest, blanks included, is the title; without a title the
        // rest is empty.
        const QString when = line.section(' ', 1, 1);
        ui_SaveSnapshots(when.toLocal8Bit().constData(), line.section(' ', 2));
        return "ok\n";
    }
    if (line == "show") return Show();
    return "error unknown command\n";
}

// One readyRead may cover several lines, so all complete ones are run in order. A partial line
// stays buffered until its newline arrives.
void Serve(QLocalSocket* s) {
    while (s->canReadLine()) {
        const QString line = QString::fromUtf8(s->readLine()).trimmed();
        s->write((Run(line) + "end\n").toUtf8());
    }
}

}  // namespace

void ui_TestControl_Start() {
    const char* path = std::getenv("TESSALY_CONTROL");
    if (!path || !*path || g_server) return;
    g_server = new QLocalServer;
    // Has to come before listen, because Qt applies the access rights when it creates the socket.
    g_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left behind by a process that ended abruptly would make listen fail, so it is
    // removed first.
    QLocalServer::removeServer(path);
    if (!g_server->listen(path)) {
        plat_LogSink_Write("!test control: cannot listen");
        return;
    }
    QObject::connect(g_server, &QLocalServer::newConnection, [] {
        while (QLocalSocket* s = g_server->nextPendingConnection()) {
            // With the socket as context object, the connection ends when the socket is deleted.
            QObject::connect(s, &QLocalSocket::readyRead, s, [s] { Serve(s); });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

// The accepted sockets are children of the server, so deleting it closes and deletes them too.
// Without a server this does nothing.
void ui_TestControl_Stop() {
    delete g_server;
    g_server = nullptr;
}
