// ServiceRoutes: HTTP routing of the data service.
#include "tools/devservice/ServiceRoutes.h"

#include "client/store/PackageSignature.h"

#include "client/store/SoapEnvelope.h"
#include "tools/devservice/ServiceText.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QUrl>

namespace vela::devservice {

namespace {

// Matched against the whole request path; any other path takes the GET routes.
constexpr char kSoapPath[] = "/soap/IORMExchange";
// Fault texts quote what was received only this far: an answer never carries a request back.
constexpr qsizetype kMaxFaultText = 500;

// The text is clipped to kMaxFaultText characters before it goes into the SOAP fault sent with the
// given HTTP status.
HttpResponse Fault(int status, const QString& code, const QString& text) {
    HttpResponse response;
    response.status = status;
    response.body = store::soap::BuildSoapFault(code, ClipText(text, kMaxFaultText));
    return response;
}

// The SOAPAction header without the quotes SOAP 1.1 puts around it.
QByteArray SoapAction(const HttpRequest& request) {
    // Trimmed first, then exactly one surrounding pair of quotes is removed: "\"abc\"" gives abc,
    // while a lone quote (size 1) is kept as it is.
    QByteArray action = request.header("soapaction").trimmed();
    if (action.size() >= 2 && action.startsWith('"') && action.endsWith('"'))
        action = action.mid(1, action.size() - 2);
    return action;
}

}  // namespace

// Low byte first: a 300-byte payload is prefixed with 2C 01 00 00.
QByteArray LengthPrefixed(const QByteArray& payload) {
    const auto n = static_cast<quint32>(payload.size());
    QByteArray out;
    out.reserve(payload.size() + 4);
    for (int i = 0; i < 4; ++i)
        out.append(static_cast<char>((n >> (8 * i)) & 0xFF));
    out.append(payload);
    return out;
}

// Only the text between the first '[' and the last ']' of the percent-decoded header is read;
// without such a pair, false is returned before the outputs are cleared.
bool ParseFileRequest(const QByteArray& userAgent, QString& authorId, QString& fileName) {
    const QString text = QUrl::fromPercentEncoding(userAgent);
    const qsizetype open = text.indexOf(QLatin1Char('['));
    const qsizetype close = text.lastIndexOf(QLatin1Char(']'));
    if (open < 0 || close <= open) return false;
    QString command;
    authorId.clear();
    fileName.clear();
    for (const QString& item : SplitCommaText(text.mid(open + 1, close - open - 1))) {
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        // Items with no '=' or with nothing before it are skipped; a repeated name keeps its last
        // value.
        if (eq <= 0) continue;
        // Names are trimmed and lower-cased, so "AuthorId" matches; values are kept untrimmed.
        const QString name = item.left(eq).trimmed().toLower();
        const QString value = item.mid(eq + 1);
        if (name == QLatin1String("cmd")) command = value;
        if (name == QLatin1String("authorid")) authorId = value;
        if (name == QLatin1String("filename")) fileName = value;
    }
    // "[cmd=File,authorid=a1,filename=x.txt]" gives true with a1 and x.txt; a missing author id or
    // file name gives false.
    return command.compare(QLatin1String("file"), Qt::CaseInsensitive) == 0 && !authorId.isEmpty() &&
           !fileName.isEmpty();
}

// Only a reference to the exchange is kept, so it must outlive these routes.
ServiceRoutes::ServiceRoutes(ExchangeService& exchange, DownloadSettings downloads, LogSink log)
    : FExchange(exchange), FDownloads(std::move(downloads)), FLog(std::move(log)) {}

HttpResponse ServiceRoutes::Reject(int status, const QByteArray& reason) {
    FLog(
        QStringLiteral("HTTP rejected status=%1 reason=\"%2\"").arg(status).arg(QString::fromLatin1(reason)));
    return Fault(status, QStringLiteral("SOAP-ENV:Client"), QString::fromLatin1(reason));
}

// Requests to the SOAP path must be POST (405 with an Allow header otherwise); everything else
// must be GET and is matched in this order: program update, package, chat file, image, then 404.
HttpResponse ServiceRoutes::Handle(const HttpRequest& request) {
    const QByteArray path = request.path();
    if (path == kSoapPath) {
        if (request.method != "POST") {
            HttpResponse response =
                Fault(405, QStringLiteral("SOAP-ENV:Client"), QStringLiteral("Only POST is served here"));
            response.extraHeaders.emplace_back("Allow", "POST");
            return response;
        }
        return Soap(request);
    }
    if (request.method != "GET") return Reject(405, "Method not allowed");
    // Both patterns require 1 to 20 digits after the underscore and nothing more.
    static const QRegularExpression package(QStringLiteral("^/updateveladata_\\d{1,20}$"));
    static const QRegularExpression chatFile(QStringLiteral("^/GetFileFromServer_\\d{1,20}$"));
    const QString target = QString::fromLatin1(path);
    if (target == QLatin1String("/updateprogramm2_Vela_Client.exe")) return ProgramUpdate();
    if (package.match(target).hasMatch()) {
        // Signed twice: the package carries its own signature (checked when it is installed) and the
        // download as a whole is signed like the program update (checked before it is handed over).
        HttpResponse response =
            Download(QStringLiteral("package"), FDownloads.packageFile,
                     {{"X-Vela-Package-Version", QByteArray::number(FDownloads.packageVersion)}},
                     FDownloads.packageSigningKey);
        // The signature covers the served package, already signed by SignPackage, without its
        // 4-byte length prefix.
        const QByteArray payload = response.body.mid(4);
        if (!payload.isEmpty() && FDownloads.signProgram)
            response.extraHeaders.emplace_back("X-Vela-Signature",
                                               FDownloads.signProgram(payload).toBase64());
        return response;
    }
    if (chatFile.match(target).hasMatch()) {
        QString authorId, fileName;
        static const QRegularExpression safeId(QStringLiteral("^[A-Za-z0-9-]{1,64}$"));
        // A request that fails any check is answered with an empty download (length 0), not with a
        // 404.
        if (!ParseFileRequest(request.header("user-agent"), authorId, fileName) ||
            !safeId.match(authorId).hasMatch() || SafeFileName(fileName) != fileName ||
            FDownloads.filesDir.isEmpty())
            return Download(QStringLiteral("chat file"), QString());
        return Download(QStringLiteral("chat file"), ChatFilePath(authorId, fileName));
    }
    // Only names of up to 64 letters, digits, underscores or hyphens with a png, jpg or gif ending
    // match; jpg is served as image/jpeg.
    static const QRegularExpression image(QStringLiteral("^/images/([A-Za-z0-9_-]{1,64}\\.(png|jpg|gif))$"));
    if (const QRegularExpressionMatch match = image.match(target); match.hasMatch()) {
        // The pictures the seeded news articles show, compiled into the program.
        QFile file(QStringLiteral(":/devservice/images/") + match.captured(1));
        // A name that matches but is not among the compiled-in resources falls through to the 404
        // below.
        if (file.open(QIODevice::ReadOnly)) {
            HttpResponse response;
            response.contentType =
                "image/" + match.captured(2).replace(QLatin1String("jpg"), QLatin1String("jpeg")).toLatin1();
            response.body = file.readAll();
            FLog(QStringLiteral("GET image %1 bytes=%2").arg(match.captured(1)).arg(response.body.size()));
            return response;
        }
    }
    // Only the first 200 characters of the path are logged.
    FLog(QStringLiteral("GET %1 status=404").arg(target.left(200)));
    HttpResponse response;
    response.status = 404;
    response.contentType = "text/plain; charset=utf-8";
    response.body = "Not found\n";
    return response;
}

HttpResponse ServiceRoutes::Soap(const HttpRequest& request) {
    // Every refusal is answered with status 500 and logged with its text clipped to 200
    // characters.
    const auto refuse = [this](const QString& code, const QString& text) {
        FLog(QStringLiteral("ORM_Request fault=\"%1\"").arg(ClipText(text, 200)));
        return Fault(500, code, text);
    };
    // SOAP 1.2 travels as application/soap+xml; this service speaks SOAP 1.1 only.
    if (request.header("content-type").trimmed().toLower().startsWith("application/soap+xml"))
        return refuse(QStringLiteral("SOAP-ENV:VersionMismatch"),
                      QStringLiteral("SOAP 1.2 is not served here, only SOAP 1.1"));
    store::soap::OrmCall call;
    try {
        call = store::soap::ParseOrmRequestCall(request.body);
    } catch (const store::soap::SoapVersionMismatch& e) {
        return refuse(QStringLiteral("SOAP-ENV:VersionMismatch"), QString::fromUtf8(e.what()));
    } catch (const std::exception& e) {
        return refuse(QStringLiteral("SOAP-ENV:Client"), QString::fromUtf8(e.what()));
    }
    // The SOAPAction is checked only after the body has parsed, so a body that does not parse is
    // refused even when the action is wrong.
    if (SoapAction(request) != store::soap::kSoapAction)
        return refuse(QStringLiteral("SOAP-ENV:Client"),
                      QStringLiteral("SOAPAction \"%1\" is not served here; expected \"%2\"")
                          .arg(QString::fromLatin1(SoapAction(request)).left(200),
                               QString::fromLatin1(store::soap::kSoapAction)));
    RequestSummary summary;
    // HandlePacket fills the summary that the log line below reports, each part clipped.
    const QString responseText = FExchange.HandlePacket(call.request, summary);
    FLog(QStringLiteral("ORM_Request command=%1 login=%2 sections=[%3] code=%4")
             .arg(summary.command.left(50), summary.login.left(100),
                  summary.sections.join(QLatin1Char(' ')).left(500))
             .arg(summary.code));
    HttpResponse response;
    response.body = store::soap::BuildOrmRequestReply(true, responseText);
    return response;
}

// A missing path or a file that cannot be opened gives an empty payload, served with status 200
// and length prefix 0; only a non-empty payload is signed, and only when a key is given.
HttpResponse ServiceRoutes::Download(const QString& what, const QString& path,
                                     const std::vector<std::pair<QByteArray, QByteArray>>& headers,
                                     const QByteArray& signingKey) {
    QByteArray payload;
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) payload = file.readAll();
    }
    if (!payload.isEmpty() && !signingKey.isEmpty()) payload = store::SignPackage(payload, signingKey);
    FLog(QStringLiteral("GET %1 bytes=%2").arg(what).arg(payload.size()));
    HttpResponse response;
    response.contentType = "application/octet-stream";
    response.extraHeaders = headers;
    response.body = LengthPrefixed(payload);
    return response;
}

