// SafeUnzip: minizip over a temporary copy of the archive; every entry is checked before the first
// byte is written.
#include "client/store/SafeUnzip.h"

#include <minizip/unzip.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include <vector>

#include "client/store/PackageSignature.h"

namespace vela::store {

namespace {

struct Entry {
    QString name;
    bool folder;
};

class ZipFile {
public:
    // minizip opens archives by path, so it is handed the temporary copy's file name. A failed
    // open throws, so the destructor only ever closes a handle that was opened.
    explicit ZipFile(const QString& path) : FZip(unzOpen64(QFile::encodeName(path).constData())) {
        if (FZip == nullptr) throw TPackageError("the package is not a zip archive");
    }
    ~ZipFile() { unzClose(FZip); }
    unzFile get() const { return FZip; }

private:
    unzFile FZip;
};

bool IsLink(const unz_file_info64& info) {
    // The high byte of "version made by" names the system that wrote the entry, and on Unix the
    // high 16 bits of the external attributes hold the file mode.
    const unsigned madeBy = info.version >> 8;
    const unsigned mode = static_cast<unsigned>(info.external_fa >> 16);
    return madeBy == 3 && (mode & S_IFMT) == S_IFLNK;  // 3: made on Unix
}

}  // namespace

bool IsSafeEntryName(const QString& name) {
    // Refuses empty names, absolute paths, backslashes and NUL characters, any of which could
    // place a file outside the target folder.
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name.contains(QChar(0)))
        return false;
    if (name.size() >= 2 && name[1] == QLatin1Char(':')) return false;  // a drive letter
    const QStringList parts = name.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (parts[i] == QLatin1String("..") || parts[i] == QLatin1String(".")) return false;
        // An empty part is accepted only at the end, so "dir/" passes as a folder entry.
        if (parts[i].isEmpty() && i + 1 != parts.size()) return false;  // "a//b"
    }
    return true;
}

void ExtractZipSafely(const QByteArray& archive, const QString& folder) {
    QTemporaryFile copy;
    // The whole archive must reach the temporary file before minizip reads it; a short write is
    // refused.
    if (!copy.open() || copy.write(archive) != archive.size() || !copy.flush())
        throw TPackageError("the package cannot be buffered");
    ZipFile zip(copy.fileName());

    std::vector<Entry> entries;
    // This first pass checks every entry, so a single unsafe name or link stops the extraction
    // before the folder is made or any file is written.
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get())) {
        unz_file_info64 info{};
        char name[4096];
        if (unzGetCurrentFileInfo64(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            throw TPackageError("the package's table of contents is damaged");
        const QString entry = QString::fromUtf8(name);
        if (!IsSafeEntryName(entry))
            throw TPackageError("the package holds an unsafe name: " + entry.toStdString());
        if (IsLink(info)) throw TPackageError("the package holds a link: " + entry.toStdString());
        entries.push_back({entry, entry.endsWith(QLatin1Char('/'))});
    }

    const QDir root(folder);
    if (!root.mkpath(QStringLiteral("."))) throw TPackageError("the package folder cannot be made");
    int index = 0;
    // The second pass walks the entries in the same order, so index matches the entry checked in
    // the first pass.
    for (int rc = unzGoToFirstFile(zip.get()); rc == UNZ_OK; rc = unzGoToNextFile(zip.get()), ++index) {
        const Entry& entry = entries[index];
        const QString target = root.filePath(entry.name);
        if (entry.folder) {
            root.mkpath(entry.name);
            continue;
        }
        // The parent folders of each file are made first, for archives that list no separate
        // folder entries.
        root.mkpath(QFileInfo(entry.name).path());
        if (unzOpenCurrentFile(zip.get()) != UNZ_OK) throw TPackageError("a package entry cannot be read");
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
            unzCloseCurrentFile(zip.get());
            throw TPackageError("cannot write " + target.toStdString());
        }
        char buffer[65536];
        int n;
        while ((n = unzReadCurrentFile(zip.get(), buffer, sizeof buffer)) > 0)
            out.write(buffer, n);
        const int closed = unzCloseCurrentFile(zip.get());
        // A negative read result or a failed close, where minizip checks the entry's CRC, makes
        // the entry count as damaged.
        if (n < 0 || closed != UNZ_OK)
            throw TPackageError("a package entry is damaged: " + entry.name.toStdString());
    }
}

}  // namespace vela::store
