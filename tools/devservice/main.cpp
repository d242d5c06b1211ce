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

// Self-pipe: the signal handler writes to end 1 and the event loop watches end 0, turning a signal
// into an ordinary Qt event.
int gSignalPipe[2] = {-1, -1};

// Only write(2) is called, as it is allowed inside a signal handler; its result is deliberately
// discarded.
void OnSignal(int) {
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(gSignalPipe[1], &c, 1);
}

void Log(const QString& line) {
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    std::fprintf(stdout, "%s %s\n", stamp.toUtf8().constData(), line.toUtf8().constData());
    // Flushed per line so each log line shows at once even when stdout is a pipe or file.
    std::fflush(stdout);
}

QString DefaultDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/KoBrevik/Vela/devservice");
}

QString HostPort(const QString& host, const QString& port, const QString& defaultPort) {
    return port.isEmpty() || port == defaultPort ? host : host + QLatin1Char(':') + port;
}

// The command line, read once; the chat files and attachments default to folders in the data folder.
struct Options {
    QString dataDir;  // absolute
    QString listen;
    int httpsPort = 0;
    int httpPort = 0;
    QString minVersion;
    QStringList hostNames;  // extra certificate host names
    QString seed;
    QString updateFile;
    // Passed on to the downloads so the update is announced that many bytes longer than the file.
    quint32 updateShortBy = 0;
    QString updateVersion;
    QString packageFile;
    int packageVersion = 0;
    QString filesDir;
    QString attachDir;
    qint64 maxRequestBytes = 0;
    // Keys CHAT_HOST, CHAT_DOMAIN, SIP_SERVER, FTP_SERVER and VNC_SERVER, handed to the seeding
    // and address refresh of the store.
    QHash<QString, QString> seedAddresses;  // the servers the seed's settings rows point at
};

void DeclareOptions(QCommandLineParser& parser) {
    struct Spec {
        const char* name;
        const char* help;
        const char* value;
        const char* def;
    };
    // An empty default means the option has none; "data" is read through isSet, so its default
    // never applies.
    static const Spec kOptions[] = {
        {"data", "Data folder (store, certificates, files).", "dir", ""},
        {"listen", "Address to listen on.", "address", "127.0.0.1"},
        {"https-port", "HTTPS port (0: none).", "port", "8085"},
        {"http-port", "Plain HTTP port, e.g. 8086 (0: none).", "port", "0"},
        {"min-version", "Lowest client version accepted at sign-in.", "version", ""},
        {"host-name", "Extra certificate host names, comma separated.", "names", ""},
        {"seed", "Seed fixture for a new store.", "file", ":/devservice/seed.xml"},
        {"update-file", "Program served as the client update.", "file", ""},
        {"update-short-by", "Announce the update this many bytes longer than it is (tests).", "n", "0"},
        {"update-version", "Version told with the program update.", "version", ""},
        {"package-file", "Zip served as the data package.", "file", ""},
        {"package-version", "Version of the data package.", "n", "3"},
        {"files-dir", "Chat files: <dir>[/<FTP account>]/<author id>/<name> (default <data>/files).", "dir",
         ""},
        {"attach-dir", "Attachments: <dir>/<id><suffix> (default <data>/attach).", "dir", ""},
        {"max-request-bytes", "Largest request body accepted.", "n", "33554432"},
        {"chat-host", "Chat (XMPP) server host for the seed.", "host", "localhost"},
        {"chat-domain", "Chat domain for the seed accounts.", "domain", "localhost"},
        {"sip-host", "SIP registrar host for the seed.", "host", "127.0.0.1"},
        {"sip-port", "SIP registrar port for the seed.", "port", "5060"},
        {"ftp-host", "FTP server host for the seed.", "host", "127.0.0.1"},
        {"ftp-port", "FTP server port for the seed.", "port", "21"},
        {"vnc-host", "Remote-control relay host for the seed.", "host", "127.0.0.1"},
        {"vnc-port", "Remote-control relay port for the seed.", "port", "5500"},
    };
    for (const Spec& spec : kOptions)
        parser.addOption(QCommandLineOption(QString::fromLatin1(spec.name), QString::fromLatin1(spec.help),
                                            QString::fromLatin1(spec.value), QString::fromLatin1(spec.def)));
}

