// Windows-1251 through tables taken once from Qt's converter (backed by ICU): the library defines
// the code page, the tables make each conversion a lookup instead of opening a converter.
#include "client/remote/Cp1251.h"

#include <QStringConverter>

#include <array>
#include <memory>

namespace vela::remote {
namespace {

struct TCp1251Tables {
    bool Valid = false;
    std::array<char16_t, 256> ToUnicode{};
    std::array<uint8_t, 65536> FromUnicode{};  // 0 = no byte, except for U+0000 itself
};

std::unique_ptr<TCp1251Tables> BuildTables() {
    auto tables = std::make_unique<TCp1251Tables>();
    QStringDecoder decoder("windows-1251", QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return tables;
    QByteArray all(256, '\0');
    for (int i = 0; i < 256; ++i)
        all[i] = char(i);
    const QString decoded = decoder.decode(all);
    if (decoded.size() != 256) return tables;
    for (int i = 0; i < 256; ++i) {
        const char16_t c = decoded[i].unicode();
        tables->ToUnicode[size_t(i)] = c;
        if (tables->FromUnicode[c] == 0) tables->FromUnicode[c] = uint8_t(i);
    }
    tables->Valid = true;
    return tables;
}

const TCp1251Tables& Tables() {
    static const std::unique_ptr<TCp1251Tables> tables = BuildTables();
    return *tables;
}

}  // namespace

std::optional<QByteArray> EncodeCp1251(const QString& text) {
    const TCp1251Tables& t = Tables();
    QByteArray bytes(text.size(), Qt::Uninitialized);
    char* out = bytes.data();
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x80) {
            *out++ = char(u);
            continue;
        }
        const uint8_t b = t.FromUnicode[u];
        if (b == 0) return std::nullopt;  // not in the code page (surrogates included)
        *out++ = char(b);
    }
    return bytes;
}

std::optional<QString> DecodeCp1251(const char* data, qsizetype size) {
    const TCp1251Tables& t = Tables();
    QString text(size, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < size; ++i) {
        const uint8_t b = uint8_t(data[i]);
        if (b < 0x80) {
            out[i] = QChar(char16_t(b));
        } else {
            if (!t.Valid) return std::nullopt;
            out[i] = QChar(t.ToUnicode[b]);
        }
    }
    return text;
}

bool HaveCp1251() {
    return Tables().Valid;
}

}  // namespace vela::remote
