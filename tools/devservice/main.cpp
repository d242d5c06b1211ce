// vela-devservice: the local data service of the client — SOAP exchange over HTTPS (and optional
// plain HTTP), downloads, its own SQLite store seeded from the fixture; one log line per request.
#include "client/store/PackageSignature.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_Manager.h"
#include "tools/devservice/Certificates.h"
#include "tools/devservice/ExchangeService.h"
#include "tools/devservice/HttpServer.h"
#include "tools/devservice/SeedData.h"
#include "tools/devservice/ServiceRoutes.h"
#include "tools/devservice/UpdateSigning.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QStandardPaths>

#include <unistd.h>
#include <csignal>
#include <cstdio>

using namespace vela::devservice;

namespace {

int gSignalPipe[2] = {-1, -1};

void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

void Log(const QString& line) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::fprintf(stdout, "%s %s\n", stamp.toUtf8().constData(), line.toUtf8().constData());
    std::fflush(stdout);
}

QString DefaultDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/KoBrevik/Vela/devservice");
}

QString HostPort(const QString& host, const QString& port, const QString& defaultPort) {
    return port.isEmpty() || port == defaultPort ? host : host + QLatin1Char(':') + port;
}

int Run(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vela development data service"));
    parser.addHelpOption();
    const auto opt = [&parser](const char* name, const char* help, const char* value, const char* def = "") {
        QCommandLineOption option(QString::fromLatin1(name), QString::fromLatin1(help),
                                  QString::fromLatin1(value), QString::fromLatin1(def));
        parser.addOption(option);
        return option;
    };
    const auto data = opt("data", "Data folder (store, certificates, files).", "dir");
    const auto listen = opt("listen", "Address to listen on.", "address", "127.0.0.1");
    const auto httpsPort = opt("https-port", "HTTPS port (0: none).", "port", "8085");
    const auto httpPort = opt("http-port", "Plain HTTP port, e.g. 8086 (0: none).", "port", "0");
    const auto minVersion = opt("min-version", "Lowest client version accepted at sign-in.", "version");
    const auto hostNames = opt("host-name", "Extra certificate host names, comma separated.", "names");
    const auto seed = opt("seed", "Seed fixture for a new store.", "file", ":/devservice/seed.xml");
    const auto updateFile = opt("update-file", "Program served as the client update.", "file");
    const auto updateShortBy =
        opt("update-short-by", "Announce the update this many bytes longer than it is (tests).", "n", "0");
    const auto updateVersion = opt("update-version", "Version told with the program update.", "version");
    const auto packageFile = opt("package-file", "Zip served as the data package.", "file");
    const auto packageVersion = opt("package-version", "Version of the data package.", "n", "3");
    const auto filesDir = opt(
        "files-dir", "Chat files: <dir>[/<FTP account>]/<author id>/<name> (default <data>/files).", "dir");
    const auto attachDir =
        opt("attach-dir", "Attachments: <dir>/<id><suffix> (default <data>/attach).", "dir");
    const auto maxRequest = opt("max-request-bytes", "Largest request body accepted.", "n", "33554432");
    const auto chatHost = opt("chat-host", "Chat (XMPP) server host for the seed.", "host", "localhost");
    const auto chatDomain = opt("chat-domain", "Chat domain for the seed accounts.", "domain", "localhost");
    const auto sipHost = opt("sip-host", "SIP registrar host for the seed.", "host", "127.0.0.1");
    const auto sipPort = opt("sip-port", "SIP registrar port for the seed.", "port", "5060");
    const auto ftpHost = opt("ftp-host", "FTP server host for the seed.", "host", "127.0.0.1");
    const auto ftpPort = opt("ftp-port", "FTP server port for the seed.", "port", "21");
    const auto vncHost = opt("vnc-host", "Remote-control relay host for the seed.", "host", "127.0.0.1");
    const auto vncPort = opt("vnc-port", "Remote-control relay port for the seed.", "port", "5500");
    parser.process(app);

    const QString dataDir = QDir(parser.isSet(data) ? parser.value(data) : DefaultDataDir()).absolutePath();
    if (!QDir().mkpath(dataDir)) {
        Log(QStringLiteral("cannot create the data folder %1").arg(dataDir));
        return 1;
    }
    // The store holds password hashes and the folder the CA key: the owner's only.
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QStringList names{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    for (const QString& name : parser.value(hostNames).split(QLatin1Char(','), Qt::SkipEmptyParts))
        names << name.trimmed();
    const CertificateFiles certs = EnsureCertificates(dataDir, names);

    auto& orm = vela::store::ORMManager();
    orm.DBFilePath = dataDir + QLatin1Char('/');
    vela::store::RegisterVelaObjects();
    orm.Start(QStringLiteral("devservice"));
    CreateServiceTables();
    const QHash<QString, QString> values{
        {QStringLiteral("CHAT_HOST"), parser.value(chatHost)},
        {QStringLiteral("CHAT_DOMAIN"), parser.value(chatDomain)},
        {QStringLiteral("SIP_SERVER"),
         HostPort(parser.value(sipHost), parser.value(sipPort), QStringLiteral("5060"))},
        {QStringLiteral("FTP_SERVER"),
         HostPort(parser.value(ftpHost), parser.value(ftpPort), QStringLiteral("21"))},
        // The client reads no default port for the relay: host:port always.
        {QStringLiteral("VNC_SERVER"), parser.value(vncHost) + QLatin1Char(':') + parser.value(vncPort)},
    };
    const int seeded = SeedIfEmpty(parser.value(seed), values, QDateTime::currentDateTime());
    if (seeded) {
        Log(QStringLiteral("store seeded with %1 rows").arg(seeded));
    } else if (const int moved = RefreshSeedAddresses(parser.value(seed), values)) {
        Log(QStringLiteral("store kept; %1 settings rows point at the servers' new addresses").arg(moved));
    }

    ServiceSettings settings;
    settings.minClientVersion = parser.value(minVersion);
    settings.attachDir =
        parser.isSet(attachDir) ? parser.value(attachDir) : dataDir + QStringLiteral("/attach");
    ExchangeService exchange(settings);
    const UpdateSigner signer = UpdateSigner::InFolder(dataDir);
    DownloadSettings downloads{
        parser.value(updateFile),
        parser.value(packageFile),
        parser.value(packageVersion).toInt(),
        parser.isSet(filesDir) ? parser.value(filesDir) : dataDir + QStringLiteral("/files"),
        [&signer](const QByteArray& program) { return signer.Sign(program); },
        parser.value(updateShortBy).toUInt(),
        {},
        parser.value(updateVersion).toUtf8()};
    Log(QStringLiteral("update signing key: %1").arg(QString::fromLatin1(signer.PublicKeyBase64())));
    // The package is signed as served with the service's own key; its public half is written beside it
    // for the clients (VELA_PACKAGE_PUBLIC_KEY).
    const QString signingKeyFile = QDir(dataDir).filePath(QStringLiteral("package-signing.key"));
    if (!QFile::exists(signingKeyFile)) {
        QFile out(signingKeyFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            out.write(vela::store::NewPackageSigningKey());
        }
    }
    QFile signingKey(signingKeyFile);
    if (signingKey.open(QIODevice::ReadOnly)) downloads.packageSigningKey = signingKey.readAll();
    if (!downloads.packageSigningKey.isEmpty()) {
        // Closed at the end of this block: the file is complete while the service runs.
        QFile publicKey(QDir(dataDir).filePath(QStringLiteral("package-signing.pub")));
        if (publicKey.open(QIODevice::WriteOnly | QIODevice::Truncate))
            publicKey.write(vela::store::PackagePublicKeyOf(downloads.packageSigningKey).toHex() + "\n");
    }
    ServiceRoutes routes(exchange, downloads, Log);

    HttpLimits limits;
    limits.maxBodyBytes = parser.value(maxRequest).toLongLong();
    const auto handler = [&routes](const HttpRequest& r) { return routes.Handle(r); };
    const auto rejecter = [&routes](int status, const QByteArray& reason) {
        return routes.Reject(status, reason);
    };
    const QHostAddress address(parser.value(listen));

    std::vector<std::unique_ptr<HttpServer>> servers;
    const auto start = [&](int port, std::optional<QSslConfiguration> tls, const char* scheme) {
        if (port <= 0) return true;
        auto server = std::make_unique<HttpServer>(handler, rejecter, Log, std::move(tls), limits);
        if (!server->listen(address, static_cast<quint16>(port))) {
            Log(QStringLiteral("cannot listen on %1:%2: %3")
                    .arg(address.toString())
                    .arg(port)
                    .arg(server->errorString()));
            return false;
        }
        Log(QStringLiteral("listening %1://%2:%3/soap/IORMExchange")
                .arg(QLatin1String(scheme), address.toString())
                .arg(port));
        servers.push_back(std::move(server));
        return true;
    };

    QFile certFile(certs.serverCert), keyFile(certs.serverKey);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("cannot read the server certificate in %1").arg(dataDir));
        return 1;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    if (!start(parser.value(httpsPort).toInt(), tls, "https") ||
        !start(parser.value(httpPort).toInt(), std::nullopt, "http"))
        return 1;
    if (servers.empty()) {
        Log(QStringLiteral("no port to listen on"));
        return 1;
    }
    Log(QStringLiteral("CA file for the client: %1").arg(certs.caCert));

    QSocketNotifier quitNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [&app] {
        Log(QStringLiteral("stopping"));
        app.quit();
    });
    const int rc = app.exec();
    servers.clear();
    vela::store::FreeORMManager();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    if (::pipe(gSignalPipe) != 0) return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vela-devservice"));
    try {
        return Run(app);
    } catch (const std::exception& e) {
        Log(QStringLiteral("fatal: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
}
