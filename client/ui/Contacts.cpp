/*
 * Builds the contact set from built-in defaults and then replaces each field that the settings
 * file's Contacts section sets. ReadContacts does the work for any given file, and Contacts
 * applies it to the default settings file of this user. A file that is missing or lacks the
 * section leaves every default in place, because only non-empty values overwrite.
 */
#include "client/ui/Contacts.h"

#include "client/core/ConnectSettings.h"
#include "common/IniFile.h"

namespace vela::ui {

TContacts ReadContacts(const QString& settingsFile) {
    TContacts c{QStringLiteral("+7 (800) 555-01-10"),
                QStringLiteral("sales@vela-support.example"),
                QStringLiteral("www.vela-support.example"),
                QStringLiteral("+7 (800) 555-01-20"),
                QStringLiteral("help@vela-support.example"),
                QStringLiteral("https://www.vela-support.example/download/Vela_Setup"),
                QStringLiteral("https://www.vela-support.example/download/vela-client_amd64.deb")};
    IniFile ini;
    ini.Load(settingsFile);
    // Maps each ini key to the field it fills, so a new contact field also needs an entry here to
    // become configurable.
    const std::pair<const char*, QString*> keys[] = {
        {"SalesPhone", &c.SalesPhone},     {"SalesEmail", &c.SalesEmail},     {"SalesWeb", &c.SalesWeb},
        {"SupportPhone", &c.SupportPhone}, {"SupportEmail", &c.SupportEmail}, {"SetupUrl", &c.SetupUrl},
        {"PackageUrl", &c.PackageUrl}};
    for (const auto& [key, value] : keys) {
        // The value is trimmed first, so a value made only of spaces counts as empty and keeps the
        // built-in default.
        const QString text = ini.value(QStringLiteral("Contacts/") + QLatin1String(key)).toString().trimmed();
        if (!text.isEmpty()) *value = text;
    }
    return c;
}

TContacts Contacts() {
    return ReadContacts(core::DefaultSettingsFileName());
}

}  // namespace vela::ui
