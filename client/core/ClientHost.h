// IClientHost: what the session controller asks of the program around it — the main window in the
// desktop program, a headless stand-in without one. The controller calls it on the GUI thread and
// runs fine without one (every request is then only logged).
#pragma once

#include <QString>

#include "client/core/SharedKinds.h"

namespace vela::core {

class IClientHost {
public:
    virtual ~IClientHost() = default;
    // Switch the view (pipe commands, and vmUpdate when the server demands a newer client).
    virtual void SetViewMode(TViewMode mode) = 0;
    // Run the program's exit path (sign out once, close, tear down).
    virtual void ExitAction() = 0;
    // The sign-in dialog: opened for a saved login without automatic sign-in; closed before a sign-in
    // another program asked for.
    virtual void ShowLoginDialog() = 0;
    virtual void CloseLoginDialog() = 0;
    // The registration dialog, modal: returns when it has been closed.
    virtual void ShowRegistration() = 0;
    // An error the user must see (object-store errors escaping an operation).
    virtual void ShowError(const QString& text) = 0;
    // The remote-access code dialog, one at a time: for the customer showing `code` to read out, for
    // the operator with an empty field the typed code is returned in `code`; `notice`, when given,
    // tells the operator why she is asked again. True when confirmed; false at once while another
    // such dialog is open. Without a window nothing is confirmed.
    virtual bool AskRemoteControlCode(bool onOperator, QString& code, const QString& notice) {
        (void)onOperator;
        (void)code;
        (void)notice;
        return false;
    }
    // Closes an open code dialog as cancelled (the other side no longer waits).
    virtual void CloseRemoteControlCode() {}
    // A message box with a title.
    virtual void ShowMessage(const QString& title, const QString& text) {
        (void)title;
        (void)text;
    }
};

}  // namespace vela::core
