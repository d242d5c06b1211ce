// The windows' view of the session controller.
#include "client/ui/ClientPort.h"

namespace vela::ui {

TClientPort::~TClientPort() = default;

}  // namespace vela::ui
