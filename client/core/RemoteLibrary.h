// TRemoteLibrary: one screen-sharing library loaded at run time, with its three exports.
#pragma once

#include <QString>

namespace vela::core {

class TRemoteLibrary {
public:
    using ConnectFn = bool (*)(const char* host, int port, int session, const char* code);
    using DisconnectFn = bool (*)();
    using Callback = void (*)(const char* message, int code);
    using SetCallBackFn = void (*)(Callback callback);

    TRemoteLibrary() = default;
    ~TRemoteLibrary() { Unload(); }
    TRemoteLibrary(const TRemoteLibrary&) = delete;
    TRemoteLibrary& operator=(const TRemoteLibrary&) = delete;

    // Loads the file when not loaded yet and looks the exports up; true when all three are there.
    bool Load(const QString& fileName);
    bool Loaded() const { return FHandle != nullptr; }
    bool HasExports() const { return Connect && Disconnect && SetCallBackFunc; }
    // Forgets the exports and unloads the library.
    void Unload();

    ConnectFn Connect = nullptr;
    DisconnectFn Disconnect = nullptr;
    SetCallBackFn SetCallBackFunc = nullptr;

private:
    void* FHandle = nullptr;
};

}  // namespace vela::core
