/*
 * Downloads a program update, checks it and stores it, then chooses how the running program can be
 * replaced and starts the replacement. DownloadProgramUpdate collects the length-prefixed payload
 * in memory, checks its signature against publicKey, waits while ask.hold is set, and saves it to
 * UpdateFileName. UpdateRouteFor finds whether the program belongs to a package, sits in a folder
 * this user cannot replace it in, or can replace itself. UpdateRouteText words the first two
 * cases. StartReplacement writes ReplacementScript into a fresh private folder under the settings
 * folder and starts it detached. The script copies the saved update over the program once this
 * process has exited.
 */
#include "client/core/ProgramUpdate.h"

#include "client/core/UpdateSignature.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace vela::core {

namespace {

QString WithSlash(const QString& folder) {
    // Appends a slash only when one is missing, so "a" and "a/" both give "a/".
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

}  // namespace

QString DownloadFailureText(const TDownloadResult& d) {
    // Complete yields an empty text. A Short result with announced 0 is reported as no update
    // offered, and otherwise as bytes received out of bytes announced, for example 100 of 500.
    switch (d.outcome) {
        case TDownloadResult::Cancelled:
            return QStringLiteral("Загрузка отменена.");
        case TDownloadResult::Failed:
            return QStringLiteral("Загрузка прервана: %1").arg(d.error);
        case TDownloadResult::Short:
            if (d.announced == 0) return QStringLiteral("Сервер не предложил файл обновления.");
            return QStringLiteral("Загрузка прервана: получено %1 из %2 байт.")
                .arg(d.received)
                .arg(d.announced);
        case TDownloadResult::Complete:
            break;
    }
    return {};
}

QString UpdateFileName(const QString& settingsFolder) {
    return WithSlash(settingsFolder) + QStringLiteral("Vela_Client.update");
}

TUpdateAttempt DownloadProgramUpdate(const TDownloadRequest& request, const QByteArray& publicKey,
                                     const QString& settingsFolder,
                                     const std::function<void(std::uint64_t, std::uint32_t)>& progress,
                                     const std::atomic<bool>* cancel, const TUpdateAsk& ask) {
    TUpdateAttempt attempt;
    QByteArray program;
    TDownloadHooks hooks;
    // The whole program is kept in memory, because its signature covers every byte. Returning true
    // lets the download go on.
    hooks.sink = [&program](const char* data, std::size_t size) {
        program.append(data, static_cast<qsizetype>(size));
        return true;
    };
    hooks.progress = progress;
    hooks.cancel = cancel;
    hooks.hold = ask.hold;
    bool offered = false;
    // An offer counts as real only when N > 0. The version that comes with the header is passed
    // through unchanged.
    hooks.head = [&ask, &offered](std::uint32_t announced, const QString& version) {
        offered = true;
        if (ask.offered) ask.offered({announced > 0, announced, version});
    };
    attempt.download = DownloadLengthPrefixed(request, hooks);
    // A service that sent no file at all offers nothing either.
    if (!offered && ask.offered && attempt.download.outcome != TDownloadResult::Cancelled) ask.offered({});
    attempt.cancelled = attempt.download.outcome == TDownloadResult::Cancelled;
    if (attempt.download.outcome != TDownloadResult::Complete) {
        attempt.reason = DownloadFailureText(attempt.download);
        return attempt;
    }
    // With no key, nothing can be checked, so the update is refused before verification.
    if (publicKey.isEmpty()) {
        attempt.reason = QStringLiteral("Ключ проверки обновлений не задан или неверен.");
        return attempt;
    }
    if (!VerifyUpdateSignature(program, attempt.download.signature, publicKey)) {
        // An empty signature and a failed check get different texts.
        attempt.reason = attempt.download.signature.isEmpty()
                             ? QStringLiteral("Обновление не подписано.")
                             : QStringLiteral("Подпись обновления не прошла проверку.");
        return attempt;
    }
    // Stored only once the user has agreed.
    if (ask.hold) {
        // atomic::wait blocks while the value is still true. The loop re-reads it, because wait
        // may return without a change.
        while (ask.hold->load())
            ask.hold->wait(true);
        // The user may cancel while the saved update waits for consent.
        if (cancel && cancel->load()) {
            attempt.cancelled = true;
            attempt.reason = QStringLiteral("Загрузка отменена.");
            return attempt;
        }
    }
    // QSaveFile writes to a temporary file and renames it only on commit, so a failed save leaves
    // any earlier update file as it was. The file is read, write and execute for its owner only.
    QSaveFile file(UpdateFileName(settingsFolder));
    if (!file.open(QIODevice::WriteOnly) || file.write(program) != program.size() ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner) ||
        !file.commit()) {
        attempt.reason = QStringLiteral("Не удалось сохранить обновление: %1").arg(file.errorString());
        return attempt;
    }
    attempt.ready = true;
    return attempt;
}

