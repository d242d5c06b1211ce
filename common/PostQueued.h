// Hands a call from any thread to the thread a QObject lives in (a queued invokeMethod), visibly ordered
// for ThreadSanitizer. Qt orders the hand-off inside its uninstrumented event queue, so to TSan the
// call's captures, written here and read there, look unordered. HandedOver marks the hand-off itself:
// it releases at the address it finally lives at (inside Qt's slot object, where it is moved last) and
// the receiving thread acquires that same address before it touches the captures; the address is
// known there without reading anything the sender wrote. Outside ThreadSanitizer the marks are empty.
#pragma once

#include <QMetaObject>
#include <QObject>

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define VELA_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VELA_UNDER_TSAN 1
#endif
#endif

#ifdef VELA_UNDER_TSAN
extern "C" void __tsan_acquire(void* addr);
extern "C" void __tsan_release(void* addr);
#define VELA_TSAN_ACQUIRE(addr) __tsan_acquire(const_cast<void*>(static_cast<const volatile void*>(addr)))
#define VELA_TSAN_RELEASE(addr) __tsan_release(const_cast<void*>(static_cast<const volatile void*>(addr)))
#else
#define VELA_TSAN_ACQUIRE(addr) static_cast<void>(addr)
#define VELA_TSAN_RELEASE(addr) static_cast<void>(addr)
#endif

namespace vela {

template <typename F>
class HandedOver {
public:
    explicit HandedOver(F fn) : fn_(std::move(fn)) { VELA_TSAN_RELEASE(this); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
        : fn_(std::move(other.fn_)) {
        VELA_TSAN_RELEASE(this);
    }
    HandedOver(const HandedOver&) = delete;
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    // Also when the call is dropped undelivered (its receiver went first).
    ~HandedOver() { VELA_TSAN_ACQUIRE(this); }

    // Qt may destroy the slot object on the sending thread, after this ran: that is ordered too.
    void operator()() {
        VELA_TSAN_ACQUIRE(this);
        fn_();
        VELA_TSAN_RELEASE(this);
    }

private:
    F fn_;
};

// Runs fn later in the thread of context (its event loop), unless context is gone by then.
template <typename F>
bool PostQueued(QObject* context, F&& fn) {
    return QMetaObject::invokeMethod(context, HandedOver<std::decay_t<F>>(std::forward<F>(fn)),
                                     Qt::QueuedConnection);
}

}  // namespace vela
