// The program update: download the new client beside the settings file, check its signature, then
// hand over to a replacement script that waits for this process to end, puts the new program in
// place of the old one in one rename, starts it and removes itself.
#pragma once

#include "client/core/UpdateDownload.h"

#include <QString>

#include <atomic>
#include <functional>

namespace vela::core {

// Why a download did not bring the whole file (Russian, shown to the user); empty when it did.
QString DownloadFailureText(const TDownloadResult& download);

// P + "Vela_Client.update": the checked new program, waiting for the script.
QString UpdateFileName(const QString& settingsFolder);

struct TUpdateAttempt {
    bool ready = false;        // the new program is checked and stored as UpdateFileName
    bool cancelled = false;    // the user stopped it
    QString reason;            // why it was not installed (Russian, shown to the user)
    TDownloadResult download;  // what the transfer itself reported
};

// What the service offers: the size of the program and, when the service tells it, its version.
struct TUpdateOffer {
    bool known = false;      // the service answered with a file
    std::uint32_t size = 0;  // bytes
    QString version;         // empty when not told
};

// The offer told before the user agrees to the update, from the one download that brings it: the
// transfer opens at once, tells the offer as soon as its start is in, and waits there (its
// connection open) while `hold` is set; a program that arrived whole meanwhile is not stored until
// `hold` is cleared and notified. Whoever cancels clears `hold` too.
struct TUpdateAsk {
    std::function<void(const TUpdateOffer&)> offered;
    std::atomic<bool>* hold = nullptr;
};

// Downloads the program from request.Url, verifies its Ed25519 signature against publicKey and
// only then writes it (beside, then renamed) to UpdateFileName(settingsFolder). Nothing is written
// when any step fails, so an earlier file is never half overwritten.
TUpdateAttempt DownloadProgramUpdate(const TDownloadRequest& request, const QByteArray& publicKey,
                                     const QString& settingsFolder,
                                     const std::function<void(std::uint64_t, std::uint32_t)>& progress,
                                     const std::atomic<bool>* cancel, const TUpdateAsk& ask = {});

// The replacement script (POSIX shell): wait for process pid to end; copy update beside exe and
// rename it over exe; remove update; start exe from its folder; remove the script and its folder.
QString ReplacementScript(const QString& exe, const QString& update, const QString& script, qint64 pid);

// Whether this program can replace itself. A program the Debian package installed (its path is in the
// package's file list) belongs to the package manager, and one in a folder this user may not write
// (a machine-wide install) cannot be renamed over: both are updated by the administrator.
enum class TUpdateRoute { SelfReplace, ByPackage, ByAdministrator };
inline constexpr char kPackageFileList[] = "/var/lib/dpkg/info/vela-client.list";
TUpdateRoute UpdateRouteFor(const QString& exe,
                            const QString& packageFileList = QString::fromLatin1(kPackageFileList));
// What the user reads when the program cannot replace itself (Russian); empty for SelfReplace.
QString UpdateRouteText(TUpdateRoute route, const QString& exe);

// A shell word holding text exactly.
QString ShellQuote(const QString& text);

// Writes the script (mode 0700) into a new private folder under settingsFolder and starts it
// detached. Returns the script's path; throws std::runtime_error when it cannot be written or run.
QString StartReplacement(const QString& exe, const QString& settingsFolder, qint64 pid);

}  // namespace vela::core
