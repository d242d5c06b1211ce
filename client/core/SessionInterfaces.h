// SessionInterfaces: ITivainterface and ISIPVisualInterface, how the window and the phone reach the session
// controller inside the process. The controller implements both and publishes them in _ITivainterface and
// _SIP_VisualInterface while it lives.
#pragma once

#include "client/core/SessionTypes.h"

namespace vela::core {

// {6CF5D150-5E76-4197-B2F5-81A1AA3567C0}
class ITivainterface {
public:
    virtual ~ITivainterface() = default;
    virtual void ITiva_SaveSettings() = 0;    // save settings, re-apply the phone, report the change
    virtual void ITiva_Login() = 0;           // sign in with the saved or the anonymous account
    virtual void ITiva_UnLogin() = 0;         // sign out a named user, then sign in anonymously
    virtual void ITiva_AnswerCall() = 0;      // make or answer a call
    virtual void ITiva_DropCall() = 0;        // drop the call
    virtual void ITiva_HoldUnholdCall() = 0;  // toggle hold
    virtual void ITiva_RedirectCall() = 0;    // nothing
    virtual void ITiva_CallInfo2(const TCallData& callData) = 0;  // a call report from the phone
};

// {F2A9A3DF-9434-47B8-9E70-13F0339DE835}: the phone's view of its host.
class ISIPVisualInterface {
public:
    virtual ~ISIPVisualInterface() = default;
    virtual void SetVisible(bool visible) = 0;
    virtual void PrepareSettings() = 0;
    virtual void SetSIPRegistered(bool registered) = 0;
    virtual void RefreshLine(int lineIndex, int state) = 0;
};

extern ITivainterface* _ITivainterface;
extern ISIPVisualInterface* _SIP_VisualInterface;

}  // namespace vela::core
