// vela-chat: tries the chat connection from a terminal with the client's own chat classes. Signs in with the
// given settings, prints events and received messages, sends messages given as arguments or typed.
//
//   vela-chat --host 127.0.0.1 --port 5222 --jid alice@localhost [--to bob] [--send text]... [--exit]
//             [--proxy host:port [--proxy-user name]] [--ca FILE] [--require-tls]
// The account password comes from VELA_CHAT_PASSWORD or is asked for; the proxy password from
// VELA_CHAT_PROXY_PASSWORD; the extra CA file from --ca or VELA_SOAP_CA_FILE. Typed lines go to --to, or to
// "jid: text" when written so; "/quit" ends.
#include "client/chat/JabberObject.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

using namespace vela::chat;

namespace {

// Received text is shown as text: control characters (terminal escapes included) become "?".
QString Printable(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        if (c.category() == QChar::Other_Control && c != QLatin1Char('\n') && c != QLatin1Char('\t'))
            c = QLatin1Char('?');
    return out;
}

void Print(const QString& line) {
    std::cout << line.toStdString() << std::endl;
}

QString AskPassword(const char* prompt) {
    std::cerr << prompt << std::flush;
    termios old{};
    const bool tty = ::tcgetattr(STDIN_FILENO, &old) == 0;
    if (tty) {
        termios quiet = old;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    std::string line;
    std::getline(std::cin, line);
    if (tty) ::tcsetattr(STDIN_FILENO, TCSANOW, &old);
    std::cerr << std::endl;
    return QString::fromStdString(line);
}

// The account, server, TLS and proxy settings from the command line and the environment.
void ReadSettings(const QCommandLineParser& options, const QString& jid, TJabberSettings& s) {
    s.Host = options.value("host");
    s.Port = static_cast<uint16_t>(options.value("port").toUInt());
    s.JIDNode = jid.section(QLatin1Char('@'), 0, 0);
    s.JIDDomain = jid.section(QLatin1Char('@'), 1);
    s.JIDResource = options.value("resource");
    s.ExtraCAFile = options.value("ca");
    s.RequireTls = options.isSet("require-tls");
    s.JIDPassword = qEnvironmentVariableIsSet("VELA_CHAT_PASSWORD")
                        ? qEnvironmentVariable("VELA_CHAT_PASSWORD")
                        : AskPassword("Password: ");
    if (options.isSet("proxy")) {
        const QString proxy = options.value("proxy");
        s.ProxyType = P_HTTPS;
        s.ProxyHost = proxy.section(QLatin1Char(':'), 0, 0);
        s.ProxyPort = static_cast<uint16_t>(proxy.section(QLatin1Char(':'), 1).toUInt());
        if (options.isSet("proxy-user")) {
            s.ProxyAuth = true;
            s.ProxyUser = options.value("proxy-user");
            s.ProxyPassword = qEnvironmentVariable("VELA_CHAT_PROXY_PASSWORD");
        }
    }
}

// The chat's events, printed before the chat object handles them as usual.
void PrintEvents(TJabberObject& chat) {
    auto onError = chat.FOnError;
    chat.FOnError = [onError](TWrenJabberClient* c, TErrorType type, const QString& message) {
        Print(QStringLiteral("[error] ") + (type == ERR_PROTOCOL ? "protocol: " : "socket: ") + message);
        onError(c, type, message);
    };
    auto refused = chat.FOnJabberNotAuthorized;
    chat.FOnJabberNotAuthorized = [refused](TWrenJabberClient* c) {
        Print(QStringLiteral("[refused] the server did not accept the credentials"));
        refused(c);
    };
    auto presence = chat.FOnJabberUserPresence;
    chat.FOnJabberUserPresence = [presence](TWrenJabberClient* c, const QString& who) {
        Print(QStringLiteral("[presence] ") + Printable(who) + " online");
        presence(c, who);
    };
    auto offline = chat.FOnJabberUserOffline;
    chat.FOnJabberUserOffline = [offline](TWrenJabberClient* c, const QString& who) {
        Print(QStringLiteral("[presence] ") + Printable(who) + " offline");
        offline(c, who);
    };
    chat.SetOnJabberMsg([](bool, const QString& from, const QString& text, const QString& resource) {
        Print(QStringLiteral("[message] ") + Printable(from) + " (" + Printable(resource) +
              "): " + Printable(text));
    });
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("Signs in to the chat server and exchanges messages."));
    options.addHelpOption();
    options.addOptions({
        {"host", "Chat server host.", "host", "127.0.0.1"},
        {"port", "Chat server port.", "port", "5222"},
        {"jid", "Account as name@domain.", "jid"},
        {"resource", "Resource to bind.", "resource", QStringLiteral("Тестовый пользователь")},
        {"proxy", "HTTP CONNECT proxy as host:port.", "host:port"},
        {"proxy-user", "Proxy user (password from VELA_CHAT_PROXY_PASSWORD).", "name"},
        {"ca",
         "PEM file of CAs trusted for the server's certificate besides the system's (else "
         "VELA_SOAP_CA_FILE).",
         "file"},
        {"require-tls", "Refuse to sign in where the server offers no TLS."},
        {"to", "Recipient of typed lines and of --send.", "jid"},
        {"send", "A message to send once signed in (repeatable).", "text"},
        {"exit", "Quit after the --send messages have gone out."},
        {"timeout", "Give up when not signed in after this many seconds (0: never).", "seconds", "0"},
    });
    options.process(app);
    const QString jid = options.value("jid");
    if (!jid.contains(QLatin1Char('@'))) {
        std::cerr << "vela-chat: --jid name@domain is required" << std::endl;
        return 2;
    }
    if (!options.values("send").isEmpty() && !options.isSet("to")) {
        std::cerr << "vela-chat: --send needs --to" << std::endl;
        return 2;
    }

    TJabberObject chat;
    TJabberSettings& s = chat.PersonalJabberSettings;
    ReadSettings(options, jid, s);
    const QString to = options.value("to");
    QStringList pending = options.values("send");
    const bool exitAfterSend = options.isSet("exit");
    int exitCode = 0;

    PrintEvents(chat);
    chat.SetOnJabberRegistered([&](TJabberObject*, bool online) {
        Print(online ? QStringLiteral("[online] ") + chat.jbFullJID + " (" + chat.SaslMechanism() + ", TLS " +
                           (chat.TlsActive() ? "on" : "off") + ")"
                     : QStringLiteral("[offline]"));
        if (!online) return;
        for (const QString& text : std::exchange(pending, {})) {
            chat.SendMessage(to, text);
            Print(QStringLiteral("[sent] ") + to + ": " + text);
        }
        if (exitAfterSend) QTimer::singleShot(500, &app, [&] { app.quit(); });
    });

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            input.setEnabled(false);
            if (!exitAfterSend) app.quit();
            return;
        }
        const QString line = QString::fromStdString(raw).trimmed();
        if (line.isEmpty()) return;
        if (line == QLatin1String("/quit")) {
            app.quit();
            return;
        }
        QString target = to;
        QString text = line;
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon > 0 && line.left(colon).contains(QLatin1Char('@'))) {
            target = line.left(colon);
            text = line.mid(colon + 2);
        }
        if (target.isEmpty()) {
            Print(QStringLiteral("[hint] give --to or write \"name@domain: text\""));
        } else if (!chat.IsLoggedIn()) {
            Print(QStringLiteral("[hint] not signed in yet"));
        } else {
            chat.SendMessage(target, text);
            Print(QStringLiteral("[sent] ") + target + ": " + text);
        }
    });
    if (exitAfterSend) input.setEnabled(false);

    const int timeout = options.value("timeout").toInt();
    if (timeout > 0) {
        QTimer::singleShot(timeout * 1000, &app, [&] {
            if (chat.IsLoggedIn()) return;
            Print(QStringLiteral("[timeout] not signed in"));
            exitCode = 1;
            app.quit();
        });
    }

    Print(QStringLiteral("[connecting] ") + s.Host + ":" + QString::number(s.Port) + " as " + jid);
    chat.Connect();
    app.exec();
    chat.Disconnect();
    return exitCode;
}
