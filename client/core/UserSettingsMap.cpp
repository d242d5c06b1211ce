// The settings rows mapping.
#include "client/core/UserSettingsMap.h"

namespace vela::core {

namespace {

bool Is(const QString& name, const char* key) {
    return name.compare(QLatin1String(key), Qt::CaseInsensitive) == 0;
}

}  // namespace

void ApplyUserSettingRows(const TSettingRows& rows, TSessionVars& v) {
    for (const auto& [name, value] : rows) {
        if (Is(name, "sipserver"))
            v._SIPSettings.Server = value;
        else if (Is(name, "sipuser"))
            v._SIPSettings.User = v._SIPSettings.Login = value;
        else if (Is(name, "sippassword"))
            v._SIPSettings.Password = value;
        else if (Is(name, "sipphonecommon"))
            v._PhoneNumberCommon = value;
        else if (Is(name, "sipcommonsale"))
            v._PhoneNumberCommonSale = value;
        else if (Is(name, "linename"))
            v._UserSettings.LineName = value;
        else if (Is(name, "ftpserver"))
            v._UserSettings.FtpServer = value;
        else if (Is(name, "ftpuser"))
            v._UserSettings.FtpUser = value;
        else if (Is(name, "ftppassword"))
            v._UserSettings.FtpPassword = value;
        else if (Is(name, "vncserver"))
            v._UserSettings.VNCserver = value;
        else if (Is(name, "jabbercommon"))
            v._JabberNumberCommon = value;
    }
}

void ApplyJabberSettingRows(const TSettingRows& rows, vela::chat::TJabberSettings& s,
                            QString& jabberNumberCommon, const QString& resource) {
    QString user;
    bool haveUser = false;
    for (const auto& [name, value] : rows) {
        if (Is(name, "jabberserver")) {
            // "host:port" names a server on another port than the usual one.
            const qsizetype colon = value.lastIndexOf(QLatin1Char(':'));
            bool ok = false;
            const uint port = colon > 0 ? value.mid(colon + 1).toUInt(&ok) : 0;
            if (ok && port > 0 && port < 65536) {
                s.Host = value.left(colon);
                s.Port = static_cast<uint16_t>(port);
            } else {
                s.Host = value;
            }
        } else if (Is(name, "jabberuser")) {
            user = value;
            haveUser = true;
        } else if (Is(name, "jabberpassword")) {
            s.JIDPassword = value;
        } else if (Is(name, "jabbercommon")) {
            jabberNumberCommon = value;
            s.EdTo = value;
        }
    }
    if (!haveUser) return;
    // The domain depends on the final host, so it is derived after every row was read.
    // A full address "node@domain" signs in as its node: the server knows the account by that name.
    const qsizetype at = user.indexOf(QLatin1Char('@'));
    s.JIDNode = at >= 0 ? user.left(at) : user;
    s.JIDDomain = at >= 0 ? user.mid(at + 1) : s.Host;
    s.JIDResource = resource;
}

bool IsSecretSetting(const QString& name) {
    return name.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
           name.contains(QLatin1String("code"), Qt::CaseInsensitive);
}

}  // namespace vela::core
