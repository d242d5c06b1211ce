// TBufferMemory: a growable byte FIFO; Write appends at the end, Read takes from the front.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <QString>

namespace vela::remote {

// Raised by TBufferMemory::Read when fewer bytes are stored than asked for.
class EBufferMemoryError : public std::runtime_error {
public:
    explicit EBufferMemoryError(const QString& text) : std::runtime_error(text.toStdString()), FText(text) {}
    const QString& Text() const { return FText; }

private:
    QString FText;
};

class TBufferMemory {
public:
    // Appends; when short, the capacity at least doubles (and is never below 5120 bytes), so a
    // large packet arriving in small pieces is copied a bounded number of times.
    void Write(const void* buffer, int64_t count);
    // Copies count bytes from the front and removes them; EBufferMemoryError
    // ("Ошибка чтения потока. Pos=%d Size=%d Count=%d") when fewer are stored.
    void Read(void* buffer, int64_t count);
    // The stored bytes, front first, without removing them.
    const char* Data() const { return FBuffer.data() + FHead; }
    int64_t Size() const { return int64_t(FBuffer.size()) - FHead; }
    int64_t Capacity() const { return int64_t(FBuffer.capacity()); }
    void Clear();

private:
    std::vector<char> FBuffer;  // bytes before FHead have been read
    int64_t FHead = 0;
};

}  // namespace vela::remote
