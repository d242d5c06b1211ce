// The installer's guard: a session-local product name per user, a root-only one for the machine.
#include "setup/SetupGuard.h"

#include <QString>

#include "common/ProdMutex.h"

namespace vela::setup {

bool TakeSetupGuard(bool machineWide) {
    const QString name = QString::fromLatin1(kSetupGuardName);
    return machineWide ? CreateRootProductMutex(name) : CreateProductMutex(name, true);
}

}  // namespace vela::setup
