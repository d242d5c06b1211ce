// The optional data package as the main window drives it: the window brings the download, the
// store's installer checks and unpacks it.
#pragma once

#include <QString>

#include <memory>

#include "client/core/VelaDataLoader.h"

namespace vela::store {
class IVelaDataSupportLoader;
}

namespace vela::core {

// While it lives, the package installer downloads through the window.
class TDataPackageHookup {
public:
    explicit TDataPackageHookup(IVelaDataLoader* window);
    ~TDataPackageHookup();
    TDataPackageHookup(const TDataPackageHookup&) = delete;
    TDataPackageHookup& operator=(const TDataPackageHookup&) = delete;

private:
    std::unique_ptr<store::IVelaDataSupportLoader> FLoader;
};

// The window's download brought nothing usable; the reason is for the user.
[[noreturn]] void ThrowPackageRefused(const QString& reason);

enum class TPackageFailure {
    None,
    Refused,   // the download was refused or broke off (Reason says why)
    Rejected,  // signature or contents did not pass the check
    Unpacked,  // the package could not be unpacked
};
struct TPackageCheck {
    TPackageFailure Failure = TPackageFailure::None;
    QString Reason;
};

// Compares the installed package with the server's and installs a newer one; the outcome is logged.
TPackageCheck CheckDataPackage();
bool DataPackageInstalled();
bool DataPackageInstalling();

}  // namespace vela::core
