// VelaDataSupport: folder, version and installation of the data package.
#include "client/store/VelaDataSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "client/store/PackageSignature.h"
#include "client/store/SafeUnzip.h"

namespace vela::store {

namespace {

constexpr int kMaxPathChars = 2550;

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

QString InFolderOrNextToProgram(const QString& inFolder, const QString& nextToProgram) {
    if (VelaDataSupport::Path().isEmpty())
        return QDir(QCoreApplication::applicationDirPath()).filePath(nextToProgram);
    return QDir(VelaDataSupport::Path()).filePath(inFolder);
}

}  // namespace

void VelaDataSupport::SetPath(const QString& path) {
    FPath = path.isEmpty() ? QString() : ExpandEnvironment(path);
    if (!FPath.isEmpty()) QDir().mkpath(FPath);
}

QString VelaDataSupport::ChromiumDllName() {
    return InFolderOrNextToProgram(QStringLiteral("Chromium_Lib/libcef.so"), QStringLiteral("libcef.so"));
}

QString VelaDataSupport::VNCClientDllName() {
    return InFolderOrNextToProgram(QStringLiteral("VNC/libvela_control.so"),
                                   QStringLiteral("libvela_control.so"));
}

QString VelaDataSupport::VersionFileName() {
    return QDir(FPath).filePath(QStringLiteral("version.txt"));
}

bool VelaDataSupport::IsInstalled() {
    return QFile::exists(ChromiumDllName());
}

int VelaDataSupport::LocalVersion() {
    if (!IsInstalled()) return -1;
    QFile file(VersionFileName());
    if (!file.open(QIODevice::ReadOnly)) return -1;
    bool ok = false;
    const int version = QString::fromUtf8(file.readLine()).trimmed().toInt(&ok);
    return ok ? version : -1;
}

int VelaDataSupport::ServerVersion() {
    return Loader != nullptr ? Loader->ServerVersion() : -1;
}

void VelaDataSupport::CheckAndInstall() {
    const int server = ServerVersion();
    if (IsInstalled() && (LocalVersion() >= server || server <= 0)) return;
    if (Loader == nullptr) return;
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
    if (!VerifyPackageSignature(split->archive, split->signature, PackagePublicKey()))
        throw TPackageError("the package's signature does not verify");
    if (Loader) Loader->BeginInstall();
    try {
        ExtractZipSafely(split->archive, FPath);
    } catch (...) {
        if (Loader) Loader->EndInstall();
        throw;
    }
    if (Loader) Loader->EndInstall();
}

}  // namespace vela::store
