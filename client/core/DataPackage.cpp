// The data package between the main window and the store's installer.
#include "client/core/DataPackage.h"

#include <QBuffer>

#include "client/store/PackageSignature.h"
#include "client/store/VelaDataSupport.h"
#include "common/BaseLog.h"

namespace vela::core {

namespace {

// A distinct type, so CheckDataPackage can tell a refused download from other package errors and
// return its reason.
class TPackageRefused : public store::TPackageError {
public:
    using store::TPackageError::TPackageError;
};

// The window's IVelaDataLoader as the package installer sees it: the package arrives in a buffer.
class TWindowPackageLoader final : public store::IVelaDataSupportLoader {
public:
    explicit TWindowPackageLoader(IVelaDataLoader* window) : FWindow(window) {}
    int ServerVersion() override { return FWindow->ServerVersion(); }
    // Append keeps any bytes the package already holds and adds the window's data after them.
    void ServerLoad(QByteArray& package) override {
        QBuffer stream(&package);
        stream.open(QIODevice::WriteOnly | QIODevice::Append);
        FWindow->ServerLoad(&stream);
    }
    void BeginInstall() override { FWindow->BeginInstall(); }
    void EndInstall() override { FWindow->EndInstall(); }

private:
    IVelaDataLoader* FWindow;
};

}  // namespace

// Registers the adapter with the store's installer. The installer receives only the raw pointer;
// FLoader owns the adapter.
TDataPackageHookup::TDataPackageHookup(IVelaDataLoader* window)
    : FLoader(std::make_unique<TWindowPackageLoader>(window)) {
    store::VelaDataSupport::SetLoader(FLoader.get());
}

// The loader is cleared before FLoader is destroyed, because members are destroyed after the
// destructor body, so the installer never keeps a dangling pointer.
TDataPackageHookup::~TDataPackageHookup() {
    store::VelaDataSupport::SetLoader(nullptr);
}

void ThrowPackageRefused(const QString& reason) {
    throw TPackageRefused(reason.toStdString());
}

TPackageCheck CheckDataPackage() {
    try {
        store::VelaDataSupport::CheckAndInstall();
        if (store::VelaDataSupport::IsInstalled())
            _Log(QStringLiteral("VelaDataSupport"), QStringLiteral("installed version=%1 path=%2")
                                                        .arg(store::VelaDataSupport::LocalVersion())
                                                        .arg(store::VelaDataSupport::Path()));
        return {};
    } catch (const std::exception& error) {
        _Log(QStringLiteral("VelaDataSupport"),
             QStringLiteral("not installed: ") + QString::fromUtf8(error.what()));
        // The order matters: TPackageRefused is itself a TPackageError and would otherwise be
        // reported as Rejected. Only a refusal carries its text as the Reason.
        if (dynamic_cast<const TPackageRefused*>(&error))
            return {TPackageFailure::Refused, QString::fromUtf8(error.what())};
        if (dynamic_cast<const store::TPackageError*>(&error)) return {TPackageFailure::Rejected, {}};
        // Any other std::exception counts as an unpacking failure. Exceptions not derived from
        // std::exception are not caught here.
        return {TPackageFailure::Unpacked, {}};
    }
}

bool DataPackageInstalled() {
    return store::VelaDataSupport::IsInstalled();
}

bool DataPackageInstalling() {
    return store::VelaDataSupport::IsInstalling();
}

}  // namespace vela::core
