#include "platform/settings_profile.h"

#include "platform/log_sink.h"

#include <QSettings>
#include <QString>
#include <QVariant>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr const char* kOrganisation = "Kelmar";
constexpr const char* kApplication = "Tessaly";

std::string ConfigHome() {
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is ignored as the convention asks.
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') return xdg;
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') {
        const passwd* pw = getpwuid(getuid());
        home = pw ? pw->pw_dir : nullptr;
    }
    return std::string(home && home[0] == '/' ? home : "/tmp") + "/.config";
}

std::string FolderPath() { return ConfigHome() + "/" + kOrganisation; }

// Makes every missing folder of path, private to the owner.
bool MakeFolders(const std::string& path) {
    for (size_t pos = 1; pos <= path.size(); pos++) {
        if (pos < path.size() && path[pos] != '/') continue;
        std::string part = path.substr(0, pos);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Before the first write the file is made readable by its owner only; later writes replace it
// with a copy that keeps those permissions. A file left readable by others is closed up.
bool PrepareFile(const std::string& path) {
    if (!MakeFolders(FolderPath())) return false;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    if (errno != EEXIST) return false;
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), st.st_mode & 0700) != 0) return false;
    return true;
}

// Section and key become "section/key"; names that would reach into other groups are refused.
bool MakeKey(const char* section, const char* key, QString* out) {
    if (!section || !key || !*section || !*key) return false;
    if (std::strpbrk(section, "/\\") || std::strpbrk(key, "/\\")) return false;
    *out = QString::fromUtf8(section) + QLatin1Char('/') + QString::fromUtf8(key);
    return true;
}

// The open batch: its settings object holds the writes not yet in the file.
struct Batch {
    int depth = 0;
    bool fileMade = false;
    std::unique_ptr<QSettings> settings;
};
Batch g_batch;

// The stored value as a string, or false when it is missing or not a plain string (a list or a
// serialised object in the file).
bool ReadString(const char* section, const char* key, QString* out) {
    QString name;
    if (!MakeKey(section, key, &name)) return false;
    if (g_batch.settings) {
        const QVariant v = g_batch.settings->value(name);
        if (!v.isValid() || v.typeId() != QMetaType::QString) return false;
        *out = v.toString();
        return true;
    }
    QSettings settings(QString::fromStdString(plat_Profile_Path()), QSettings::IniFormat);
    QVariant v = settings.value(name);
    if (!v.isValid() || v.typeId() != QMetaType::QString) return false;
    *out = v.toString();
    return true;
}

bool Write(const char* section, const char* key, const QVariant* value) {
    QString name;
    if (!MakeKey(section, key, &name)) return false;
    if (g_batch.settings) {
        if (!g_batch.fileMade) return false;
        if (value)
            g_batch.settings->setValue(name, *value);
        else
            g_batch.settings->remove(name);
        return true;
    }
    const std::string path = plat_Profile_Path();
    if (!PrepareFile(path)) return false;
    QSettings settings(QString::fromStdString(path), QSettings::IniFormat);
    if (value)
        settings.setValue(name, *value);
    else
        settings.remove(name);
    settings.sync();
    return settings.status() == QSettings::NoError;
}

}  // namespace

std::string plat_Profile_Path() { return FolderPath() + "/" + kApplication + ".conf"; }

int32_t plat_Profile_GetInt(const char* section, const char* key, int32_t defaultValue) {
    QString text;
    if (!ReadString(section, key, &text)) return defaultValue;
    bool ok = false;
    const qlonglong v = text.trimmed().toLongLong(&ok, 10);
    // A number is a signed or an unsigned 32-bit value, as a registry number may hold either.
    if (!ok || v < INT32_MIN || v > static_cast<qlonglong>(UINT32_MAX)) return defaultValue;
    return static_cast<int32_t>(static_cast<uint32_t>(v));
}

std::string plat_Profile_GetText(const char* section, const char* key, const char* defaultText) {
    QString text;
    if (!ReadString(section, key, &text)) return defaultText ? defaultText : "";
    return text.toStdString();
}

bool plat_Profile_SetInt(const char* section, const char* key, int32_t value) {
    const QVariant v(QString::number(value));
    return Write(section, key, &v);
}

bool plat_Profile_SetText(const char* section, const char* key, const char* text) {
    const QVariant v(QString::fromUtf8(text ? text : ""));
    return Write(section, key, &v);
}

bool plat_Profile_Remove(const char* section, const char* key) { return Write(section, key, nullptr); }

plat_ProfileBatch::plat_ProfileBatch() {
    if (g_batch.depth++ > 0) return;
    const std::string path = plat_Profile_Path();
    g_batch.fileMade = PrepareFile(path);
    g_batch.settings = std::make_unique<QSettings>(QString::fromStdString(path), QSettings::IniFormat);
}

plat_ProfileBatch::~plat_ProfileBatch() {
    if (--g_batch.depth > 0) return;
    if (g_batch.fileMade) {
        g_batch.settings->sync();
        // The writes were answered as made: a file that could not take them is at least said.
        if (g_batch.settings->status() != QSettings::NoError)
            plat_LogSink_Write(("settings: could not write " + plat_Profile_Path()).c_str());
    }
    g_batch = Batch{};
}
