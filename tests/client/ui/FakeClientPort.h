// A session controller for window tests: the test sets the session state and reads the requests
// the windows made, in order.
#pragma once

#include <QStringList>

#include <functional>

#include "client/core/ClientPort.h"

namespace vela::ui::test {

// Each action the windows can request appends its name to calls; State and StoreStatusText return
// set values without recording.
class FakeClientPort final : public core::TClientPort {
public:
    core::TSessionView state;
    QStringList calls;                // every request, in order
    // Runs after "UnLogin" is recorded, so the request is listed even when this throws.
    std::function<void()> onUnLogin;  // runs inside ITiva_UnLogin (to raise errors)
    // BeginService stores the author id and user JID; EndService stores the id with an empty
    // second part.
    std::pair<QString, QString> lastService;

    const core::TSessionView& State() const override { return state; }
    void ITiva_AnswerCall() override { calls << QStringLiteral("AnswerCall"); }
    void ITiva_DropCall() override { calls << QStringLiteral("DropCall"); }
    void ITiva_UnLogin() override {
        calls << QStringLiteral("UnLogin");
        if (onUnLogin) onUnLogin();
    }
    void ITiva_SaveSettings() override { calls << QStringLiteral("SaveSettings"); }
    void CallMakeOnSipCommonSale() override { calls << QStringLiteral("CallSale"); }
    void RemoteControl() override { calls << QStringLiteral("RemoteControl"); }
    void BeginService(const QString& authorId, const QString& userJid) override {
        calls << QStringLiteral("BeginService");
        lastService = {authorId, userJid};
    }
    void EndService(const QString& id) override {
        calls << QStringLiteral("EndService");
        lastService = {id, QString()};
    }
    void SyncHistory() override { calls << QStringLiteral("SyncHistory"); }
    QString StoreStatusText() const override { return QStringLiteral("store ok"); }
    void LoadSettings() override { calls << QStringLiteral("LoadSettings"); }
    void Init() override { calls << QStringLiteral("Init"); }
    void ReleaseVisualInterfaces() override { calls << QStringLiteral("ReleaseVisualInterfaces"); }
    void SetExit() override { calls << QStringLiteral("SetExit"); }
    void SetUpdating() override { calls << QStringLiteral("SetUpdating"); }
    void Done() override { calls << QStringLiteral("Done"); }

    // Marks the user as present and authorized under that name.
    void SignIn(const QString& name) {
        state.UserAuthorized = true;
        state.UserIsEmpty = false;
        state.UserName = name;
    }
    // Clears authorization and the name; UserIsEmpty keeps its value.
    void SignOut() {
        state.UserAuthorized = false;
        state.UserName.clear();
    }
    // Sets both CallState and Call.State, so readers of either see the same state; inbound is
    // stored as 1 or 0.
    void SetCall(int callState, bool inbound) {
        state.CallState = callState;
        state.Call.State = callState;
        state.Call.InboundCall = inbound ? 1 : 0;
    }
};

}  // namespace vela::ui::test
