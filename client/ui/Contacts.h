// The service's contact data and download addresses that the windows show: the sales department
// and the consultation line (about dialog, services page) and where the program is fetched for an
// update by hand. Each comes from the [Contacts] section of the settings file when set there, so a
// deployment gives its own; the values built in are only examples.
#pragma once

#include <QString>

namespace vela::ui {

struct TContacts {
    QString SalesPhone, SalesEmail, SalesWeb;
    QString SupportPhone, SupportEmail;
    QString SetupUrl;    // Vela_Setup, for an installation made with it
    QString PackageUrl;  // the Debian package, for an installation made with apt
};

// Reads [Contacts] of the settings file (SalesPhone, SalesEmail, SalesWeb, SupportPhone,
// SupportEmail, SetupUrl, PackageUrl); an empty or missing key keeps the built-in value.
TContacts ReadContacts(const QString& settingsFile);
// The contacts of this user's settings file.
TContacts Contacts();

}  // namespace vela::ui
