// Vela_Setup: installs the client from the installer's own folder for this user (for the whole machine
// when run as root), or removes it again when started as "__uninstall" or with the switch "uninstall".
#include "setup/ClientCloser.h"
#include "setup/SetupEngine.h"
#include "setup/SetupGuard.h"
#include "setup/SetupWizard.h"

#include "common/BaseLog.h"
#include "common/ProdMutex.h"

#include <QApplication>
#include <QFileInfo>
#include <QThread>

namespace {

using namespace vela::setup;

// Keeps the window responsive while waiting.
void ResponsiveWait(int ms) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
    QThread::msleep(static_cast<unsigned long>(ms));
}

// Asks a running client of the installed program to quit; false when the user gives up. The removal
// asks the user first: the client is in use, and removing it is no update that brings it back.
bool CloseRunningClient(const QString& program, bool askFirst) {
    if (askFirst && ClientRunning() && !OwnClientProcesses(program).isEmpty() &&
        !AskYesNo(nullptr, QStringLiteral("Запущена программа Ко-Бревик: Вела.\r\nЗакрыть ее и продолжить "
                                          "удаление?")))
        return false;
    while (ClientRunning() && !OwnClientProcesses(program).isEmpty()) {
        AskClientToQuit(program);
        if (WaitForClientToQuit(program, 3000, ResponsiveWait)) return true;
        if (!AskRetryCancel(nullptr, QStringLiteral("Запущена программа Ко-Бревик: Вела.\r\nДля продолжения "
                                                    "установки ее необходимо закрыть.")))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    vela::StartLog(vela::LogMode::NameOnly);  // the installer writes no log
    const bool uninstall = UninstallRequested(app.arguments());

    const QString source = QCoreApplication::applicationDirPath();
    const TSetupPaths paths = TSetupPaths::ForCurrentUser(source);
    if (!TakeSetupGuard(paths.MachineWide)) {
        ShowInformation(nullptr, QStringLiteral("Программа установки %1 уже запущена.")
                                     .arg(QString::fromUtf8(kDefaultProductName)));
        return 1;
    }
    if (!CloseRunningClient(paths.Program(), uninstall)) {
        vela::DestroyAllProductMutex();
        return 1;
    }
    TSetupEngine engine(paths, QCoreApplication::applicationFilePath(), ResponsiveWait);
    const TSetupOptions options = ReadSetupOptions(source);
    TfmVela_Setup form(engine, options, uninstall ? opUnInstall : opInstall);
    int code = 0;
    if (options.HideMode != 0 && !uninstall) {
        form.RunHidden();
        code = form.Failed() ? 1 : 0;
    } else {
        form.show();
        form.exec();
    }
    vela::DestroyAllProductMutex();
    vela::StopLog();
    return code;
}