// The direct folder is tried first, then each subfolder in name order, and the first hit wins;
// with no hit the direct path is returned, which Download then fails to open, giving an empty
// body.
QString ServiceRoutes::ChatFilePath(const QString& authorId, const QString& fileName) const {
    // The author's folder lies in the files folder itself, or in the home of the FTP account he
    // uploaded it with when the folder is the FTP server's (one home per account).
    const QString inFolder = authorId + QLatin1Char('/') + fileName;
    const QDir files(FDownloads.filesDir);
    if (files.exists(inFolder)) return files.filePath(inFolder);
    for (const QString& home : files.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (files.exists(home + QLatin1Char('/') + inFolder))
            return files.filePath(home + QLatin1Char('/') + inFolder);
    return files.filePath(inFolder);
}

HttpResponse ServiceRoutes::ProgramUpdate() {
    HttpResponse response = Download(QStringLiteral("program update"), FDownloads.updateFile);
    const QByteArray payload = response.body.mid(4);
    // The signature and version headers are added only when there is a payload, so an empty update
    // carries neither.
    if (!payload.isEmpty() && FDownloads.signProgram)
        response.extraHeaders.emplace_back("X-Vela-Signature", FDownloads.signProgram(payload).toBase64());
    if (!payload.isEmpty() && !FDownloads.updateVersion.isEmpty())
        response.extraHeaders.emplace_back("X-Vela-Version", FDownloads.updateVersion);
    // The prefix is overwritten while the body is left unchanged: with 1000 bytes and
    // updateShortBy 10, 1010 is announced but only 1000 follow.
    if (!payload.isEmpty() && FDownloads.updateShortBy) {
        const auto announced = static_cast<quint32>(payload.size()) + FDownloads.updateShortBy;
        for (int i = 0; i < 4; ++i)
            response.body[i] = static_cast<char>((announced >> (8 * i)) & 0xFF);
    }
    return response;
}

}  // namespace vela::devservice
