// The windows' view of the session controller.
#include "client/core/ClientPort.h"

namespace vela::core {

TClientPort::~TClientPort() = default;

}  // namespace vela::core