Options ParseOptions(QCoreApplication& app) {
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Vela development data service"));
    parser.addHelpOption();
    DeclareOptions(parser);
    // process() prints help or an error and ends the program on --help or an unknown option.
    parser.process(app);
    const auto value = [&parser](const char* name) { return parser.value(QString::fromLatin1(name)); };
    const auto isSet = [&parser](const char* name) { return parser.isSet(QString::fromLatin1(name)); };

    Options o;
    // A relative --data is resolved against the current directory once, here.
    o.dataDir = QDir(isSet("data") ? value("data") : DefaultDataDir()).absolutePath();
    o.listen = value("listen");
    // toInt gives 0 for text that is not a number, so a mistyped port means no listener of that
    // kind.
    o.httpsPort = value("https-port").toInt();
    o.httpPort = value("http-port").toInt();
    o.minVersion = value("min-version");
    for (const QString& name : value("host-name").split(QLatin1Char(','), Qt::SkipEmptyParts))
        o.hostNames << name.trimmed();
    o.seed = value("seed");
    o.updateFile = value("update-file");
    o.updateShortBy = value("update-short-by").toUInt();
    o.updateVersion = value("update-version");
    o.packageFile = value("package-file");
    o.packageVersion = value("package-version").toInt();
    // Defaults follow the data folder, so moving --data moves files and attachments with it.
    o.filesDir = isSet("files-dir") ? value("files-dir") : o.dataDir + QStringLiteral("/files");
    o.attachDir = isSet("attach-dir") ? value("attach-dir") : o.dataDir + QStringLiteral("/attach");
    o.maxRequestBytes = value("max-request-bytes").toLongLong();
    o.seedAddresses = {
        {QStringLiteral("CHAT_HOST"), value("chat-host")},
        {QStringLiteral("CHAT_DOMAIN"), value("chat-domain")},
        {QStringLiteral("SIP_SERVER"),
         HostPort(value("sip-host"), value("sip-port"), QStringLiteral("5060"))},
        {QStringLiteral("FTP_SERVER"), HostPort(value("ftp-host"), value("ftp-port"), QStringLiteral("21"))},
        // The client reads no default port for the relay: host:port always.
        {QStringLiteral("VNC_SERVER"), value("vnc-host") + QLatin1Char(':') + value("vnc-port")},
    };
    return o;
}

// mkpath also succeeds when the folder already exists.
bool PrepareDataDir(const QString& dataDir) {
    if (!QDir().mkpath(dataDir)) {
        Log(QStringLiteral("cannot create the data folder %1").arg(dataDir));
        return false;
    }
    // The store holds password hashes and the folder the CA key: the owner's only.
    QFile::setPermissions(dataDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return true;
}

// Opens the service's store in the data folder, seeding a new one from the fixture.
void OpenStore(const Options& o) {
    // The store folder, entity registration and Start come first; the service tables are created
    // and seeding runs only on the started store.
    auto& orm = vela::store::ORMManager();
    orm.DBFilePath = o.dataDir + QLatin1Char('/');
    vela::store::RegisterVelaObjects();
    orm.Start(QStringLiteral("devservice"));
    CreateServiceTables();
    const int seeded = SeedIfEmpty(o.seed, o.seedAddresses, QDateTime::currentDateTime());
    if (seeded) {
        Log(QStringLiteral("store seeded with %1 rows").arg(seeded));
    } else if (const int moved = RefreshSeedAddresses(o.seed, o.seedAddresses)) {
        Log(QStringLiteral("store kept; %1 settings rows point at the servers' new addresses").arg(moved));
    }
}

// The package is signed as served with the service's own key; its public half is written beside it
// for the clients (VELA_PACKAGE_PUBLIC_KEY). Empty when the key cannot be had.
QByteArray PackageSigningKey(const QString& dataDir) {
    const QString signingKeyFile = QDir(dataDir).filePath(QStringLiteral("package-signing.key"));
    // The key is made only once; a write failure here shows as an empty key below.
    if (!QFile::exists(signingKeyFile)) {
        QFile out(signingKeyFile);
        if (out.open(QIODevice::WriteOnly)) {
            out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
            out.write(vela::store::NewPackageSigningKey());
        }
    }
    QByteArray key;
    QFile signingKey(signingKeyFile);
    if (signingKey.open(QIODevice::ReadOnly)) key = signingKey.readAll();
    // With no key the public file is not touched and the empty array is returned.
    if (!key.isEmpty()) {
        // Closed at the end of this block: the file is complete while the service runs.
        QFile publicKey(QDir(dataDir).filePath(QStringLiteral("package-signing.pub")));
        if (publicKey.open(QIODevice::WriteOnly | QIODevice::Truncate))
            publicKey.write(vela::store::PackagePublicKeyOf(key).toHex() + "\n");
    }
    return key;
}

DownloadSettings Downloads(const Options& o, const UpdateSigner& signer) {
    DownloadSettings downloads{o.updateFile,
                               o.packageFile,
                               o.packageVersion,
                               o.filesDir,
                               [&signer](const QByteArray& program) { return signer.Sign(program); },
                               o.updateShortBy,
                               {},
                               o.updateVersion.toUtf8()};
    // The logged value is the Base64 public key a client takes as its update key.
    Log(QStringLiteral("update signing key: %1").arg(QString::fromLatin1(signer.PublicKeyBase64())));
    downloads.packageSigningKey = PackageSigningKey(o.dataDir);
    return downloads;
}

// The server certificate and key for HTTPS; nothing (logged) when they cannot be read.
std::optional<QSslConfiguration> ServerTls(const CertificateFiles& certs, const QString& dataDir) {
    QFile certFile(certs.serverCert), keyFile(certs.serverKey);
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        Log(QStringLiteral("cannot read the server certificate in %1").arg(dataDir));
        return std::nullopt;
    }
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(QSslCertificate(certFile.readAll(), QSsl::Pem));
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Ec, QSsl::Pem));
    // The server asks clients for no certificate.
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

