// IVelaDataLoader: the window side of the optional data package — which package version the
// program wants and who shows the package download.
#pragma once

#include <QtPlugin>

class QIODevice;

namespace vela::core {

class IVelaDataLoader {
public:
    virtual ~IVelaDataLoader() = default;
    virtual int ServerVersion() = 0;
    virtual void ServerLoad(QIODevice* stream) = 0;
    virtual void BeginInstall() = 0;
    virtual void EndInstall() = 0;
};

}  // namespace vela::core

#define IVelaDataLoader_iid "{B49AAB71-C59D-4E2F-8E13-DF8950F7A378}"
Q_DECLARE_INTERFACE(vela::core::IVelaDataLoader, IVelaDataLoader_iid)
