// TNetBuffer: the outgoing block queue of a chat socket.
#include "client/chat/NetBuffer.h"

#include <algorithm>

namespace vela::chat {

void TNetBuffer::AddPacket(const char* data, int length) {
    if (length <= 0) return;
    TNetPacket packet;
    packet.Data = QByteArray(data, std::min(length, MaxPacketLen));
    FPackets.push_back(std::move(packet));
}

QByteArray TNetBuffer::GetPacket() const {
    if (FPackets.empty()) return {};
    const TNetPacket& head = FPackets.front();
    if (head.Pos >= head.Len()) return {};
    return head.Data.mid(head.Pos);
}

bool TNetBuffer::SkipData(int n) {
    if (FPackets.empty()) return true;
    TNetPacket& head = FPackets.front();
    head.Pos = static_cast<uint16_t>(std::min<int>(head.Pos + std::max(n, 0), head.Len()));
    return head.Pos >= head.Len();
}

void TNetBuffer::DelPacket() {
    if (!FPackets.empty()) FPackets.pop_front();
}

QByteArray TNetBuffer::PeekUnsent(int max) const {
    QByteArray out;
    for (const TNetPacket& p : FPackets) {
        const qsizetype unsent = p.Len() - p.Pos;
        if (!out.isEmpty() && out.size() + unsent > max) break;
        out.append(p.Data.constData() + p.Pos, unsent);
    }
    return out;
}

void TNetBuffer::Consume(qsizetype n) {
    while (n > 0 && !FPackets.empty()) {
        TNetPacket& head = FPackets.front();
        const qsizetype take = std::min<qsizetype>(n, head.Len() - head.Pos);
        head.Pos = static_cast<uint16_t>(head.Pos + take);
        n -= take;
        if (head.Pos >= head.Len()) FPackets.pop_front();
    }
}

int TNetBuffer::GetLength() const {
    int total = 0;
    for (const TNetPacket& p : FPackets)
        total += p.Len();
    return total;
}

void TNetBuffer::Clear() {
    FPackets.clear();
}

}  // namespace vela::chat