TUpdateRoute UpdateRouteFor(const QString& exe, const QString& packageFileList) {
    // Canonical paths resolve symlinks, so a link to a packaged program still matches its listed
    // path. The list holds one path per line.
    const QString program = QFileInfo(exe).canonicalFilePath();
    QFile list(packageFileList);
    if (!program.isEmpty() && list.open(QIODevice::ReadOnly)) {
        while (!list.atEnd()) {
            const QString listed = QString::fromUtf8(list.readLine()).trimmed();
            if (!listed.isEmpty() && QFileInfo(listed).canonicalFilePath() == program)
                return TUpdateRoute::ByPackage;
        }
    }
    // The new program is renamed over the old one: the folder must be writable by this user, and in a
    // sticky folder the program must be the user's own.
    const QByteArray folder = QFile::encodeName(QFileInfo(exe).absolutePath());
    struct stat dir {};
    // access checks with the real user id whether the folder can be written. A folder that cannot
    // be examined is also left to an administrator.
    if (::stat(folder.constData(), &dir) != 0 || ::access(folder.constData(), W_OK) != 0)
        return TUpdateRoute::ByAdministrator;
    struct stat file {};
    // In a sticky folder, a rename over a file succeeds only for the owner of the file or of the
    // folder. If neither is this user, the program cannot replace itself.
    if ((dir.st_mode & S_ISVTX) && ::stat(QFile::encodeName(exe).constData(), &file) == 0 &&
        file.st_uid != ::geteuid() && dir.st_uid != ::geteuid())
        return TUpdateRoute::ByAdministrator;
    return TUpdateRoute::SelfReplace;
}

QString UpdateRouteText(TUpdateRoute route, const QString& exe) {
    switch (route) {
        case TUpdateRoute::ByPackage:
            return QStringLiteral(
                "Вела установлена пакетом vela-client и обновляется вместе с ним: установите новую версию "
                "пакета (sudo apt install ./vela-client_<версия>_amd64.deb) или попросите об этом "
                "администратора.");
        case TUpdateRoute::ByAdministrator:
            return QStringLiteral(
                       "Вела установлена для всех пользователей компьютера (%1): новую версию "
                       "устанавливает администратор.")
                .arg(QFileInfo(exe).absolutePath());
        case TUpdateRoute::SelfReplace:
            break;
    }
    return {};
}

// Single quotes disable all shell expansion. An embedded quote is closed, escaped and reopened, so
// it's becomes 'it'\''s'.
QString ShellQuote(const QString& text) {
    QString quoted = text;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// The script waits until the pid is gone, with kill -0 polled every second. It copies the update
// to exe.new, makes it executable and renames it over exe; the rename happens within one folder.
// On failure it removes the staged copy, the script and its folder, and exits with 1. On success
// it deletes the update, starts the new program from its own folder detached from the terminal,
// and removes the script and its folder. Every path is passed through ShellQuote.
QString ReplacementScript(const QString& exe, const QString& update, const QString& script, qint64 pid) {
    const QFileInfo exeInfo(exe);
    const QString staged = exe + QStringLiteral(".new");
    const QString folder = QFileInfo(script).absolutePath();
    const QString pause = QStringLiteral("sleep 1");
    QStringList lines{
        QStringLiteral("#!/bin/sh"),
        QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done").arg(pid),
        pause,
        QStringLiteral(
            "if cp -f %1 %2 && chmod 0755 %2 && mv -f %2 %3; then :; else rm -f %2 %4; rmdir %5; exit 1; fi")
            .arg(ShellQuote(update), ShellQuote(staged), ShellQuote(exe), ShellQuote(script),
                 ShellQuote(folder)),
        pause,
        QStringLiteral("rm -f %1").arg(ShellQuote(update)),
        QStringLiteral("cd %1 && nohup ./%2 </dev/null >/dev/null 2>&1 &")
            .arg(ShellQuote(exeInfo.absolutePath()), ShellQuote(exeInfo.fileName())),
        pause,
        QStringLiteral("rm -f %1").arg(ShellQuote(script)),
        QStringLiteral("rmdir %1").arg(ShellQuote(folder)),
    };
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString StartReplacement(const QString& exe, const QString& settingsFolder, qint64 pid) {
    QByteArray pattern = QFile::encodeName(WithSlash(settingsFolder) + QStringLiteral("update.XXXXXX"));
    // mkdtemp replaces XXXXXX with a unique name and creates the folder in the same call. An
    // existing name is never reused.
    if (!mkdtemp(pattern.data()))  // mode 0700: the script's folder is the user's only
        throw std::runtime_error("cannot create the folder of the update script");
    const QString script = QFile::decodeName(pattern) + QStringLiteral("/_update.sh");
    const QByteArray text = ReplacementScript(exe, UpdateFileName(settingsFolder), script, pid).toUtf8();
    // O_EXCL and O_NOFOLLOW refuse a file or symlink already in that place. The script is created
    // readable, writable and executable by its owner.
    const int fd = ::open(QFile::encodeName(script).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRWXU);
    if (fd < 0) throw std::runtime_error("cannot create the update script");
    // A partial write counts as a failure, and a script that is cut short is never started.
    const bool written = ::write(fd, text.constData(), static_cast<size_t>(text.size())) == text.size();
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write the update script");
    // The script runs from the program's folder. Any failure up to this point throws instead of
    // returning.
    if (!QProcess::startDetached(QStringLiteral("/bin/sh"), {script}, QFileInfo(exe).absolutePath()))
        throw std::runtime_error("cannot start the update script");
    return script;
}

}  // namespace vela::core
