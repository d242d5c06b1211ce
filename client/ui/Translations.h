// The interface's language. Its texts are written in Russian; a system whose language is another
// one gets the English translation (compiled into the program's resources). The C locale names no
// language and keeps the texts as written.
#pragma once

#include <QLocale>
#include <QString>

class QCoreApplication;

namespace vela::ui {

// The translation file (without ".qm") the locale calls for; empty: none, the texts as written.
QString TranslationFor(const QLocale& locale);

// Installs the translation the locale calls for, replacing one installed before; true when one was
// installed. Call it before the first window is made.
bool InstallTranslation(QCoreApplication& app, const QLocale& locale = QLocale::system());

// The locale the interface speaks in: the installed translation's language, else Russian. Dates and
// month names shown beside the texts follow it.
QLocale InterfaceLocale();

}  // namespace vela::ui
