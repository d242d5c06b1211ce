// Helpers of the shared session types.
#include "client/core/SessionTypes.h"

#include "client/core/SessionController.h"

namespace vela::core {

int64_t RemoteControlIdOf(const QString& sipUser) {
    bool ok = false;
    const qint64 value = sipUser.toLongLong(&ok);
    return (ok ? value : 0) ^ kRemoteControlIdMask;
}

}  // namespace vela::core
