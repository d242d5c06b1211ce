// Windows-1251 through Qt's converters (backed by ICU), with a fast path for plain ASCII.
#include "client/remote/Cp1251.h"

#include <QStringConverter>

namespace vela::remote {
namespace {

constexpr const char* kCodec = "windows-1251";

bool IsAscii(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x80) return false;
    return true;
}

bool IsAscii(const char* data, qsizetype size) {
    for (qsizetype i = 0; i < size; ++i)
        if (static_cast<unsigned char>(data[i]) >= 0x80) return false;
    return true;
}

}  // namespace

std::optional<QByteArray> EncodeCp1251(const QString& text) {
    if (IsAscii(text)) return text.toLatin1();
    // A fresh encoder each time: the ICU-backed one keeps its error flag across resetState().
    QStringEncoder encoder(kCodec, QStringConverter::Flag::Stateless);
    if (!encoder.isValid()) return std::nullopt;
    QByteArray bytes = encoder.encode(text);
    if (encoder.hasError()) return std::nullopt;
    return bytes;
}

std::optional<QString> DecodeCp1251(const char* data, qsizetype size) {
    if (IsAscii(data, size)) return QString::fromLatin1(data, size);
    QStringDecoder decoder(kCodec, QStringConverter::Flag::Stateless);
    if (!decoder.isValid()) return std::nullopt;
    return decoder.decode(QByteArrayView(data, size));
}

bool HaveCp1251() {
    return QStringEncoder(kCodec).isValid();
}

}  // namespace vela::remote
