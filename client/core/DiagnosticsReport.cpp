#include "client/core/DiagnosticsReport.h"

#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cmath>
#include <memory>

namespace vela::core {

QString GigabyteText(std::uint64_t bytes) {
    const double gigabytes = static_cast<double>(bytes) / 1024.0 / 1024.0 / 1024.0;
    const auto whole = static_cast<qint64>(std::llround(gigabytes));
    if (whole == 0) return QStringLiteral("GB");
    QLocale locale;
    locale.setNumberOptions(QLocale::DefaultNumberOptions);
    return locale.toString(whole) + QStringLiteral("GB");
}

QString OsReleaseName(const QString& osRelease) {
    QString name, pretty;
    for (const QString& line : osRelease.split(QLatin1Char('\n'))) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0) continue;
        QString value = line.mid(eq + 1).trimmed();
        if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
            value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        const QString key = line.left(eq).trimmed();
        if (key == QLatin1String("PRETTY_NAME")) pretty = value;
        if (key == QLatin1String("NAME")) name = value;
    }
    return !pretty.isEmpty() ? pretty : name;
}

namespace {

std::uint64_t MemInfoBytes(const QString& text, const char* key) {
    const QRegularExpression re(QStringLiteral("^%1:\\s+(\\d+) kB").arg(QLatin1String(key)),
                                QRegularExpression::MultilineOption);
    const auto m = re.match(text);
    return m.hasMatch() ? m.captured(1).toULongLong() * 1024 : 0;
}

QString ReadText(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

QString FirstIPv4Of(const QString& hostName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (hostName.isEmpty() || getaddrinfo(hostName.toUtf8().constData(), nullptr, &hints, &found) != 0 ||
        !found)
        return {};
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> list(found, freeaddrinfo);
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    return QString::fromLatin1(text);
}

}  // namespace

TComputerFacts ReadComputerFacts() {
    TComputerFacts f;
    f.VersionOS = OsReleaseName(ReadText(QStringLiteral("/etc/os-release")));
    if (f.VersionOS.isEmpty()) f.VersionOS = QStringLiteral("невозможно определить");
    struct statvfs disk {};
    if (statvfs("/", &disk) == 0) {
        const std::uint64_t total = std::uint64_t(disk.f_blocks) * disk.f_frsize;
        const std::uint64_t free = std::uint64_t(disk.f_bavail) * disk.f_frsize;
        f.Disc = QStringLiteral("/ %1/%2 (всего/доступно)").arg(GigabyteText(total), GigabyteText(free));
    }
    const QString meminfo = ReadText(QStringLiteral("/proc/meminfo"));
    f.Mem = QStringLiteral("%1/%2 (всего/доступно)")
                .arg(GigabyteText(MemInfoBytes(meminfo, "MemTotal")),
                     GigabyteText(MemInfoBytes(meminfo, "MemAvailable")));
    try {
        char host[256] = {};
        f.InternalIP =
            gethostname(host, sizeof host - 1) == 0 ? FirstIPv4Of(QString::fromLocal8Bit(host)) : QString();
    } catch (...) {
        f.InternalIP = QStringLiteral("-");
    }
    return f;
}

namespace {

// An unlit lamp always says what failed: the server's or the session's own words when there are
// any, else what the check found.
TLamp Lamp(bool lit, const QString& text, const char* otherwise) {
    return {lit, lit || !text.isEmpty() ? text : QString::fromUtf8(otherwise)};
}

}  // namespace

TDiagnosticsLamps WorkOutLamps(const TSessionFacts& s, const TProbeResults& p) {
    TDiagnosticsLamps l;
    const QString onlySignedIn = QString::fromUtf8(kOnlySignedIn);

    l.available[drAuth] = Lamp(p.data.reached, p.data.reached ? QString() : p.data.text,
                               "Сервер не ответил на тестовый запрос");
    l.signedIn[drAuth] = Lamp(s.namedUser, QString(), "Вход под своим логином не выполнен");

    // The phone and the chat keep their last answer while their server hangs, so whether the
    // server is there now is asked of the server itself; the session tells whether we are signed in.
    l.available[drVOIP] = Lamp(p.sip.reached, !s.lastSIPError.isEmpty() ? s.lastSIPError : p.sip.text,
                               "Сервер телефонии не ответил");
    l.signedIn[drVOIP] = Lamp(s.callsAvailable, s.lastSIPResultMsg, "Телефон не зарегистрирован на сервере");

    l.available[drXMPP] = Lamp(p.chat.reached, !s.jabberError.isEmpty() ? s.jabberError : p.chat.text,
                               "Сервер чата не ответил");
    l.signedIn[drXMPP] =
        Lamp(s.chatAvailable, s.namedUser ? s.jabberAuthResult : onlySignedIn, "Чат не подключен");

    const bool ftp = p.ftpTried && p.ftp.reached;
    l.available[drFiles] = p.ftpTried
                               ? Lamp(ftp, ftp ? QString() : p.ftp.text, "Сервер передачи файлов не ответил")
                               : Lamp(false, QString(), "Нет учетной записи для передачи файлов");
    l.signedIn[drFiles] = {ftp && s.namedUser, ftp && s.namedUser ? QString()
                                               : s.namedUser      ? l.available[drFiles].text
                                                                  : onlySignedIn};

    // A configured relay that does not answer is not available, signed in or not.
    const bool vnc = s.namedUser && (!p.relayTried || p.relay.reached);
    const QString vncText = !s.namedUser ? onlySignedIn : p.relayTried ? p.relay.text : QString();
    l.available[drVNC] = Lamp(vnc, vnc ? QString() : vncText, "Сервер удаленного доступа не ответил");
    l.signedIn[drVNC] = {s.namedUser, s.namedUser ? QString() : onlySignedIn};
    return l;
}

QString DiagnosticsText(const TDiagnosticsValues& v) {
    const auto mark = [](const TLamp& lamp) { return lamp.lit ? 1 : 0; };
    const auto& a = v.lamps.available;
    const auto& s = v.lamps.signedIn;
    QStringList lines{
        QStringLiteral("Имя пользователя: \t%1").arg(v.AFIO),
        QStringLiteral("Email пользователя: \t%1").arg(v.AEmail),
        QStringLiteral("Номер телефона пользователя: \t%1").arg(v.APhoneNumber),
        QString(),
        QStringLiteral("Клиент: \t%1").arg(v.Executable),
        QStringLiteral("Версия клиента: \t%1").arg(v.Version),
        QStringLiteral("Версия компонент: \t%1").arg(v.VersionComponent),
        QStringLiteral("Логин: \t%1").arg(v.Login),
        QStringLiteral("Идентификатор: \t%1").arg(v.Id),
        QString(),
        QStringLiteral("Версия ОС: \t%1").arg(v.facts.VersionOS),
        QStringLiteral("Диск: \t%1").arg(v.facts.Disc),
        QStringLiteral("ОЗУ: \t%1").arg(v.facts.Mem),
        QStringLiteral("Внешний IP: \t%1").arg(v.ExternalIP),
        QStringLiteral("Внутренний IP: \t%1").arg(v.facts.InternalIP),
        QString(),
        QStringLiteral("Сервер авторизации: \tДоступен: %1 \tАвторизован: %2")
            .arg(mark(a[drAuth]))
            .arg(mark(s[drAuth])),
        QStringLiteral("Сервер VOIP: \tДоступен: %1 (%2) \tАвторизован: %3 (%4)")
            .arg(mark(a[drVOIP]))
            .arg(v.session.lastSIPError)
            .arg(mark(s[drVOIP]))
            .arg(v.session.lastSIPResultMsg),
        QStringLiteral("Сервер XMPP: \tДоступен: %1 (%2) \tАвторизован: %3 (%4)")
            .arg(mark(a[drXMPP]))
            .arg(v.session.jabberError)
            .arg(mark(s[drXMPP]))
            .arg(v.session.jabberAuthResult),
        QStringLiteral("Сервер передачи файлов: \tДоступен: %1 \tАвторизован: %2")
            .arg(mark(a[drFiles]))
            .arg(mark(s[drFiles])),
        QStringLiteral("Сервер VNC: \tДоступен: %1 \tАвторизован: %2")
            .arg(mark(a[drVNC]))
            .arg(mark(s[drVNC])),
        QString(),
        QStringLiteral("Время ответа сервера на Ping: \t%1 msec.").arg(v.PingTime),
    };
    // A call running while the report is made: what its RTCP reports tell.
    if (!v.session.callQuality.isEmpty()) lines << QStringLiteral("Звонок: \t%1").arg(v.session.callQuality);
    return lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

}  // namespace vela::core
