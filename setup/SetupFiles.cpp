/*
 * Performs the installer's file writes and deletions through POSIX calls. TSetupFiles creates
 * folders, and it writes or copies files into a temporary sibling that is then renamed over the
 * target. It adds each folder it creates and each file it writes to the TManifest it holds by
 * reference. ToText and FromText carry that manifest between installer and uninstaller as
 * tab-separated lines. Before anything is written, lstat-based checks refuse symlinks on the
 * target path below the safe base, and retries pause through the injected wait step.
 */
#include "setup/SetupFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace vela::setup {
namespace {

// Turns an errno value into the system's message, decoded from the local 8-bit encoding, for the
// texts the user sees.
QString SystemText(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Converts a path to the byte form the POSIX calls take, using QFile's file-name encoding.
QByteArray Native(const QString& path) {
    return QFile::encodeName(path);
}

// The appended '/' makes "/home/u2" not below "/home/u", and a path equal to such a base is not
// below it either; with base "/" every absolute path, "/" included, counts as below, which is why
// CheckNoSymlink also stops at "/".
bool IsBelow(const QString& path, const QString& base) {
    return path.startsWith(base.endsWith(QLatin1Char('/')) ? base : base + QLatin1Char('/'));
}

// Writes into a fresh file beside the target and renames it over; errno on failure, 0 on success.
int WriteAtomically(const QString& path, const QByteArray& bytes, int mode) {
    const QByteArray target = Native(path);
    // The temporary file sits in the target's own folder so the rename stays on one file system;
    // mkstemp rewrites the XXXXXX in place, hence the mutable copy.
    QByteArray temporary = target + ".vela-setup-XXXXXX";
    // mkstemp creates the file exclusively, so an existing file or link with that name is never
    // opened.
    const int fd = ::mkstemp(temporary.data());
    if (fd < 0) return errno;
    qsizetype written = 0;
    // write may store fewer bytes than asked, so the loop continues from the count written; an
    // EINTR retries the same chunk.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.constData());
            return error;
        }
        written += n;
    }
    // The requested mode replaces mkstemp's owner-only one, and fsync puts the bytes on disk
    // before the rename exposes them; errno belongs to whichever of the two calls failed.
    int error = ::fchmod(fd, mode_t(mode)) != 0 || ::fsync(fd) != 0 ? errno : 0;
    // A close failure counts only when nothing failed before, so the first error is the one
    // returned.
    if (::close(fd) != 0 && !error) error = errno;
    // rename replaces whatever entry the target name holds, a symlink included, instead of writing
    // through it.
    if (!error && ::rename(temporary.constData(), target.constData()) != 0) error = errno;
    // On any failure the temporary file is removed; after a successful rename its name no longer
    // exists.
    if (error) ::unlink(temporary.constData());
    return error;
}

}  // namespace

// Blocks the calling thread for ms milliseconds; the default pause between retries.
void SleepStep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool PathExists(const QString& path) {
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0;
}

