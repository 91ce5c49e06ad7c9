#include "ui/test_control.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

#include <cstdlib>

#include "calls/connection.h"
#include "calls/participants.h"
#include "platform/host.h"
#include "platform/log_sink.h"
#include "ui/chat_window.h"
#include "ui/main_frame.h"
#include "ui/net_stats.h"
#include "ui/windows.h"

namespace {

QLocalServer* g_server = nullptr;

// A key as the keyboard would deliver it: to the widget with the focus, else to the active window.
void SendKey(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QObject* target = QApplication::focusWidget();
    if (!target && QApplication::activeWindow()) target = QApplication::activeWindow()->windowHandle();
    if (!target && ui_Windows.mainFrame) target = ui_Windows.mainFrame->windowHandle();
    if (!target) return;
    QKeyEvent e(type, key, modifiers, text);
    QCoreApplication::sendEvent(target, &e);
}

QString Show() {
    QString out;
    if (ui_Windows.mainFrame && ui_Windows.mainFrame->StatusBar())
        out += "clock " + ui_Windows.mainFrame->StatusBar()->GetPaneText(1) + "\n";
    for (cP* p = av_CP_Head; p; p = p->cP_Next) {
        char ip[32] = "none";
        if (p->cP_CC) plat_Net_AddressToDotted(p->cP_CC->CC_PeerAddr, ip, sizeof ip);
        const bool connected = p->cP_CC && p->cP_CC->CC_State == av_CC_kConnected;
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
    return out;
}

QString Run(const QString& line) {
    if (line.startsWith("chat ")) {
        auto* chat = static_cast<CChat*>(ui_Windows.chat);
        if (!chat) return "error no chat window\n";
        chat->Entry()->setFocus();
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
            QKeyEvent press(QEvent::KeyPress, 0, c.isUpper() ? Qt::ShiftModifier : Qt::NoModifier, QString(c));
            QCoreApplication::sendEvent(ui_Windows.localVideo, &press);
        }
        return "ok\n";
    }
    if (line.startsWith("command ")) {
        if (!ui_Windows.mainFrame) return "error no main frame\n";
        ui_Windows.mainFrame->OnCommand(line.mid(8).toInt());
        return "ok\n";
    }
    if (line == "show") return Show();
    return "error unknown command\n";
}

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
    g_server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(path);
    if (!g_server->listen(path)) {
        plat_LogSink_Write("!test control: cannot listen");
        return;
    }
    QObject::connect(g_server, &QLocalServer::newConnection, [] {
        while (QLocalSocket* s = g_server->nextPendingConnection()) {
            QObject::connect(s, &QLocalSocket::readyRead, s, [s] { Serve(s); });
            QObject::connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        }
    });
}

void ui_TestControl_Stop() {
    delete g_server;
    g_server = nullptr;
}
