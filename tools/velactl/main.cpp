// velactl: drives a running Vela_Client from a shell. Sends one command with its parameters as a
// data-type 220 packet ([command, parameters]) over the client's command channel, waits for the
// 221 answer ([result code, result text]), prints "<code> <text>" and exits with the code.
#include "client/remote/CommandChannelClient.h"
#include "client/remote/CommandChannelSocketPath.h"
#include "client/remote/Cp1251.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextStream>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

using namespace vela::remote;

constexpr int kCommandDataType = 220;
constexpr int kDefaultTimeoutMs = 30000;  // sign-in and modal dialogs answer only when they end

// Exit statuses of velactl itself, apart from the client's result codes (0..4).
constexpr int kExitUsage = 64;
constexpr int kExitNotRepresentable = 65;  // a text the channel's code page cannot carry
constexpr int kExitNotRunning = 69;
constexpr int kExitBadAnswer = 70;
constexpr int kExitChannelBroken = 74;  // closed, unreadable or failed while the command was under way
constexpr int kExitNoAnswer = 124;

const char* const kUsage =
    "Использование: velactl [--timeout МС] [--socket ПУТЬ] [--stdin] КОМАНДА [ПАРАМЕТР...]\n"
    "Передаёт команду запущенному Vela_Client и печатает код и текст результата;\n"
    "код результата становится кодом завершения.\n"
    "  --timeout МС   сколько ждать ответа (по умолчанию 30000)\n"
    "  --socket ПУТЬ  канал клиента (по умолчанию $XDG_RUNTIME_DIR/Vela_Client<сеанс>)\n"
    "  --stdin        добавить к параметрам строку из стандартного ввода (например, пароль)\n"
    "Несколько параметров соединяются символом 3: velactl --stdin authorization ЛОГИН\n"
    "Команды: exit, hide, show_banner, show_common, show_history, show_services, show_news,\n"
    "show_statistics, authorization, show_registration, call.\n"
    "Коды завершения velactl: 64 неверные параметры, 65 символ не представим в Windows-1251,\n"
    "69 Vela_Client не запущен, 70 ответ не распознан, 74 канал закрыт или передал неверный пакет,\n"
    "124 нет ответа за время ожидания.\n";

void Err(const QString& text) {
    std::cerr << text.toStdString() << std::endl;
}

// The first character of text that Windows-1251 cannot represent, as "«x» (U+XXXX)".
std::optional<QString> UnrepresentableCharacter(const QString& text) {
    if (!HaveCp1251() || EncodeCp1251(text)) return std::nullopt;
    for (const char32_t code : text.toUcs4()) {
        const QString character = QString::fromUcs4(&code, 1);
        if (!EncodeCp1251(character))
            return QStringLiteral("«%1» (U+%2)")
                .arg(character, QStringLiteral("%1").arg(uint(code), 4, 16, QChar('0')).toUpper());
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    int timeoutMs = kDefaultTimeoutMs;
    QString socketPath;
    bool paramFromStdin = false;
    while (!args.isEmpty() && args.front().startsWith(QStringLiteral("--"))) {
        const QString option = args.takeFirst();
        if (option == QStringLiteral("--help")) {
            std::cout << kUsage;
            return 0;
        } else if (option == QStringLiteral("--stdin")) {
            paramFromStdin = true;
        } else if ((option == QStringLiteral("--timeout") || option == QStringLiteral("--socket")) &&
                   !args.isEmpty()) {
            const QString value = args.takeFirst();
            if (option == QStringLiteral("--socket")) {
                socketPath = value;
                continue;
            }
            bool ok = false;
            timeoutMs = value.toInt(&ok);
            if (!ok || timeoutMs < 0) {
                Err(QStringLiteral("velactl: неверное время ожидания: ") + value);
                return kExitUsage;
            }
        } else {
            Err(QStringLiteral("velactl: неизвестный параметр ") + option);
            std::cerr << kUsage;
            return kExitUsage;
        }
    }
    if (args.isEmpty()) {
        std::cerr << kUsage;
        return kExitUsage;
    }
    const QString command = args.takeFirst();
    if (paramFromStdin) {
        std::string line;
        std::getline(std::cin, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        args.append(QString::fromStdString(line));
    }
    const QString params = args.join(QChar(3));
    for (const QString& text : {command, params}) {
        if (const auto character = UnrepresentableCharacter(text)) {
            Err(QStringLiteral("velactl: символ %1 не представим в Windows-1251, канал его не передаёт")
                    .arg(*character));
            return kExitNotRepresentable;
        }
    }

    if (socketPath.isEmpty()) {
        try {
            socketPath = PipeSocketPath(kClientPipePrefix);
        } catch (const std::exception& e) {
            Err(QStringLiteral("velactl: ") + QString::fromUtf8(e.what()));
            return kExitNotRunning;
        }
    }

    TnpClientUnit channel;
    channel.SetOnData([](const TVariant&, int, int64_t) {});  // answers are matched by packet number
    // The client broadcasts every answer to all peers: a random start keeps two velactl runs from
    // taking each other's answers.
    channel.SetPacketCounter(int64_t(QRandomGenerator::system()->generate64() >> 17));
    if (!channel.Connect(socketPath)) {
        if (channel.ServerMissing())
            Err(QStringLiteral("velactl: Vela_Client не запущен (нет канала %1)").arg(socketPath));
        else
            Err(QStringLiteral("velactl: ") + channel.ErrorText());
        return kExitNotRunning;
    }

    TVariant answer;
    const int sent = channel.SendDatagramm(TVariant::Array({TVariant(command), TVariant(params)}),
                                           kCommandDataType, timeoutMs, 0, &answer);
    if (sent == TnpBaseUnit::sdNoAnswer && !channel.IsConnected()) {
        Err(QStringLiteral("velactl: ответа нет: ") + channel.ErrorText());
        return kExitChannelBroken;
    }
    if (sent == TnpBaseUnit::sdNoAnswer) {
        Err(QStringLiteral("velactl: нет ответа за %1 мс").arg(timeoutMs));
        return kExitNoAnswer;
    }
    if (sent != 0) {
        Err(QStringLiteral("velactl: команда не отправлена (%1)").arg(channel.ErrorText()));
        return kExitChannelBroken;
    }
    if (!answer.IsArray() || answer.Count() < 2 || !answer.AsArray().Items[0].IsInteger()) {
        Err(QStringLiteral("velactl: ответ клиента не распознан"));
        return kExitBadAnswer;
    }
    const int64_t code = answer.AsArray().Items[0].AsInt64();
    QTextStream(stdout) << code << ' ' << answer.AsArray().Items[1].ToText() << Qt::endl;
    return code >= 0 && code < kExitUsage ? int(code) : kExitBadAnswer;
}
