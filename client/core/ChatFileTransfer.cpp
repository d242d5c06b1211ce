// Chat file transfers over libcurl: the HTTPS download of a length-prefixed file and the FTP upload.
#include "client/core/ChatFileTransfer.h"
#include "client/store/SoapConnector.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QUrl>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <mutex>

#include "client/core/JabberCmd.h"
#include "client/core/LengthPrefixedBody.h"

namespace vela::core {

namespace {

// Makes libcurl's global setup happen once per process, even when downloads and uploads start on
// several threads; each transfer calls this before it creates its handle.
void GlobalInitOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns the easy handle and the header list, so every early return frees them. curl is null when
// curl_easy_init fails, and the destructor then frees only the list.
struct CurlHandle {
    CURL* curl = curl_easy_init();
    curl_slist* headers = nullptr;
    ~CurlHandle() {
        curl_slist_free_all(headers);
        if (curl) curl_easy_cleanup(curl);
    }
};

// Prefers the detailed text libcurl left in the error buffer, which is zeroed before each
// transfer. When the buffer is still empty, it falls back to libcurl's general text for the code.
QString CurlText(CURLcode rc, const char* error) {
    return QString::fromUtf8(error[0] != '\0' ? error : curl_easy_strerror(rc));
}

// The receiving side of a download body.
struct DownloadSink {
    const TTransferProgress* progress = nullptr;
    const std::atomic_bool* stop = nullptr;
    QString target;
    TLengthPrefixedBody body{TLengthPrefixedBody::TBeyond::Drop};
    std::unique_ptr<QSaveFile> file;
    bool empty = false;
    bool cancelled = false;
    QString error;

    qint64 Written() const { return static_cast<qint64>(body.Received()); }

