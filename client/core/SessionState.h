// SessionState: the process-wide session state — what the controller knows about the signed-in user,
// the consultant, the chat, the phone and the current call — as one observable object the window
// reads. Written on the GUI thread only, through Edit(); every finished edit raises changed().
#pragma once

#include <QObject>
#include <QString>

#include "client/chat/JabberSettings.h"
#include "client/core/SessionTypes.h"
#include "client/voice/PhoneTypes.h"

namespace vela::core {

class TClient;

// The session variables, named as the rest of the client knows them.
struct TSessionVars {
    bool _UserAuthorized = false;  // a named user is signed in
    bool _UserIsEmpty = false;     // the anonymous account is signed in
    QString _UserName;             // the signed-in user's full name
    TUserSettings _UserSettings;
    vela::voice::TSIPSettings _SIPSettings;
    vela::chat::TJabberSettings _JabberSettings;
    QString _PhoneNumberCommon;      // general support line
    QString _PhoneNumberCommonSale;  // sales line
    QString _JabberNumberCommon;     // the support desk's chat address
    // The consultant currently serving this customer (chat commands; cleared at sign-out).
    QString _PersonalPhoneNumber;
    QString _PersonalJabberNumber;
    QString _PersonalUserID;
    QString _PersonalUserFIO;
    QString _PersonalUserLogin;
    bool _CallsAvailable = false;  // the phone is registered
    bool _ChatAvailable = false;   // the chat is signed in
    bool _Updating = false;        // a program update is running
    int _CallState = cisNone;      // the last call state reported
    TCallDataCurrent _Call;        // the current (or last) call
    QString _TmpPhoneNumber;       // one-shot number override for the next call
    bool _ServerAvailable = true;  // the data service answered the last probe
};

class TSessionState : public QObject {
    Q_OBJECT
public:
    // A write access; changed() is raised when the outermost edit ends.
    class TEdit {
    public:
        explicit TEdit(TSessionState& owner);
        ~TEdit();
        TEdit(const TEdit&) = delete;
        TEdit& operator=(const TEdit&) = delete;
        TSessionVars* operator->() { return &FOwner.FVars; }
        TSessionVars& operator*() { return FOwner.FVars; }

    private:
        TSessionState& FOwner;
    };

    const TSessionVars& Vars() const { return FVars; }
    TEdit Edit() { return TEdit(*this); }
    // Back to the values of a fresh process.
    void Reset();

signals:
    void changed();

private:
    TSessionVars FVars;
    int FEditDepth = 0;
};

// The state of this process.
TSessionState& Session();
// Read access: Var()._UserAuthorized.
inline const TSessionVars& Var() {
    return Session().Vars();
}

// The controller of this process (set and cleared by whoever creates it).
extern TClient* Client;

}  // namespace vela::core
