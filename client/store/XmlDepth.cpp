// XmlDepth: one pass of QXmlStreamReader that stops at the first element too deep.
#include "client/store/XmlDepth.h"

#include <QBuffer>
#include <QXmlStreamReader>

namespace vela::store {

namespace {

std::optional<TXmlDepthExcess> Scan(QXmlStreamReader& reader, int maxDepth) {
    int depth = 0;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
            case QXmlStreamReader::StartElement:
                if (++depth > maxDepth) return TXmlDepthExcess{reader.lineNumber(), reader.columnNumber()};
                break;
            case QXmlStreamReader::EndElement:
                --depth;
                break;
            case QXmlStreamReader::Invalid:
                return std::nullopt;
            default:
                break;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<TXmlDepthExcess> FindExcessiveNesting(const QString& text, int maxDepth) {
    QXmlStreamReader reader(text);
    return Scan(reader, maxDepth);
}

std::optional<TXmlDepthExcess> FindExcessiveNesting(const QByteArray& text, int maxDepth) {
    // Read through a device: the reader then decodes a piece at a time instead of the whole text.
    QBuffer device;
    device.setData(text);
    device.open(QIODevice::ReadOnly);
    QXmlStreamReader reader(&device);
    return Scan(reader, maxDepth);
}

QString ExcessiveNestingText(const TXmlDepthExcess& excess, int maxDepth) {
    return QStringLiteral("XML nested deeper than %1 elements (line %2, column %3)")
        .arg(maxDepth)
        .arg(excess.Line)
        .arg(excess.Column);
}

}  // namespace vela::store