    // Returns false to end the transfer.
    bool Take(const char* data, size_t length) {
        // Checked before feeding, so a stop takes effect even while the 4-byte head is still
        // arriving.
        if (stop->load()) {
            cancelled = true;
            return false;
        }
        // The head state before this chunk, so the file is opened only on the chunk that completes
        // the head. If the head arrives as 2 + 2 bytes, the first call returns true at once and
        // the second call opens the file.
        const bool hadHead = body.HeadComplete();
        const TLengthPrefixedBody::TSlice payload = body.Feed(data, length);
        if (!body.HeadComplete()) return true;
        if (!hadHead) {
            // A zero size creates no file. Returning false ends the transfer, and DownloadChatFile
            // then reports Empty.
            if (body.Announced() == 0) {
                empty = true;
                return false;
            }
            // Bytes go to a temporary file beside the target. With the direct-write fallback off,
            // a temporary that cannot be made is an error rather than a write straight into the
            // real name.
            file = std::make_unique<QSaveFile>(target);
            file->setDirectWriteFallback(false);
            // A received file is the customer's alone, whatever the umask.
            if (!file->open(QIODevice::WriteOnly) ||
                !file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
                error = file->errorString();
                return false;
            }
            // The first report, made once the total is known, before any payload byte is written.
            if (*progress) (*progress)(0, body.Announced());
        }
        const auto take = static_cast<qint64>(payload.size);
        // The payload is empty when the chunk held only head bytes; then nothing is written.
        if (take > 0 && file->write(payload.data, take) != take) {
            error = file->errorString();
            return false;
        }
        if (*progress) (*progress)(Written(), body.Announced());
        if (stop->load()) {
            cancelled = true;
            return false;
        }
        return true;
    }
};

// Any return value other than length makes libcurl abort the transfer with a write error. The size
// argument is ignored because libcurl always passes 1.
size_t WriteDownload(char* data, size_t, size_t length, void* user) {
    auto* sink = static_cast<DownloadSink*>(user);
    return sink->Take(data, length) ? length : 0;
}

struct UploadState {
    const TTransferProgress* progress = nullptr;
    const std::atomic_bool* stop = nullptr;
};

// A nonzero return makes libcurl abort the upload. Reports wait until ultotal is known (greater
// than 0).
int UploadProgress(void* user, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
    auto* state = static_cast<UploadState*>(user);
    if (*state->progress && ultotal > 0) (*state->progress)(ulnow, ultotal);
    return state->stop->load() ? 1 : 0;
}

}  // namespace

std::optional<quint32> ReadAnnouncedSize(const QByteArray& head) {
    return DecodeLengthPrefix(head.constData(), static_cast<std::size_t>(head.size()));
}

// Only the last path component of fileName goes into the command.
QByteArray FileRequestUserAgent(const QString& authorId, const QString& fileName) {
    const QString command =
        CreateJabberCmd(QStringLiteral("file"), {QStringLiteral("authorid"), QStringLiteral("filename")},
                        {authorId, QFileInfo(fileName).fileName()});
    return QUrl::toPercentEncoding(command);
}

// Backslashes become slashes before the last section is taken. "a\\b\\c.txt" gives "c.txt",
// "..\\x" gives "x", and "dir/" leaves nothing, so the result is empty.
QString DownloadTarget(const QString& filesDir, const QString& fileName) {
    QString bare = fileName;
    bare.replace(QLatin1Char('\\'), QLatin1Char('/'));
    bare = bare.section(QLatin1Char('/'), -1);
    if (bare.isEmpty() || bare == QLatin1String(".") || bare == QLatin1String("..") || filesDir.isEmpty())
        return {};
    return QFileInfo(filesDir + QLatin1Char('/') + bare).absoluteFilePath();
}

TChatDownloadResult DownloadChatFile(const TChatDownloadRequest& request, const TTransferProgress& progress,
                                     const std::atomic_bool& stop) {
    TChatDownloadResult result;
    DownloadSink sink;
    sink.progress = &progress;
    sink.stop = &stop;
    sink.target = DownloadTarget(request.FilesDir, request.FileName);
    // An empty target means no request is made at all.
    if (sink.target.isEmpty()) {
        result.Error = QStringLiteral("Неверное имя файла.");
        return result;
    }
    GlobalInitOnce();
    CurlHandle h;
    if (h.curl == nullptr) {
        result.Error = QStringLiteral("HTTP: cannot create a transfer");
        return result;
    }
    const QByteArray url =
        "https://" + request.Server.toUtf8() + "/GetFileFromServer_" + QByteArray::number(request.Tick);
    const QByteArray agent = FileRequestUserAgent(request.AuthorId, request.FileName);
    const QByteArray caFile = QFileInfo(request.ExtraCAFile).absoluteFilePath().toLocal8Bit();
    char error[CURL_ERROR_SIZE] = {};
    store::SetCurlBasics(h.curl, url, "https", error, request.ExtraCAFile.isEmpty() ? nullptr : &caFile);
    curl_easy_setopt(h.curl, CURLOPT_USERAGENT, agent.constData());
    curl_easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, WriteDownload);
    curl_easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);
    // The connect attempt gets 30 s. A transfer running below 1 byte/s for 60 s is aborted.
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    const CURLcode rc = curl_easy_perform(h.curl);
    long status = 0;
    // status stays 0 when no response arrived.
    curl_easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    result.AnnouncedSize = sink.body.Announced();

    // Complete needs a file, which exists only once the head arrived with a nonzero size, plus at
    // least one received byte.
    const bool complete = rc == CURLE_OK && status == 200 && sink.file && sink.Written() > 0;
    // Checked first, so a stop that came after the last chunk still reports Cancelled and discards
    // the temporary file.
    if (sink.cancelled || stop.load()) {
        result.Outcome = TChatDownloadResult::Cancelled;
    } else if (complete) {
        // commit renames the temporary file over the target. If it fails, the outcome stays
        // Failed, with the file's error.
        if (sink.file->commit()) {
            result.Outcome = TChatDownloadResult::Received;
            result.Path = sink.target;
            return result;
        }
        result.Error = sink.file->errorString();
    } else if (sink.empty || (rc == CURLE_OK && status == 200)) {
        result.Outcome = TChatDownloadResult::Empty;
    } else {
        // The error prefers the sink's file error, then libcurl's error, then the HTTP status.
        result.Error = !sink.error.isEmpty() ? sink.error
                       : rc != CURLE_OK      ? CurlText(rc, error)
                                             : QStringLiteral("HTTP error %1").arg(status);
    }
    // Discards the temporary file on every outcome except Received.
    if (sink.file) sink.file->cancelWriting();
    return result;
}

