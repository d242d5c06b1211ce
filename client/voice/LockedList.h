// TLockedList: an ordered list of shared references with its own recursive lock (the engine's accounts and
// calls).
#pragma once

#include <mutex>
#include <vector>

namespace vela::voice {

// Each member takes the lock for its own work; Lock and Unlock (lock and unlock for scoped locks) hold it
// across several members, which the recursive lock lets the holder call.
template <class TItem>
class TLockedList {
public:
    void Lock() { mutex_.lock(); }
    void Unlock() { mutex_.unlock(); }
    void lock() { Lock(); }
    void unlock() { Unlock(); }

    void Add(const TItem& item) {
        std::lock_guard lock(mutex_);
        items_.push_back(item);
    }
    // Every reference to item leaves the list.
    void Remove(const TItem& item) {
        std::lock_guard lock(mutex_);
        std::erase(items_, item);
    }
    // An empty reference when index is out of range.
    TItem At(int index) {
        std::lock_guard lock(mutex_);
        if (index < 0 || index >= static_cast<int>(items_.size())) return nullptr;
        return items_[static_cast<std::size_t>(index)];
    }
    int Count() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(items_.size());
    }
    void Clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }
    std::vector<TItem> Snapshot() {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // The first item, in order, that match accepts (match runs under the lock), or an empty reference.
    template <class TMatch>
    TItem FindFirst(TMatch match) {
        std::lock_guard lock(mutex_);
        for (const TItem& item : items_)
            if (match(item)) return item;
        return nullptr;
    }

private:
    std::recursive_mutex mutex_;
    std::vector<TItem> items_;
};

}  // namespace vela::voice
