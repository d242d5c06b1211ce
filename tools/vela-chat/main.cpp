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
#include <memory>
#include <string>
#include <utility>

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

void DeclareOptions(QCommandLineParser& options) {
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
}

// False (with the reason on stderr) when the options cannot make a session.
bool OptionsUsable(const QCommandLineParser& options) {
    if (!options.value("jid").contains(QLatin1Char('@'))) {
        std::cerr << "vela-chat: --jid name@domain is required" << std::endl;
        return false;
    }
    if (!options.values("send").isEmpty() && !options.isSet("to")) {
        std::cerr << "vela-chat: --send needs --to" << std::endl;
        return false;
    }
    return true;
}

// The account, server and proxy from the options; the passwords from the environment or asked for.
void ApplyAccount(TJabberSettings& s, const QCommandLineParser& options) {
    const QString jid = options.value("jid");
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
    if (!options.isSet("proxy")) return;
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

// Prints the chat's events on stdout, each before the chat's own handling of it.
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

// One run of the tool: signs in, sends the --send messages once online, then what is typed.
class ChatSession {
public:
    ChatSession(QCoreApplication& app, const QCommandLineParser& options)
        : FApp(app),
          FJid(options.value("jid")),
          FTo(options.value("to")),
          FPending(options.values("send")),
          FExitAfterSend(options.isSet("exit")),
          FTimeoutSeconds(options.value("timeout").toInt()) {
        ApplyAccount(FChat.PersonalJabberSettings, options);
    }

    int Run() {
        PrintEvents(FChat);
        FChat.SetOnJabberRegistered([this](TJabberObject*, bool online) { OnRegistered(online); });
        ReadTypedLines();
        GiveUpAfterTimeout();
        const TJabberSettings& s = FChat.PersonalJabberSettings;
        Print(QStringLiteral("[connecting] ") + s.Host + ":" + QString::number(s.Port) + " as " + FJid);
        FChat.Connect();
        FApp.exec();
        FChat.Disconnect();
        return FExitCode;
    }

private:
    void OnRegistered(bool online) {
        Print(online ? QStringLiteral("[online] ") + FChat.jbFullJID + " (" + FChat.SaslMechanism() +
                           ", TLS " + (FChat.TlsActive() ? "on" : "off") + ")"
                     : QStringLiteral("[offline]"));
        if (!online) return;
        for (const QString& text : std::exchange(FPending, {})) {
            FChat.SendMessage(FTo, text);
            Print(QStringLiteral("[sent] ") + FTo + ": " + text);
        }
        if (FExitAfterSend) QTimer::singleShot(500, &FApp, [this] { FApp.quit(); });
    }

    void ReadTypedLines() {
        FInput = std::make_unique<QSocketNotifier>(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(FInput.get(), &QSocketNotifier::activated, [this] { OnInput(); });
        if (FExitAfterSend) FInput->setEnabled(false);
    }

    void OnInput() {
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            FInput->setEnabled(false);
            if (!FExitAfterSend) FApp.quit();
            return;
        }
        const QString line = QString::fromStdString(raw).trimmed();
        if (line.isEmpty()) return;
        if (line == QLatin1String("/quit")) {
            FApp.quit();
            return;
        }
        SendTyped(line);
    }

    // A typed line goes to --to, or to the jid before ": " when written so.
    void SendTyped(const QString& line) {
        QString target = FTo;
        QString text = line;
        const int colon = line.indexOf(QLatin1String(": "));
        if (colon > 0 && line.left(colon).contains(QLatin1Char('@'))) {
            target = line.left(colon);
            text = line.mid(colon + 2);
        }
        if (target.isEmpty()) {
            Print(QStringLiteral("[hint] give --to or write \"name@domain: text\""));
        } else if (!FChat.IsLoggedIn()) {
            Print(QStringLiteral("[hint] not signed in yet"));
        } else {
            FChat.SendMessage(target, text);
            Print(QStringLiteral("[sent] ") + target + ": " + text);
        }
    }

    void GiveUpAfterTimeout() {
        if (FTimeoutSeconds <= 0) return;
        QTimer::singleShot(FTimeoutSeconds * 1000, &FApp, [this] {
            if (FChat.IsLoggedIn()) return;
            Print(QStringLiteral("[timeout] not signed in"));
            FExitCode = 1;
            FApp.quit();
        });
    }

    QCoreApplication& FApp;
    TJabberObject FChat;
    const QString FJid;
    const QString FTo;
    QStringList FPending;  // --send messages not yet sent
    const bool FExitAfterSend;
    const int FTimeoutSeconds;
    int FExitCode = 0;
    std::unique_ptr<QSocketNotifier> FInput;  // stdin; goes before the chat object does
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser options;
    DeclareOptions(options);
    options.process(app);
    if (!OptionsUsable(options)) return 2;
    ChatSession session(app, options);
    return session.Run();
}
