// VariantArrayFormat: the tagged binary format of variant arrays carried in command-channel packets,
// and TSerializeStream, the in-memory buffer that writes and reads it.
#pragma once

#include "client/remote/Variant.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace vela::remote {

// Tags of the format; 7, 11, 14 and 20 are not used.
enum TSATag : uint8_t {
    satNull = 0,
    satArray = 1,
    satInt8 = 2,
    satInt16 = 3,
    satInt32 = 4,
    satExtended = 5,
    satShortString = 6,
    satFalse = 8,
    satTrue = 9,
    satByteArray = 10,
    satLongString = 12,
    satEmpty = 13,
    satSingle = 15,
    satCurrency = 16,
    satDate = 17,
    satWideString = 18,
    satInt64 = 19,
};

extern const QString SAFormatError;  // "Ошибка в формате данных потока."
extern const QString SAArrayDimsError;  // "Допустимы массивы только с одним или двумя измерениями."
extern const QString SAByteArrayDimsError;  // "Байтовый массив может иметь только одно измерение."

// Raised for a value that cannot be written or bytes that cannot be read; Text() is the message.
class ESerializeError : public std::runtime_error {
public:
    explicit ESerializeError(const QString& text) : std::runtime_error(text.toStdString()), FText(text) {}
    const QString& Text() const { return FText; }

private:
    QString FText;
};

// Limits that keep a hostile payload from exhausting the stack or memory.
struct TSALimits {
    int MaxDepth = 64;            // arrays nested deeper are a format error
    int64_t MaxValues = 1000000;  // values in one payload, elements of all arrays counted
};

class TSerializeStream {
public:
    // Copies at the position, growing the capacity to max(1000, 1.5 x needed) when short.
    void Write(const void* buffer, int64_t count);
    // Copies what is there (up to count) from the position; returns the number of bytes copied.
    int64_t Read(void* buffer, int64_t count);
    int64_t Position() const { return FPosition; }
    void SetPosition(int64_t position);  // clamped to 0..Size()
    int64_t Size() const { return FSize; }
    void SetSize(int64_t size);
    void Clear() { SetSize(0); }
    const char* Data() const { return FBuffer.data(); }
    QByteArray ToByteArray() const { return QByteArray(FBuffer.data(), qsizetype(FSize)); }

    // Writes one value at the position; ESerializeError for a value the format cannot hold.
    void WriteArray(const TVariant& value);
    // From the start, reads one value and leaves the position after it; ESerializeError for unknown
    // tags, truncated data, impossible bounds or a payload beyond the limits.
    TVariant ReadArray(const TSALimits& limits = {});

    void SaveToFile(const QString& fileName) const;  // std::runtime_error when it cannot
    void LoadFromFile(const QString& fileName);

private:
    std::vector<char> FBuffer;  // capacity; bytes past FSize are not part of the stream
    int64_t FSize = 0;
    int64_t FPosition = 0;
};

// Decodes one payload.
TVariant GetSA(const char* buffer, int64_t count, const TSALimits& limits = {});
// Encodes one value into a fresh byte array.
QByteArray SerializeSA(const TVariant& value);

}  // namespace vela::remote
