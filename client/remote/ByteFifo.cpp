// TBufferMemory: FIFO over one vector; consumed bytes are dropped lazily to keep reads cheap.
#include "client/remote/ByteFifo.h"

#include <algorithm>
#include <cstring>

namespace vela::remote {

void TBufferMemory::Write(const void* buffer, int64_t count) {
    if (count <= 0) return;
    if (FHead > 0 && FBuffer.size() + size_t(count) > FBuffer.capacity()) {
        // Drop what has been read before growing.
        FBuffer.erase(FBuffer.begin(), FBuffer.begin() + FHead);
        FHead = 0;
    }
    const size_t needed = FBuffer.size() + size_t(count);
    if (needed > FBuffer.capacity())
        FBuffer.reserve(std::max({needed, 2 * FBuffer.capacity(), size_t(5120)}));
    const char* bytes = static_cast<const char*>(buffer);
    FBuffer.insert(FBuffer.end(), bytes, bytes + count);
}

void TBufferMemory::Read(void* buffer, int64_t count) {
    if (count < 0 || count > Size())
        throw EBufferMemoryError(QStringLiteral("Ошибка чтения потока. ") +
                                 QString::asprintf("Pos=%d Size=%d Count=%d", 0, int(Size()), int(count)));
    std::memcpy(buffer, Data(), size_t(count));
    FHead += count;
    if (FHead == int64_t(FBuffer.size())) Clear();
}

void TBufferMemory::Clear() {
    FBuffer.clear();
    FHead = 0;
}

}  // namespace vela::remote
