// TJabberSettings: the chat connection settings record, and the chat state shared with the rest of the
// client (_JabberSettings, _ChatAvailable, _JabberError, _JabberAuthResult), written on the main thread.
#pragma once

#include "client/chat/CustomSocket.h"

#include <QString>

#include <cstdint>

namespace vela::chat {

struct TJabberSettings {
    QString Host;
    uint16_t Port = 5222;
    TProxyType ProxyType = P_NONE;
    uint16_t ProxyPort = 8080;
    QString ProxyPassword;
    QString ProxyHost;
    QString ProxyUser;
    bool ProxyAuth = false;
    QString JIDNode;
    QString JIDDomain;
    QString JIDResource = QStringLiteral("Тестовый пользователь");
    QString JIDPassword;
    QString EdTo;             // the consultant's chat address
    bool RequireTls = false;  // sign in only inside TLS (otherwise TLS whenever the server offers it)
    QString ExtraCAFile;      // PEM file trusted besides the system's store; empty: the environment's

    void Clear() { *this = TJabberSettings(); }
    bool IsEmpty() const { return JIDNode.isEmpty(); }
    // EdTo, with "@" and JIDDomain appended when it holds no "@".
    QString GetRemoteJID() const {
        return EdTo.contains(QLatin1Char('@')) ? EdTo : EdTo + QLatin1Char('@') + JIDDomain;
    }
};

extern TJabberSettings _JabberSettings;  // filled by the session controller from the server's parameters
extern bool _ChatAvailable;              // the chat is signed in
extern QString _JabberError;             // the last chat error, prefixed with its kind
extern QString _JabberAuthResult;        // "not-authorized" after the server refused the credentials

// The environment variable naming the extra CA file when the setting names none (shared with the
// exchange, so that one file serves both connections to the service).
inline constexpr char kExtraCAFileEnv[] = "VELA_SOAP_CA_FILE";

}  // namespace vela::chat
