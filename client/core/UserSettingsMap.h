// How the user's server-side settings rows (name, value) become the session's chat, phone, FTP and
// line parameters. Names are compared ignoring case, unknown ones ignored, the last row wins.
#pragma once

#include <QString>

#include <utility>
#include <vector>

#include "client/core/SessionState.h"

namespace vela::core {

using TSettingRows = std::vector<std::pair<QString, QString>>;

// Applies the rows to vars: _SIPSettings (Server, User, Login, Password), _PhoneNumberCommon,
// _PhoneNumberCommonSale, _UserSettings (LineName, Ftp*, VNCserver) and _JabberNumberCommon.
void ApplyUserSettingRows(const TSettingRows& rows, TSessionVars& vars);
// Applies the chat rows to a chat settings record; resource is the JIDResource to give it.
void ApplyJabberSettingRows(const TSettingRows& rows, vela::chat::TJabberSettings& settings,
                            QString& jabberNumberCommon, const QString& resource);
// Whether a setting's value must not be written to a log (passwords).
bool IsSecretSetting(const QString& name);

}  // namespace vela::core