// lstat reports the link itself, where stat would report its target.
bool IsSymlink(const QString& path) {
    struct stat st {};
    return ::lstat(Native(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A repeated path is ignored, so its first insertion fixes its place in the order; the check is a
// linear search.
void TManifest::AddFile(const QString& path) {
    if (!FFiles.contains(path)) FFiles.append(path);
}

void TManifest::AddFolder(const QString& path) {
    if (!FFolders.contains(path)) FFolders.append(path);
}

// Folders come first, each line a kind word, a tab and the UTF-8 path; EnsureFolder records
// parents before children, so folder lines run outermost first.
QByteArray TManifest::ToText() const {
    QByteArray text;
    for (const QString& f : FFolders)
        text += "folder\t" + f.toUtf8() + '\n';
    for (const QString& f : FFiles)
        text += "file\t" + f.toUtf8() + '\n';
    return text;
}

TManifest TManifest::FromText(const QByteArray& text) {
    TManifest m;
    // The piece after the final '\n' is empty, has no tab and is skipped, like any other line
    // without one.
    for (const QByteArray& line : text.split('\n')) {
        // Only the first tab separates, so a path containing tabs survives whole.
        const int tab = line.indexOf('\t');
        if (tab < 0) continue;
        const QString path = QString::fromUtf8(line.mid(tab + 1));
        if (!path.startsWith(QLatin1Char('/'))) continue;  // only absolute paths were ever written
        // A kind other than these two words is dropped; cleanPath merges spellings, e.g.
        // "/opt//x/" becomes "/opt/x" and is then deduplicated.
        if (line.left(tab) == "folder") m.AddFolder(QDir::cleanPath(path));
        if (line.left(tab) == "file") m.AddFile(QDir::cleanPath(path));
    }
    return m;
}

// Example with safe base "/home/u/": "/home/u/a/b" tests "/home/u/a/b" and "/home/u/a", then stops
// at "/home/u"; a component that doesn't exist is no link and passes.
void TSetupFiles::CheckNoSymlink(const QString& path) const {
    // Every existing component below the safe base must be what it looks like.
    for (QString walk = QDir::cleanPath(path); IsBelow(walk, FSafeBase) && walk != QLatin1String("/");
         walk = QFileInfo(walk).path()) {
        if (IsSymlink(walk))
            throw ESetupError(QStringLiteral("Не удалось создать каталог установки ") + path);
    }
}

void TSetupFiles::EnsureFolder(const QString& folder) {
    const QString clean = QDir::cleanPath(folder);
    // Checked before any mkdir, so no folder is created inside a linked one.
    CheckNoSymlink(clean);
    QStringList missing;
    // Collects every missing component up to the first existing ancestor; prepend puts the
    // outermost first so each mkdir finds its parent. Example: with /a existing, /a/b/c gives
    // [/a/b, /a/b/c].
    for (QString walk = clean; !PathExists(walk); walk = QFileInfo(walk).path())
        missing.prepend(walk);
    for (const QString& path : missing) {
        // EEXIST is tolerated for a folder that appeared since the check; the mode is further
        // reduced by the process umask.
        if (::mkdir(Native(path).constData(), mode_t(FFolderMode)) != 0 && errno != EEXIST)
            throw ESetupError(QStringLiteral("Не удалось создать каталог установки ") + folder);
        FManifest.AddFolder(path);
    }
    struct stat st {};
    // Catches a final path that already existed as a file or a link, which the loop above never
    // touched.
    if (::lstat(Native(clean).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ESetupError(QStringLiteral("Не удалось создать каталог установки ") + folder);
}

void TSetupFiles::ClosePrivateFolder(const QString& folder) {
    const QByteArray path = Native(QDir::cleanPath(folder));
    struct stat st {};
    // A missing path, a link, a file or another owner's folder is left alone; a failing chmod is
    // not reported.
    if (::lstat(path.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return;
    // Keeps only the owner bits: 0755 becomes 0700, and a folder already without group and other
    // bits is not touched.
    if ((st.st_mode & 077) != 0) ::chmod(path.constData(), st.st_mode & 0700);
}

void TSetupFiles::WriteFile(const QString& path, const QByteArray& bytes, int mode) {
    const QString clean = QDir::cleanPath(path);
    EnsureFolder(QFileInfo(clean).path());
    // A symlink at the target name is refused with the system's ELOOP text.
    if (IsSymlink(clean))
        throw ESetupError(
            QStringLiteral("Ошибка копирования файла \"%1\".\r\n%2").arg(clean, SystemText(ELOOP)));
    if (const int error = WriteAtomically(clean, bytes, mode))
        throw ESetupError(
            QStringLiteral("Ошибка копирования файла \"%1\".\r\n%2").arg(clean, SystemText(error)));
    // Recorded only after the rename succeeded.
    FManifest.AddFile(clean);
}

void TSetupFiles::CopyTo(const QString& source, const QString& target, int mode) {
    const QFileInfo from(source);
    // QFileInfo follows links, so a dangling source link counts as missing.
    if (!from.exists()) throw ESetupError(QStringLiteral("Файл не существует.\r\n%1").arg(source));
    if (from.isDir()) {
        CopyTree(source, target);
        return;
    }
    const QString clean = QDir::cleanPath(target);
    EnsureFolder(QFileInfo(clean).path());
    if (IsSymlink(clean))
        throw ESetupError(
            QStringLiteral("Ошибка копирования файла \"%1\".\r\n%2").arg(clean, SystemText(ELOOP)));
    // Without an explicit mode the source's owner-execute bit picks 0755, otherwise 0644.
    const int fileMode = mode >= 0 ? mode : int(from.permissions() & QFile::ExeOwner ? 0755 : 0644);
    int error = 0;
    // Each attempt reopens the source and rewrites the whole file; the pause follows every
    // failure, the last included, so a lasting failure waits 100 × 100 ms, about ten seconds,
    // before throwing.
    for (int attempt = 0; attempt < 100; ++attempt) {
        QFile in(source);
        if (!in.open(QIODevice::ReadOnly)) {
            // Any open failure is reported as EACCES, whatever its cause.
            error = EACCES;
        } else {
            error = WriteAtomically(clean, in.readAll(), fileMode);
            // A read error shows only in the file's error state after readAll; it is reported as
            // EIO and retried.
            if (!error && in.error() != QFile::NoError) error = EIO;
        }
        if (!error) break;
        FWait(100);
    }
    if (error)
        throw ESetupError(
            QStringLiteral("Ошибка копирования файла \"%1\".\r\n%2").arg(clean, SystemText(error)));
    FManifest.AddFile(clean);
}

void TSetupFiles::CopyTree(const QString& source, const QString& target) {
    // The target folder is created even when the source is empty.
    EnsureFolder(target);
    const QDir dir(source);
    for (const QFileInfo& entry : dir.entryInfoList(
             QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name)) {
        if (entry.isSymLink()) continue;  // a link in the source is not ours to reproduce
        const QString to = QDir(target).filePath(entry.fileName());
        if (entry.isDir())
            CopyTree(entry.absoluteFilePath(), to);
        else
            CopyTo(entry.absoluteFilePath(), to);
    }
}

// Independent of any manifest. The loop runs only while the path exists, so a path absent from the
// start returns at once without error.
void TSetupFiles::DeleteFile(const QString& path, const TWaitStep& wait) {
    const QByteArray native = Native(path);
    int error = 0;
    for (int attempt = 0; attempt < 30 && PathExists(path); ++attempt) {
        if (::unlink(native.constData()) == 0) return;
        error = errno;
        // The file vanished between the check and the unlink, which counts as done.
        if (error == ENOENT) return;
        wait(100);
    }
    // After 30 failed attempts the text of the last errno is thrown while the path still exists.
    if (PathExists(path) && error != ENOENT && error != ENOTDIR) throw ESetupError(SystemText(error));
}

}  // namespace vela::setup
