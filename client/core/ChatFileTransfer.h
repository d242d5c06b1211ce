// Chat file transfers: fetching a file a consultant sent from the data service over HTTPS (a body of
// a 4-byte little-endian size followed by the file) and sending a file to the user's FTP folder
// (passive mode). Both run on the caller's thread, report progress and stop when asked to.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

namespace vela::core {

// Progress of a transfer: bytes done, bytes in all (0 while unknown).
using TTransferProgress = std::function<void(qint64 done, qint64 total)>;

// The head of a download body: the announced size once its 4 bytes have arrived.
std::optional<quint32> ReadAnnouncedSize(const QByteArray& head);

// The user-agent text that names the wanted file: the "file" chat command, URL-encoded.
QByteArray FileRequestUserAgent(const QString& authorId, const QString& fileName);

// Where a downloaded file goes: the bare file name inside the files folder; empty when nothing
// usable is left of the name ("", ".", "..").
QString DownloadTarget(const QString& filesDir, const QString& fileName);

struct TChatDownloadRequest {
    QString Server;       // host[:port] of the data service
    QString AuthorId;     // who sent the file
    QString FileName;     // its name on the server
    QString FilesDir;     // the client's files folder
    QString ExtraCAFile;  // PEM trusted besides the system's store; empty: none
    quint64 Tick = 0;     // makes the address unique
};

struct TChatDownloadResult {
    enum TOutcome { Received, Cancelled, Empty, Failed } Outcome = Failed;
    QString Path;  // the file written (Received only)
    qint64 AnnouncedSize = 0;
    QString Error;  // Failed: what went wrong
};

// Fetches the file into the files folder. It is written under a temporary name and renamed when
// complete, so a cut or cancelled download never leaves a partial file under the real name.
TChatDownloadResult DownloadChatFile(const TChatDownloadRequest& request, const TTransferProgress& progress,
                                     const std::atomic_bool& stop);

// "host:port" of the user's FTP settings; port 21 when missing or not a number.
struct TFtpServer {
    QString Host;
    int Port = 21;
};
TFtpServer ParseFtpServer(const QString& text);

struct TFtpUpload {
    TFtpServer Server;
    QString User;
    QString Password;
    QString Folder;      // the folder in the account's home, created when missing (the user's id)
    QString RemoteName;  // the name the file is stored under
    QString LocalPath;
};

struct TUploadResult {
    bool Sent = false;
    bool Cancelled = false;
    qint64 Size = 0;  // bytes of the file
    QString Error;
};

// Sends the file; Sent only when the server took all of it.
TUploadResult UploadFileToFtp(const TFtpUpload& upload, const TTransferProgress& progress,
                              const std::atomic_bool& stop);

}  // namespace vela::core