TFtpServer ParseFtpServer(const QString& text) {
    TFtpServer server;
    const QString trimmed = text.trimmed();
    // The last colon separates the port. "host:2121" gives port 2121, while "host:abc" and
    // "host:70000" keep port 21. The host is the text before that colon in every case.
    const qsizetype colon = trimmed.lastIndexOf(QLatin1Char(':'));
    server.Host = colon < 0 ? trimmed : trimmed.left(colon);
    if (colon >= 0) {
        bool ok = false;
        const int port = trimmed.mid(colon + 1).toInt(&ok);
        if (ok && port > 0 && port < 65536) server.Port = port;
    }
    return server;
}

TUploadResult UploadFileToFtp(const TFtpUpload& upload, const TTransferProgress& progress,
                              const std::atomic_bool& stop) {
    TUploadResult result;
    // libcurl reads this FILE* itself, because only CURLOPT_READDATA is set and no read function
    // is given.
    FILE* file = std::fopen(QFile::encodeName(upload.LocalPath).constData(), "rb");
    if (file == nullptr) {
        result.Error = QStringLiteral("Файл не найден: %1").arg(upload.LocalPath);
        return result;
    }
    // The size sent as CURLOPT_INFILESIZE_LARGE. It is also the Size reported to the caller.
    result.Size = QFileInfo(upload.LocalPath).size();
    GlobalInitOnce();
    CurlHandle h;
    UploadState state{&progress, &stop};
    const QByteArray url =
        "ftp://" + upload.Server.Host.toUtf8() + ':' + QByteArray::number(upload.Server.Port) + '/' +
        QUrl::toPercentEncoding(upload.Folder) + '/' + QUrl::toPercentEncoding(upload.RemoteName);
    const QByteArray user = upload.User.toUtf8(), password = upload.Password.toUtf8();
    char error[CURL_ERROR_SIZE] = {};
    store::SetCurlBasics(h.curl, url, "ftp", error);
    curl_easy_setopt(h.curl, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(h.curl, CURLOPT_PASSWORD, password.constData());
    curl_easy_setopt(h.curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h.curl, CURLOPT_READDATA, file);
    curl_easy_setopt(h.curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(result.Size));
    // Creates the folder when it is missing, retrying once if the creation races with another
    // client.
    curl_easy_setopt(h.curl, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
    curl_easy_setopt(h.curl, CURLOPT_FTPPORT, nullptr);  // passive
    curl_easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h.curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // Progress must be switched on, or libcurl never calls UploadProgress, and neither reports nor
    // stop requests reach it.
    curl_easy_setopt(h.curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFOFUNCTION, UploadProgress);
    curl_easy_setopt(h.curl, CURLOPT_XFERINFODATA, &state);
    const CURLcode rc = curl_easy_perform(h.curl);
    std::fclose(file);
    // The stop flag is read even when the transfer succeeded, so a stop raised at the very end
    // reports Cancelled rather than Sent.
    if (rc == CURLE_OK && !stop.load()) {
        result.Sent = true;
    } else if (stop.load()) {
        result.Cancelled = true;
    } else {
        result.Error = CurlText(rc, error);
    }
    return result;
}

}  // namespace vela::core
