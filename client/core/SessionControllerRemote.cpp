// TClient, remote control: the session states and their history messages, the customer's start and
// stop, the operator's answer to a ready customer, and the two screen-sharing libraries.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include "client/core/ConnectSettings.h"
#include "client/core/JabberCmd.h"
#include "client/core/RemoteControlRules.h"
#include "client/core/SessionController.h"
#include "client/store/VelaDataSupport.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"

namespace vela::core {

namespace {

constexpr char kControlLibrary[] = "libvela_control.so";
constexpr char kViewerLibrary[] = "libvela_viewer.so";

// The controller the library callbacks report to (a plain C callback carries no object).
QPointer<TClient> gRemoteControlOwner;

// The libraries trust the relay as the data exchange trusts the service: system CAs plus the extra
// CA file of the settings, which they read from the environment.
void ShareExtraCAFile() {
    if (!ConnectSettings.CAFile.isEmpty()) qputenv("VELA_SOAP_CA_FILE", ConnectSettings.CAFile.toLocal8Bit());
}

QString ResultText(bool result) {
    return result ? QStringLiteral("-1") : QStringLiteral("0");
}

void ClientCallBack(const char* message, int code) {
    try {
        const QString text = QString::fromUtf8(message == nullptr ? "" : message);
        _Log(QStringLiteral("CallBackFunc"),
             QStringLiteral("OnSetCallBackFunc. code=%1, Msg=%2").arg(code).arg(text));
        TClient* owner = gRemoteControlOwner.data();
        if (owner == nullptr) return;
        // Handed to the GUI thread without waiting for it: the GUI thread may at this moment be
        // waiting for the library's own thread in Disconnect.
        vela::PostQueued(owner, [owner, text, code] { owner->OnRemoteControlClientReport(text, code); });
    } catch (...) {
    }
}

void OperatorCallBack(const char* message, int code) {
    try {
        _Log(QStringLiteral("CallBackFunc"), QStringLiteral("OnSetCallBackFuncOper. code=%1, Msg=%2")
                                                 .arg(code)
                                                 .arg(QString::fromUtf8(message == nullptr ? "" : message)));
        // A viewing session that ended is unloaded like the sharing one, after the same delay.
        TClient* owner = gRemoteControlOwner.data();
        const QString text = QString::fromUtf8(message == nullptr ? "" : message);
        if (owner != nullptr && (code == 1 || code == 2))
            vela::PostQueued(owner, [owner, text, code] {
                owner->OnRemoteControlViewerReport(text, code);
                if (code == 2) owner->OnRemoteControlViewerEnded();
            });
    } catch (...) {
    }
}

}  // namespace

void TClient::SetRemoteControlState(TRemoteControlState state) {
    if (FRemoteControlState == state) return;
    const TRemoteControlState previous = FRemoteControlState;
    FRemoteControlState = state;
    const auto elapsed = [this] {
        return QStringLiteral(" (время соединения ") +
               ElapsedText(FRemoteControlConnectedTime.secsTo(QDateTime::currentDateTime())) +
               QLatin1Char(')');
    };
    switch (state) {
        case rc_None:
            if (previous == rc_Connected && !FRemoteControlMessage.isEmpty())
                SendServiceMsgToHistory(FRemoteControlMessage + elapsed(), hmtRemote, false);
            // A wait the sharing library ended by itself (the relay sent the customer away, or it could
            // not be reached): the customer learns why from the library's message.
            else if (previous == rc_ClientReady && !FRemoteControlMessage.isEmpty())
                SendServiceMsgToHistory(FRemoteControlMessage, hmtRemote, false);
            FRemoteControlConnectedTime = QDateTime();
            Timer_DisconnectVNC.start();
            break;
        case rc_ClientReady:
            RemoteControl_SendUserReady();
            RemoteControl_StartClient();
            break;
        case rc_OperatorReady:
            break;
        case rc_Connected:
            FRemoteControlConnectedTime = QDateTime::currentDateTime();
            SendServiceMsgToHistory(FRemoteControlMessage, hmtRemote, false);
            break;
        case rc_Canceled:
            SendServiceMsgToHistory(
                previous == rc_Connected
                    ? QStringLiteral("Завершено удаленное управление") + elapsed()
                    : QStringLiteral("Завершено ожидание подключения консультанта для удаленного управления"),
                hmtRemote, true);
            SetRemoteControlState(rc_None);
            break;
    }
    DoUpdateStatus();
    emit OnRemoteControlStateChange();
}

void TClient::RemoteControlAction() {
    if (FRemoteControlState != rc_None) {
        SetRemoteControlState(rc_Canceled);
        DoUpdateStatus();
        return;
    }
    const QString consultant = Var()._PersonalUserID;
    if (consultant.isEmpty() || GetUserStatus(consultant) == 0) {
        if (FHost)
            FHost->ShowMessage(QStringLiteral("Удаленный доступ"),
                               QStringLiteral("Консультант в настоящее время недоступен.\n"));
        return;
    }
    QString code = MakeRemoteControlCode();
    if (FHost == nullptr || !FHost->AskRemoteControlCode(false, code)) {
        SetRemoteControlState(rc_None);
        return;
    }
    Session().Edit()->_UserSettings.RemoteControl_Code = code;
    SetRemoteControlState(rc_ClientReady);
    DoUpdateStatus();
}

void TClient::RemoteControlUserReady() {
    QString code;
    if (FHost != nullptr && FHost->AskRemoteControlCode(true, code)) RemoteControl_StartViewer(code);
}

void TClient::RemoteControl_SendUserReady() {
    if (Var()._PersonalJabberNumber.isEmpty()) return;
    JabberSendMessage(Var()._PersonalJabberNumber,
                      CreateJabberCmd(QStringLiteral("remotecontroluserready"), {}, {}) +
                          QStringLiteral("Удаленный доступ. Ожидание подключения консультанта"));
}

QString TClient::RemoteControlClientLibrary() const {
    if (FRemoteLibraryDir.isEmpty() && vela::store::VelaDataSupport::IsInstalled())
        return vela::store::VelaDataSupport::VNCClientDllName();
    const QString dir =
        FRemoteLibraryDir.isEmpty() ? QCoreApplication::applicationDirPath() : FRemoteLibraryDir;
    return QDir(dir).filePath(QString::fromLatin1(kControlLibrary));
}

QString TClient::RemoteControlViewerLibrary() const {
    // An installed program has the viewer from the data package; a build tree has it beside the program.
    if (FRemoteLibraryDir.isEmpty() && QFileInfo::exists(vela::store::VelaDataSupport::VNCViewerDllName()))
        return vela::store::VelaDataSupport::VNCViewerDllName();
    const QString dir =
        FRemoteLibraryDir.isEmpty() ? QCoreApplication::applicationDirPath() : FRemoteLibraryDir;
    return QDir(dir).filePath(QString::fromLatin1(kViewerLibrary));
}

bool TClient::RemoteControlClientLoaded() const {
    return VNCClientHandle && VNCClientHandle->Loaded();
}
bool TClient::RemoteControlViewerLoaded() const {
    return VNCViewerHandle && VNCViewerHandle->Loaded();
}

void TClient::RemoteControl_StartClient() {
    const QString file = RemoteControlClientLibrary();
    if (!QFileInfo::exists(file)) return;
    if (!VNCClientHandle) VNCClientHandle = std::make_unique<TRemoteLibrary>();
    if (!VNCClientHandle->Load(file)) return;
    gRemoteControlOwner = this;
    VNCClientHandle->SetCallBackFunc(ClientCallBack);
    ShareExtraCAFile();
    const RelayAddress relay = SplitRelayAddress(Var()._UserSettings.VNCserver);
    QString code = Var()._UserSettings.RemoteControl_Code;
    const QByteArray digits = code.remove(QLatin1Char(' ')).toLatin1();
    const bool result =
        VNCClientHandle->Connect(relay.host.constData(), relay.port,
                                 static_cast<int>(Var()._UserSettings.RemoteControl_Id), digits.constData());
    _Log(QStringLiteral("RemoteControl_StartClient"),
         QStringLiteral("Client_Connect. Result=%1").arg(ResultText(result)));
}

void TClient::RemoteControl_StartViewer(const QString& code) {
    const QString file = RemoteControlViewerLibrary();
    if (!QFileInfo::exists(file)) return;
    if (!VNCViewerHandle) VNCViewerHandle = std::make_unique<TRemoteLibrary>();
    if (!VNCViewerHandle->Load(file)) return;
    gRemoteControlOwner = this;
    VNCViewerHandle->SetCallBackFunc(OperatorCallBack);
    ShareExtraCAFile();
    const RelayAddress relay = SplitRelayAddress(Var()._UserSettings.VNCserver);
    QString digits = code;
    digits.remove(QLatin1Char(' '));
    const bool result = VNCViewerHandle->Connect(relay.host.constData(), relay.port,
                                                 RemoteControlSessionOf(Var()._PersonalPhoneNumber),
                                                 digits.toLatin1().constData());
    _Log(QStringLiteral("RemoteControl_StartViewer"),
         QStringLiteral("Viewer_Connect. Result=%1").arg(ResultText(result)));
}

void TClient::OnRemoteControlClientReport(const QString& message, int code) {
    try {
        FRemoteControlMessage = message;
        if (code == 1) SetRemoteControlState(rc_Connected);
        if (code == 2) SetRemoteControlState(rc_None);
        FRemoteControlMessage.clear();
    } catch (...) {
        FRemoteControlMessage.clear();
    }
}

void TClient::OnRemoteControlViewerReport(const QString& message, int code) {
    const QString self = Var()._UserSettings.UserID;
    if (code == 1) {
        FViewerConnectedTime = QDateTime::currentDateTime();
        emit OnJabberMsgPrepared(false, hmtRemote, QString(), QStringLiteral("Я"), self, message);
    } else if (code == 2 && FViewerConnectedTime.isValid()) {
        const qint64 seconds = FViewerConnectedTime.secsTo(QDateTime::currentDateTime());
        FViewerConnectedTime = QDateTime();
        emit OnJabberMsgPrepared(false, hmtRemote, QString(), QStringLiteral("Я"), self,
                                 QStringLiteral("Удаленное управление завершено (время соединения ") +
                                     ElapsedText(seconds) + QLatin1Char(')'));
    }
}

void TClient::OnRemoteControlViewerEnded() {
    if (FRemoteControlState == rc_None) Timer_DisconnectVNC.start();
}

void TClient::RemoteControl_DisconnectClient() {
    if (!RemoteControlClientLoaded()) return;
    const bool result = VNCClientHandle->Disconnect ? VNCClientHandle->Disconnect() : false;
    _Log(QStringLiteral("RemoteControl_DisconnectClient"),
         QStringLiteral("Client_Disconnect. Result=%1").arg(ResultText(result)));
    VNCClientHandle->Unload();
}

void TClient::RemoteControl_DisconnectViewer() {
    if (!RemoteControlViewerLoaded()) return;
    // The viewing library's Disconnect returns once its session thread has ended.
    const bool result = VNCViewerHandle->Disconnect ? VNCViewerHandle->Disconnect() : false;
    _Log(QStringLiteral("RemoteControl_DisconnectViewer"),
         QStringLiteral("Viewer_CancleConnect. Result=%1").arg(ResultText(result)));
    VNCViewerHandle->Unload();
}

void TClient::RemoteControlTeardown() {
    Timer_DisconnectVNC.stop();
    RemoteControl_DisconnectClient();
    RemoteControl_DisconnectViewer();
}

}  // namespace vela::core
