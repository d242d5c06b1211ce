// SafeText: text built into a caller's fixed buffer without allocating, for code that runs in a
// signal handler. What does not fit is cut off; the buffer is never overrun.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vela::core {

class SafeText {
public:
    SafeText(char* buffer, std::size_t capacity) : buffer_(buffer), capacity_(capacity) {}

    void Add(const char* text, std::size_t length) {
        for (std::size_t i = 0; i < length && size_ < capacity_; ++i)
            buffer_[size_++] = text[i];
    }
    void Add(const char* text) {
        while (text && *text && size_ < capacity_)
            buffer_[size_++] = *text++;
    }
    void Add(char c) { Add(&c, 1); }
    // Upper-case hexadecimal, zero-padded to at least minDigits.
    void AddHex(std::uint64_t value, int minDigits = 1) { AddNumber(value, 16, minDigits); }
    void AddDecimal(std::uint64_t value, int minDigits = 1) { AddNumber(value, 10, minDigits); }

    const char* data() const { return buffer_; }
    std::size_t size() const { return size_; }

private:
    void AddNumber(std::uint64_t value, unsigned base, int minDigits) {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = "0123456789ABCDEF"[value % base];
            value /= base;
        } while (value != 0 && n < 24);
        while (n < minDigits && n < 24)
            digits[n++] = '0';
        while (n > 0)
            Add(digits[--n]);
    }

    char* buffer_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

}  // namespace vela::core
