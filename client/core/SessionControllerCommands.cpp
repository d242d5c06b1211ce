// TClient: commands of other programs over the command channel (data type 220) and their answers
// (data type 221: result code and text).
#include <QCoreApplication>

#include "client/core/ClientError.h"
#include "client/core/CommandResultCodes.h"
#include "client/core/ConnectSettings.h"
#include "client/core/SessionController.h"
#include "client/core/VelaCommand.h"
#include "client/remote/CommandChannelServer.h"
#include "client/remote/Variant.h"
#include "common/BaseLog.h"

namespace vela::core {

void TClient::OnNPData(const vela::remote::TVariant& SAData, int DataType, int64_t PacketNumber) {
    // One line per command (Com_Vela_Command writes it): a burst of commands must not flood the log.
    try {
        if (DataType == kPipeDataCommand)
            Com_Vela_Command(SAData, PacketNumber);
        else
            _Log(QStringLiteral("OnNPData"), QStringLiteral("DataType=%1 ignored").arg(DataType));
    } catch (const std::exception& e) {
        _Log(QStringLiteral("OnNPData"), ErrorText(e));
    }
}

bool TClient::Com_Vela_Command(const vela::remote::TVariant& SAData, int64_t PacketNumber) {
    const std::optional<TVelaCommand> command = ReadVelaCommand(SAData);
    if (!command) {
        _Log(QStringLiteral("Com_Vela_Command"), QStringLiteral("not an array; no answer"));
        return false;
    }
    QString text;
    const int code = RunVelaCommand(*command, text);
    // The command and its result; the parameters may hold a password and are not logged.
    _Log(QStringLiteral("Com_Vela_Command"), QStringLiteral("%1: %2").arg(command->Word.left(64)).arg(code));
    SendAnswer(code, text, PacketNumber);
    return true;
}

int TClient::RunVelaCommand(const QString& command, const QString& params, QString& errorText) {
    using vela::remote::TVariant;
    return RunVelaCommand(*ReadVelaCommand(TVariant::Array({TVariant(command), TVariant(params)})),
                          errorText);
}

int TClient::RunVelaCommand(const TVelaCommand& command, QString& errorText) {
    auto view = [this](TViewMode mode) {
        if (FHost) FHost->SetViewMode(mode);
    };
    int code = vcrOk;
    try {
        switch (command.Kind) {
            case TVelaCommandKind::Exit:
                if (FHost)
                    FHost->ExitAction();
                else
                    QCoreApplication::quit();
                break;
            case TVelaCommandKind::Hide:
                view(vmNone);
                break;
            case TVelaCommandKind::ShowBanner:
                view(vmBanner);
                break;
            case TVelaCommandKind::ShowCommon:
                view(vmCommon);
                break;
            case TVelaCommandKind::ShowHistory:
                view(vmCalls);
                break;
            case TVelaCommandKind::ShowServices:
                view(vmServices);
                break;
            case TVelaCommandKind::ShowNews:
                view(vmNews);
                break;
            case TVelaCommandKind::ShowStatistics:
                view(vmStatistics);
                break;
            case TVelaCommandKind::Authorization: {
                const QString& login = command.Login;
                const QString& password = command.Password;
                // Logins are the same in any letter case (the server's spelling is the saved one), so
                // another spelling must not sign in again and drop a running call. The password is
                // compared exactly: another one is another sign-in, checked by the server.
                const bool same = Var()._UserAuthorized &&
                                  ConnectSettings.FLogin.compare(login, Qt::CaseInsensitive) == 0 &&
                                  ConnectSettings.FPassword == password;
                if (!same) {
                    const QString oldLogin = ConnectSettings.FLogin;
                    const QString oldPassword = ConnectSettings.FPassword;
                    ConnectSettings.FLogin = login;
                    ConnectSettings.FPassword = password;
                    FUser.reset();
                    if (FHost) FHost->CloseLoginDialog();
                    try {
                        ITiva_Login();
                    } catch (...) {
                        // Refused credentials never become the saved ones.
                        ConnectSettings.FLogin = oldLogin;
                        ConnectSettings.FPassword = oldPassword;
                        throw;
                    }
                }
                if (Var()._Updating) code = vcrUpdating;
                break;
            }
            case TVelaCommandKind::ShowRegistration:
                if (FHost) FHost->ShowRegistration();
                break;
            case TVelaCommandKind::Call:
                // While our own call still rings at the far end there is nothing to answer and no line
                // for another call.
                if (Var()._CallsAvailable && !OwnCallConnecting())
                    CallMakeOrAnswer();
                else
                    code = vcrCallsUnavailable;
                break;
            case TVelaCommandKind::NotSupported:
                code = vcrNotSupported;
                break;
        }
    } catch (const std::exception& e) {
        errorText = GetErrorDescription(vcrException) + QStringLiteral(". ") + ErrorText(e);
        return vcrException;
    }
    errorText = GetErrorDescription(code);
    return code;
}

void TClient::SendAnswer(int code, const QString& text, int64_t packetNumber) {
    if (!FPipeServer) return;
    using vela::remote::TVariant;
    FPipeServer->SendDatagramm(TVariant::Array({TVariant(code), TVariant(text)}), kPipeDataAnswer,
                               kPipeAnswerTimeoutMs, packetNumber);
}

}  // namespace vela::core
