// A hook on the C++ runtime's throw entry: the observer sees every exception at the moment it is
// thrown, on the throwing thread, whether or not anything later catches it.
#pragma once

#include <typeinfo>

namespace vela::core {

// thrown: the exception object; type: its type; raiseAddress: the return address of the throw.
using ThrowObserver = void (*)(void* thrown, const std::type_info* type, void* raiseAddress);

// Installs (or, with null, removes) the observer. Exceptions thrown by the observer itself are
// neither observed nor let out.
void SetThrowObserver(ThrowObserver observer);

}  // namespace vela::core
