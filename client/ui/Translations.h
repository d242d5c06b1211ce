// The interface's language. Its texts are written in Russian; a system whose language is another
// one gets the English translation (compiled into the program's resources). The C locale names no
// language and keeps the texts as written. The Language setting chooses one regardless of the
// system. Qt's own texts (standard buttons, the file dialog) follow in the same language.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace vela::ui {

// The translation file (without ".qm") the locale calls for; empty: none, the texts as written.
QString TranslationFor(const QLocale& locale);

// The Language setting of this user's settings file, read before the session reads the rest.
QString SavedLanguage();
// The locale for a Language setting: "ru" Russian, "en" English, anything else the system's.
QLocale LocaleForLanguage(const QString& language);

// Installs the translation the locale calls for, and Qt's own texts in the language the interface
// then speaks, replacing those installed before; true when the program's translation was installed.
// Call it before the first window is made.
bool InstallTranslation(QCoreApplication& app, const QLocale& locale = QLocale::system());
// True when Qt's own texts in the interface's language are installed.
bool QtTranslationInstalled();

// The locale the interface speaks in: the installed translation's language, else Russian. Dates and
// month names shown beside the texts follow it.
QLocale InterfaceLocale();

}  // namespace vela::ui
