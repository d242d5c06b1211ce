// The installer's file work. Everything it writes is recorded in a manifest, so the uninstaller removes
// exactly that. It never writes through a symlink and never enters a symlinked folder below the safe
// base: a symlink in the way is an error, not something to follow.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <stdexcept>

namespace vela::setup {

// An installation or removal step failed; the text is the one the user sees.
class ESetupError : public std::runtime_error {
public:
    explicit ESetupError(const QString& text) : std::runtime_error(text.toStdString()), Text(text) {}
    QString Text;
};

// What the installer made: files it wrote and folders it created, in order.
class TManifest {
public:
    void AddFile(const QString& path);
    void AddFolder(const QString& path);
    const QStringList& Files() const { return FFiles; }
    const QStringList& Folders() const { return FFolders; }
    bool Contains(const QString& path) const { return FFiles.contains(path) || FFolders.contains(path); }
    void RemoveFile(const QString& path) { FFiles.removeAll(path); }

    QByteArray ToText() const;
    static TManifest FromText(const QByteArray& text);

private:
    QStringList FFiles, FFolders;
};

// Pauses between attempts; the wizard keeps its window responsive meanwhile.
using TWaitStep = std::function<void(int ms)>;
void SleepStep(int ms);

class TSetupFiles {
public:
    TSetupFiles(QString safeBase, TManifest& manifest, TWaitStep wait = SleepStep)
        : FSafeBase(std::move(safeBase)), FManifest(manifest), FWait(std::move(wait)) {}

    // The mode of the folders it creates: 0755 for an installation that serves every user, 0700 for
    // one in a user's own home (what the user keeps there is nobody else's business).
    void SetFolderMode(int mode) { FFolderMode = mode; }
    // Creates the folder and its missing parents (in the folder mode), recording each one it creates.
    // Existing folders below the safe base must be real folders. Throws "Не удалось создать каталог
    // установки ".
    void EnsureFolder(const QString& folder);
    // Takes others' access away from an existing real folder of this user (mode 0700), as an earlier
    // installation may have left it open; anything else is left as it is.
    void ClosePrivateFolder(const QString& folder);
    // Writes bytes to path atomically (a new file renamed into place, never through a symlink).
    void WriteFile(const QString& path, const QByteArray& bytes, int mode = 0644);
    // Copies one file with up to 100 attempts 100 ms apart ("Файл не существует." / "Ошибка копирования
    // файла"); a folder is copied as a tree.
    void CopyTo(const QString& source, const QString& target, int mode = -1);
    // Copies every entry of source into target, overwriting, stopping at the first failure.
    void CopyTree(const QString& source, const QString& target);

    // Deletes a file with up to 30 attempts 100 ms apart; a symlink is removed itself, never its target.
    // Throws the system's text when it stays.
    static void DeleteFile(const QString& path, const TWaitStep& wait = SleepStep);

private:
    void CheckNoSymlink(const QString& path) const;

    QString FSafeBase;
    TManifest& FManifest;
    TWaitStep FWait;
    int FFolderMode = 0755;
};

// True when the path exists as anything (a dangling symlink included).
bool PathExists(const QString& path);
bool IsSymlink(const QString& path);

}  // namespace vela::setup
