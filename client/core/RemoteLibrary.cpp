// TRemoteLibrary: dlopen and dlsym.
#include "client/core/RemoteLibrary.h"

#include <dlfcn.h>

#include "common/BaseLog.h"

namespace vela::core {

// Once a library is loaded, a later call skips dlopen and only rechecks the exports already looked
// up, so a different file name is ignored until Unload.
bool TRemoteLibrary::Load(const QString& fileName) {
    if (FHandle == nullptr) {
        // RTLD_NOW resolves every symbol at once, so a library with unresolved dependencies fails
        // here and not at its first call; RTLD_LOCAL keeps its symbols out of later lookups.
        FHandle = dlopen(fileName.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (FHandle == nullptr) {
            _Log(QStringLiteral("RemoteLibrary"), QString::fromLocal8Bit(dlerror()));
            return false;
        }
        Connect = reinterpret_cast<ConnectFn>(dlsym(FHandle, "Connect"));
        Disconnect = reinterpret_cast<DisconnectFn>(dlsym(FHandle, "Disconnect"));
        SetCallBackFunc = reinterpret_cast<SetCallBackFn>(dlsym(FHandle, "SetCallBackFunc"));
    }
    return HasExports();
}

void TRemoteLibrary::Unload() {
    Connect = nullptr;
    Disconnect = nullptr;
    SetCallBackFunc = nullptr;
    if (FHandle != nullptr) dlclose(FHandle);
    FHandle = nullptr;
}

}  // namespace vela::core
