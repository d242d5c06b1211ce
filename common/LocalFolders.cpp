// Local and machine-wide folders with the ownership checks that make a shared folder safe.
#include "common/LocalFolders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <cerrno>

namespace vela {

QString WithTrailingSlash(const QString& path) {
    if (path.isEmpty() || path.endsWith(QLatin1Char('/'))) return path;
    return path + QLatin1Char('/');
}

bool EnsurePrivateFolder(const QString& path) {
    if (path.isEmpty()) return false;
    // Each missing part is made 0700 itself: a parent made on the way would otherwise get the umask's
    // mode and leave what is below it open to listing.
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    QStringList missing;
    for (QString walk = clean; !QFileInfo::exists(walk) && !QFileInfo(walk).isSymLink();
         walk = QFileInfo(walk).path()) {
        missing.prepend(walk);
        if (walk == QFileInfo(walk).path()) break;
    }
    for (const QString& part : missing)
        if (::mkdir(QFile::encodeName(part).constData(), 0700) != 0 && errno != EEXIST) return false;
    return QFileInfo(clean).isDir();
}

bool MakePrivateFolder(const QString& path) {
    if (!EnsurePrivateFolder(path)) return false;
    const QByteArray p = QFile::encodeName(QDir::cleanPath(path));
    struct stat st {};
    if (::stat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
    return (st.st_mode & 077) == 0 || ::chmod(p.constData(), st.st_mode & 0700) == 0;
}

namespace {

// A folder of this user where nobody else may write: others may not, and the group only when it is
// the user's own group.
bool ClosedToOthers(const struct stat& st) {
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0 &&
           ((st.st_mode & S_IWGRP) == 0 || st.st_gid == ::getegid());
}

// Creates the folder 0700 when missing; true when it is a folder of this user (a symlink only when
// followLink) closed to others. A private one has a loosened mode tightened to 0700.
bool MakeOwnFolder(const QByteArray& path, bool followLink, bool isPrivate) {
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST) return false;
    struct stat st {};
    if ((followLink ? ::stat(path.constData(), &st) : ::lstat(path.constData(), &st)) != 0) return false;
    if (!ClosedToOthers(st)) return false;
    return !isPrivate || (st.st_mode & 077) == 0 || ::chmod(path.constData(), 0700) == 0;
}

}  // namespace

QString UserRuntimeFolder() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && MakeOwnFolder(runtime, true, true))
        return WithTrailingSlash(QFile::decodeName(runtime));
    // The home itself must be this user's and closed to others' writes; below it every part is
    // checked on its own, so nothing in the chain can be swapped for a link.
    const QByteArray home = QFile::encodeName(QDir::homePath());
    struct stat st {};
    if (home.isEmpty() || ::stat(home.constData(), &st) != 0 || !ClosedToOthers(st)) return {};
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    QByteArray path = home;
    const QByteArray parts[] = {".cache", "KoBrevik", "runtime-" + QByteArray(host).replace('/', '_')};
    for (const QByteArray& part : parts) {
        path += '/' + part;
        if (!MakeOwnFolder(path, false, part == parts[2])) return {};
    }
    return WithTrailingSlash(QFile::decodeName(path));
}

QString GetLocalAppDataFolder() {
    QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.local/share");
    EnsurePrivateFolder(base);
    return WithTrailingSlash(base);
}

bool SetFullAccess(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if ((st.st_mode & 07777) == 01777) return true;
    if (st.st_uid != ::geteuid()) return false;
    return ::chmod(p.constData(), 01777) == 0;
}

bool EnsureSharedFolder(const QString& path) {
    if (path.isEmpty()) return false;
    QString clean = path;
    while (clean.size() > 1 && clean.endsWith(QLatin1Char('/')))
        clean.chop(1);
    const QByteArray p = QFile::encodeName(clean);
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0) {
        if (errno != ENOENT) return false;
        const QString parent = QFileInfo(clean).absolutePath();
        if (!QDir(parent).exists() && !QDir().mkpath(parent)) return false;
        if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST) return false;
        if (::lstat(p.constData(), &st) != 0) return false;
    }
    if (S_ISLNK(st.st_mode) || !S_ISDIR(st.st_mode)) return false;
    if (st.st_uid == ::geteuid()) {
        SetFullAccess(clean);  // a failure here only means others may not write; we still may
        return true;
    }
    if (st.st_uid != 0) return false;  // another ordinary user could rename our files away
    // A folder of the administrator's: usable when we may write there and others cannot remove
    // what we put there.
    if ((st.st_mode & S_IWOTH) && !(st.st_mode & S_ISVTX)) return false;
    return ::access(p.constData(), W_OK | X_OK) == 0;
}

QString MachineDataFolder() {
    QString folder = qEnvironmentVariable("VELA_MACHINE_DIR");
    if (folder.isEmpty()) folder = QStringLiteral("/var/tmp/DuZezirevuz");
    if (!EnsureSharedFolder(folder)) return {};
    return WithTrailingSlash(folder);
}

}  // namespace vela
