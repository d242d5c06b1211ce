// VelaDataSupport: folder, version and installation of the data package.
#include "client/store/VelaDataSupport.h"

#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "client/store/PackageSignature.h"
#include "client/store/SafeUnzip.h"
#include "common/LocalFolders.h"

namespace vela::store {

namespace {

// Upper bound on an expanded path, so a variable holding a very long value cannot make the folder
// name grow without limit.
constexpr int kMaxPathChars = 2550;

// Replaces each $NAME or ${NAME} with the variable's value, and an unset variable becomes empty
// text. With HOME=/home/a, "${HOME}/lib" gives "/home/a/lib". Text between matches is copied as
// is, and the result is cut to kMaxPathChars.
QString ExpandEnvironment(const QString& path) {
    static const QRegularExpression reference(QStringLiteral("\\$\\{(\\w+)\\}|\\$(\\w+)"));
    QString out;
    qsizetype last = 0;
    auto it = reference.globalMatch(path);
    while (it.hasNext()) {
        const auto m = it.next();
        out += path.mid(last, m.capturedStart() - last);
        const QString name = m.captured(1).isEmpty() ? m.captured(2) : m.captured(1);
        out += qEnvironmentVariable(name.toLocal8Bit().constData());
        last = m.capturedEnd();
    }
    out += path.mid(last);
    return out.left(kMaxPathChars);
}

// With no folder set, the libraries are looked for beside the executable under their bare file
// names. Otherwise they are looked for under their subfolder of the package folder.
QString InFolderOrNextToProgram(const QString& inFolder, const QString& nextToProgram) {
    if (VelaDataSupport::Path().isEmpty())
        return QDir(QCoreApplication::applicationDirPath()).filePath(nextToProgram);
    return QDir(VelaDataSupport::Path()).filePath(inFolder);
}

// Moves every file unpacked in staging to the same place under folder, each in one rename (a file in
// use keeps its old copy until it is closed); the version file goes last, so a folder left between
// two versions reads as not installed and is installed again.
void MoveInto(const QString& staging, const QString& folder) {
    QStringList files;
    QDirIterator it(staging, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(staging).relativeFilePath(it.next());
    const QString version = QStringLiteral("version.txt");
    // Sorting fixes the move order. The version file is then taken out of the list and appended,
    // so it is the last one moved.
    files.sort();
    if (files.removeAll(version) > 0) files << version;
    const QDir root(folder);
    for (const QString& file : files) {
        if (!root.mkpath(QFileInfo(file).path()))
            throw TPackageError("the package folder cannot hold " + file.toStdString());
        const QByteArray from = QFile::encodeName(QDir(staging).filePath(file));
        const QByteArray to = QFile::encodeName(root.filePath(file));
        // std::rename replaces an existing target in one step. It fails across file systems, which
        // is why Install creates the staging folder beside the target folder.
        if (std::rename(from.constData(), to.constData()) != 0)
            throw TPackageError("cannot put " + file.toStdString() + " in place");
    }
}

}  // namespace

QString VelaDataSupport::DefaultPath() {
    return GetLocalAppDataFolder() + QStringLiteral("KoBrevik/Lib/");
}

void VelaDataSupport::SetPath(const QString& path) {
    // An empty setting clears the folder, which sends the library lookups back next to the
    // program.
    FPath = path.isEmpty() ? QString() : ExpandEnvironment(path);
    if (!FPath.isEmpty()) EnsurePrivateFolder(FPath);
}

QString VelaDataSupport::ChromiumDllName() {
    return InFolderOrNextToProgram(QStringLiteral("Chromium_Lib/libcef.so"), QStringLiteral("libcef.so"));
}

QString VelaDataSupport::VNCClientDllName() {
    return InFolderOrNextToProgram(QStringLiteral("VNC/libvela_control.so"),
                                   QStringLiteral("libvela_control.so"));
}

QString VelaDataSupport::VNCViewerDllName() {
    return InFolderOrNextToProgram(QStringLiteral("VNC/libvela_viewer.so"),
                                   QStringLiteral("libvela_viewer.so"));
}

QString VelaDataSupport::VersionFileName() {
    return QDir(FPath).filePath(QStringLiteral("version.txt"));
}

bool VelaDataSupport::IsInstalled() {
    return QFile::exists(VNCClientDllName());
}

int VelaDataSupport::LocalVersion() {
    if (!IsInstalled()) return -1;
    QFile file(VersionFileName());
    if (!file.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    // Only the first line counts, trimmed. Text that is not an integer gives -1, like a missing
    // file, so CheckAndInstall installs again whenever the server reports a positive version.
    const int version = QString::fromUtf8(file.readLine()).trimmed().toInt(&ok);
    return ok ? version : -1;
}

int VelaDataSupport::ServerVersion() {
    return Loader != nullptr ? Loader->ServerVersion() : -1;
}

void VelaDataSupport::CheckAndInstall() {
    const int server = ServerVersion();
    // Returns early when the library is present and either up to date or the server reports no
    // version (0 or less, -1 when no loader is set). A missing library with no loader returns on
    // the next line without error.
    if (IsInstalled() && (LocalVersion() >= server || server <= 0)) return;
    if (Loader == nullptr) return;
    // Guard object whose destructor puts the state back to cssNone when the method leaves,
    // including when ServerLoad or Install throws.
    struct Reset {
        ~Reset() { FState = cssNone; }
    } reset;
    FState = cssLoading;
    QByteArray package;
    Loader->ServerLoad(package);
    FState = cssInstalling;
    Install(package);
}

void VelaDataSupport::Install(const QByteArray& package) {
    if (package.isEmpty()) return;
    if (FPath.isEmpty()) throw TPackageError("no package folder is set");
    const auto split = SplitSignedPackage(package);
    if (!split) throw TPackageError("the package carries no signature");
    if (!VerifyPackageSignature(split->archive, split->signature, PackagePublicKey(FPackageKey)))
        throw TPackageError("the package's signature does not verify");
    // Once BeginInstall has been called, EndInstall follows on both the normal path and the
    // exception path.
    if (Loader) Loader->BeginInstall();
    try {
        // Unpacked beside the folder (same file system, so the moves are renames) and moved in whole.
        const QString folder = QDir(FPath).absolutePath();
        // QTemporaryDir replaces XXXXXX with a unique suffix. The directory and anything left in
        // it are removed when staging goes out of scope, after the moves or after a failure.
        QTemporaryDir staging(folder + QStringLiteral(".installing-XXXXXX"));
        if (!staging.isValid()) throw TPackageError("no room to unpack the package");
        ExtractZipSafely(split->archive, staging.path());
        MoveInto(staging.path(), folder);
    } catch (...) {
        if (Loader) Loader->EndInstall();
        throw;
    }
    if (Loader) Loader->EndInstall();
}

}  // namespace vela::store
