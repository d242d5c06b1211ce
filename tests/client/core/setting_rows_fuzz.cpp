// Fuzz target: the user's settings rows as the server sends them (one "name=value" row a line)
// applied to the session and chat settings, and the "host:port" values among them split the way
// the chat, FTP and diagnostics code split them. No crash, and every port taken is a real one.
#include <cstdint>
#include <cstdlib>

#include <QByteArray>
#include <QString>

#include "client/core/ChatFileTransfer.h"
#include "client/core/DiagnosticsProbes.h"
#include "client/core/UserSettingsMap.h"

using namespace vela::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    TSettingRows rows;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals < 0) continue;
        rows.emplace_back(line.left(equals), line.mid(equals + 1));
    }
    TSessionVars vars;
    ApplyUserSettingRows(rows, vars);
    vela::chat::TJabberSettings chat;
    QString common;
    ApplyJabberSettingRows(rows, chat, common, QStringLiteral("resource"));
    if (chat.Port == 0) std::abort();
    for (const auto& [name, value] : rows) {
        const TFtpServer ftp = ParseFtpServer(value);
        if (ftp.Port <= 0 || ftp.Port > 65535) std::abort();
        QString host;
        int port = 0;
        SplitHostPort(value, 5222, host, port);
        if (port <= 0 || port > 65535) std::abort();
        (void)IsSecretSetting(name);
    }
    (void)ParseFtpServer(vars._UserSettings.FtpServer);
    return 0;
}
