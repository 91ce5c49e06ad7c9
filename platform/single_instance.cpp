#include "platform/single_instance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/log_sink.h"
#include "platform/settings_profile.h"

namespace {

// A hand-over is a 4-byte little-endian length and that many bytes of text.
constexpr uint32_t kMaxText = 65536;
constexpr int kWaitMs = 2000;

struct InstanceState {
    QLocalServer* server = nullptr;
    plat_InstanceHandler handler = nullptr;
};
InstanceState g_instance;

// A folder only this user can enter: no one else can have put a socket in it or can replace one.
bool FolderIsOwn(const std::string& folder) {
    struct stat st {};
    return lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

void Refuse(const std::string& name, const char* why) {
    plat_LogSink_Write(("single instance: not handing over to " + name + ": " + why).c_str());
}

// The folder for the socket: the user's runtime folder, else one of our own that only we can enter.
// Either must pass the check a later copy makes before it connects.
std::string SocketFolder() {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    if (runtime && *runtime && FolderIsOwn(runtime)) return runtime;
    std::string folder = QDir::tempPath().toStdString() + "/tessaly-" + std::to_string(getuid());
    mkdir(folder.c_str(), 0700);
    if (!FolderIsOwn(folder)) {
        plat_LogSink_Write(("single instance: " + folder + " is not this user's own folder").c_str());
        return {};
    }
    return folder;
}

void ReadHandOver(QLocalSocket* socket) {
    // Take the whole message before acting on it; a sender that stops early is dropped.
    auto* buffer = new QByteArray;
    QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, buffer] {
        buffer->append(socket->readAll());
        if (buffer->size() < 4) return;
        const auto* b = reinterpret_cast<const uint8_t*>(buffer->constData());
        const uint32_t length = b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24;
        if (length > kMaxText) {
            socket->abort();
            return;
        }
        if (static_cast<uint32_t>(buffer->size()) < 4 + length) return;
        const QByteArray text = buffer->mid(4, static_cast<int>(length));
        buffer->clear();
        socket->write("k", 1);
        socket->flush();
        if (g_instance.handler) g_instance.handler(text.constData(), length);
        socket->disconnectFromServer();
    });
    QObject::connect(socket, &QLocalSocket::disconnected, socket, [socket, buffer] {
        delete buffer;
        socket->deleteLater();
    });
}

}  // namespace

std::string plat_Instance_Name() {
    const std::string folder = SocketFolder();
    if (folder.empty()) return {};
    // Copies with different settings profiles are different users of the program.
    const QByteArray key =
        QCryptographicHash::hash(QByteArray::fromStdString(plat_Profile_Path()), QCryptographicHash::Sha1).toHex().left(16);
    return folder + "/tessaly-" + key.toStdString();
}

bool plat_Instance_HandOver(const std::string& name, const char* text, uint32_t length) {
    if (name.empty() || length > kMaxText) return false;
    // The name comes from the settings and the folder may have been made anew by someone else
    // since the copy that wrote it ended: hand nothing to a listener that is not this user's.
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos || !FolderIsOwn(slash ? name.substr(0, slash) : "/")) {
        Refuse(name, "the folder is not this user's own");
        return false;
    }
    QLocalSocket socket;
    socket.connectToServer(QString::fromStdString(name));
    if (!socket.waitForConnected(kWaitMs)) return false;
    ucred peer{};
    socklen_t size = sizeof peer;
    if (getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != getuid()) {
        socket.abort();
        Refuse(name, "another user listens there");
        return false;
    }
    const uint8_t head[4] = {uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
    socket.write(reinterpret_cast<const char*>(head), 4);
    if (length) socket.write(text, length);
    socket.flush();
    // The answer byte says the other copy took it.
    while (socket.bytesAvailable() < 1)
        if (!socket.waitForReadyRead(kWaitMs)) return false;
    return true;
}

bool plat_Instance_Listen(const std::string& name, plat_InstanceHandler handler) {
    plat_Instance_Stop();
    if (name.empty()) return false;
    auto* server = new QLocalServer;
    server->setSocketOptions(QLocalServer::UserAccessOption);
    QLocalServer::removeServer(QString::fromStdString(name));
    if (!server->listen(QString::fromStdString(name))) {
        delete server;
        return false;
    }
    QObject::connect(server, &QLocalServer::newConnection, server, [server] {
        while (QLocalSocket* socket = server->nextPendingConnection()) ReadHandOver(socket);
    });
    g_instance.server = server;
    g_instance.handler = handler;
    return true;
}

void plat_Instance_Stop() {
    delete g_instance.server;  // closes and removes the socket
    g_instance = InstanceState{};
}
