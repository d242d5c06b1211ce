// The start-up link: an XDG autostart entry ("~/.config/autostart/Link for Vela_Client.desktop")
// that starts the client with the user's session, with the argument "/AutoRun".
#pragma once

#include <QString>

namespace vela {

// The user's autostart folder ($XDG_CONFIG_HOME/autostart/), with a trailing "/".
QString AutoStartFolder();

// The start-up link's file for the running program: "%sLink for %s" + ".desktop".
QString AutoRunLinkFile(const QString& programName = QStringLiteral("Vela_Client"));

// enable: (re)creates the link to the running executable; otherwise removes it. Every failure is
// swallowed.
void CheckAutoRun(bool enable);

// At start: a link already in place (the installer's, or one the user keeps) counts as the choice to
// start with the session, so a settings file without that choice never removes it. Then the link is
// renewed for the running program, or removed when the choice is off.
void RenewAutoRun(bool& choice);

// Writes a desktop entry at linkFile that runs target with arguments in target's folder.
// Returns false when it could not be written (or the target cannot be expressed).
bool CreateLink(const QString& target, const QString& linkFile, const QString& description,
                const QString& arguments);

// The Exec value of a desktop entry for a program and its (space-separated) arguments, quoted
// and escaped as the Desktop Entry format requires.
QString DesktopExecValue(const QString& target, const QString& arguments);

}  // namespace vela
