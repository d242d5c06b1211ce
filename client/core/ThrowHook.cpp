// Interposes __cxa_throw, the entry every C++ throw goes through. The definition lives in the
// executable (this library is linked statically and the symbol is exported to the dynamic table),
// so calls from shared libraries reach it as well; it calls the next definition in the lookup
// order, which is the sanitizer's interceptor in sanitized builds and the C++ runtime otherwise.
#include "client/core/ThrowHook.h"

#include <dlfcn.h>

#include <atomic>

namespace vela::core {

namespace {

std::atomic<ThrowObserver> gObserver{nullptr};
thread_local bool tInObserver = false;

}  // namespace

void SetThrowObserver(ThrowObserver observer) {
    gObserver = observer;
}

}  // namespace vela::core

using CxaThrowFn = void (*)(void*, void*, void (*)(void*));

extern "C" [[noreturn]] void __cxa_throw(void* thrown, void* type, void (*destructor)(void*)) {
    static const auto real = reinterpret_cast<CxaThrowFn>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    const vela::core::ThrowObserver observer = vela::core::gObserver.load();
    if (observer && !vela::core::tInObserver) {
        vela::core::tInObserver = true;
        try {
            observer(thrown, static_cast<const std::type_info*>(type), __builtin_return_address(0));
        } catch (...) {
        }
        vela::core::tInObserver = false;
    }
    real(thrown, type, destructor);
    __builtin_unreachable();
}