using Servers = std::vector<std::unique_ptr<HttpServer>>;

// Listens on the HTTPS port and the plain HTTP port, each where it is not 0; false (logged) when a
// port cannot be had or there is none.
bool StartServers(const Options& o, ServiceRoutes& routes, const QSslConfiguration& tls, Servers& servers) {
    HttpLimits limits;
    limits.maxBodyBytes = o.maxRequestBytes;
    const auto handler = [&routes](const HttpRequest& r) { return routes.Handle(r); };
    const auto rejecter = [&routes](int status, const QByteArray& reason) {
        return routes.Reject(status, reason);
    };
    const QHostAddress address(o.listen);
    // A port of 0 or less is skipped and counts as success; nullopt TLS makes a plain HTTP server.
    const auto start = [&](int port, std::optional<QSslConfiguration> serverTls, const char* scheme) {
        if (port <= 0) return true;
        auto server = std::make_unique<HttpServer>(handler, rejecter, Log, std::move(serverTls), limits);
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
    // HTTPS is tried first; if it fails the HTTP port is not attempted.
    if (!start(o.httpsPort, tls, "https") || !start(o.httpPort, std::nullopt, "http")) return false;
    // Both ports 0 leave the list empty, which is refused here.
    if (servers.empty()) {
        Log(QStringLiteral("no port to listen on"));
        return false;
    }
    return true;
}

// Runs until SIGTERM or SIGINT.
int RunUntilSignalled(QCoreApplication& app) {
    // The byte written by OnSignal is never read; one activation is enough because it quits the
    // loop.
    QSocketNotifier quitNotifier(gSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, &app, [&app] {
        Log(QStringLiteral("stopping"));
        app.quit();
    });
    return app.exec();
}

int Run(QCoreApplication& app) {
    const Options o = ParseOptions(app);
    if (!PrepareDataDir(o.dataDir)) return 1;
    // The certificate always covers the local names, plus any --host-name entries.
    QStringList names{QStringLiteral("localhost"), QStringLiteral("127.0.0.1"), QStringLiteral("::1")};
    const CertificateFiles certs = EnsureCertificates(o.dataDir, names + o.hostNames);
    OpenStore(o);

    ServiceSettings settings;
    settings.minClientVersion = o.minVersion;
    settings.attachDir = o.attachDir;
    ExchangeService exchange(settings);
    // Throws when the update key cannot be made or read; main catches that and exits with 1.
    const UpdateSigner signer = UpdateSigner::InFolder(o.dataDir);
    const DownloadSettings downloads = Downloads(o, signer);
    ServiceRoutes routes(exchange, downloads, Log);

    // TLS is read even when only plain HTTP will listen, so an unreadable certificate stops the
    // start either way.
    const std::optional<QSslConfiguration> tls = ServerTls(certs, o.dataDir);
    if (!tls) return 1;
    Servers servers;
    if (!StartServers(o, routes, *tls, servers)) return 1;
    Log(QStringLiteral("CA file for the client: %1").arg(certs.caCert));

    const int rc = RunUntilSignalled(app);
    // The servers go first so no request reaches the store after FreeORMManager has released it.
    servers.clear();
    vela::store::FreeORMManager();
    return rc;
}

}  // namespace

int main(int argc, char** argv) {
    // The pipe is made before the handlers are installed, so OnSignal always has a valid end to
    // write to.
    if (::pipe(gSignalPipe) != 0) return 1;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vela-devservice"));
    // Exceptions from setup, such as those of UpdateSigner, end the program with a logged line and
    // code 1.
    try {
        return Run(app);
    } catch (const std::exception& e) {
        Log(QStringLiteral("fatal: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
}
