// TClient: commands of other programs over the command channel (data type 220) and their answers
// (data type 221: result code and text).
#include <QCoreApplication>

#include "client/core/ClientError.h"
#include "client/core/ConnectSettings.h"
#include "client/core/uTiva_Client.h"
#include "client/core/uTiva_Errors.h"
#include "client/remote/Variant.h"
#include "client/remote/npServerUnit.h"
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
    if (!SAData.IsArray()) {
        _Log(QStringLiteral("Com_Vela_Command"), QStringLiteral("not an array; no answer"));
        return false;
    }
    const auto& items = SAData.AsArray().Items;
    const QString command = items.size() > 0 ? items[0].ToText() : QString();
    const QString params = items.size() > 1 ? items[1].ToText() : QString();
    QString text;
    const int code = RunVelaCommand(command, params, text);
    // The command and its result; the parameters may hold a password and are not logged.
    _Log(QStringLiteral("Com_Vela_Command"), QStringLiteral("%1: %2").arg(command.left(64)).arg(code));
    SendAnswer(code, text, PacketNumber);
    return true;
}

int TClient::RunVelaCommand(const QString& command, const QString& params, QString& errorText) {
    auto is = [&command](const char* word) {
        return command.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    auto view = [this](TViewMode mode) {
        if (FHost) FHost->SetViewMode(mode);
    };
    int code = vcrOk;
    try {
        if (is("exit")) {
            if (FHost)
                FHost->ExitAction();
            else
                QCoreApplication::quit();
        } else if (is("hide")) {
            view(vmNone);
        } else if (is("show_banner")) {
            view(vmBanner);
        } else if (is("show_common")) {
            view(vmCommon);
        } else if (is("show_history")) {
            view(vmCalls);
        } else if (is("show_services")) {
            view(vmServices);
        } else if (is("show_news")) {
            view(vmNews);
        } else if (is("show_statistics")) {
            view(vmStatistics);
        } else if (is("authorization")) {
            const QString login = params.section(QChar(3), 0, 0);
            const QString password = params.section(QChar(3), 1, 1);
            // Exact comparison: another spelling is another sign-in, checked by the server.
            const bool same = Var()._UserAuthorized && ConnectSettings.FLogin == login &&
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
        } else if (is("show_registration")) {
            if (FHost) FHost->ShowRegistration();
        } else if (is("call")) {
            // While our own call still rings at the far end there is nothing to answer and no line
            // for another call.
            if (Var()._CallsAvailable && !OwnCallConnecting())
                CallMakeOrAnswer();
            else
                code = vcrCallsUnavailable;
        } else {
            code = vcrNotSupported;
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
