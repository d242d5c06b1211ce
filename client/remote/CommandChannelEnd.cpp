// CommandChannelEnd: packet numbering, sending with an awaited answer, delivery of received packets.
#include "client/remote/CommandChannelEnd.h"

#include "client/remote/VariantArrayFormat.h"
#include "common/BaseLog.h"
#include "common/PostQueued.h"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace vela::remote {

// Linear search over the requests still waiting; null when the number has no entry.
TWaitAnswerItem* TWaitAnswerList::Find(int64_t packetNumber) {
    for (auto& item : FItems)
        if (item.PacketNumber == packetNumber) return &item;
    return nullptr;
}

TWaitAnswerItem& TWaitAnswerList::Add(int64_t packetNumber) {
    // A duplicate number returns the existing entry rather than adding a second one.
    if (TWaitAnswerItem* item = Find(packetNumber)) return *item;
    FItems.push_back(TWaitAnswerItem{packetNumber, {}, false, nullptr});
    return FItems.back();
}

void TWaitAnswerList::Remove(int64_t packetNumber) {
    FItems.remove_if(
        [packetNumber](const TWaitAnswerItem& item) { return item.PacketNumber == packetNumber; });
}

TnpBaseUnit::TnpBaseUnit(QObject* parent) : QObject(parent) {}
TnpBaseUnit::~TnpBaseUnit() = default;

// The base end has no connection, so every send reports sdCannotSend unless a subclass overrides
// this.
int TnpBaseUnit::SendBuffer(const char*, int64_t) {
    return sdCannotSend;
}

int TnpBaseUnit::SendDatagramm(const TVariant& SAData, int DataType, int ATimeOut, int64_t PacketNumber,
                               TVariant* POutSAData) {
    // Example: with the counter at 5, a request that wants an answer gets number 6 | kAnswerFlag.
    // The mask keeps the counter below bit 48, so after 2^48-1 it wraps to 0.
    if (PacketNumber == 0) {
        FPacketNumber = (FPacketNumber + 1) & (kAnswerFlag - 1);
        PacketNumber = FPacketNumber | (POutSAData ? kAnswerFlag : 0);
    }
    int result = sdOk;
    bool registered = false;
    try {
        const QByteArray packet = BuildPacket(PacketNumber, uint8_t(DataType), SerializeSA(SAData));
        // The entry is registered before the packet is sent, so an answer that arrives as soon as
        // the packet leaves already finds it.
        if (POutSAData) {
            WaitAnswerList.Add(PacketNumber);
            registered = true;
        }
        const int sent = SendBuffer(packet.constData(), packet.size());
        // Any nonzero result other than sdCannotSend is reported as sdSendError.
        if (sent != 0) result = sent == sdCannotSend ? sdCannotSend : sdSendError;

        if (POutSAData && result == sdOk) {
            using Clock = std::chrono::steady_clock;
            const auto deadline = Clock::now() + std::chrono::milliseconds(ATimeOut);
            TWaitAnswerItem* item = WaitAnswerList.Find(PacketNumber);
            // Each pass runs a local event loop, and other events, further packets included, are
            // handled meanwhile. The loop ends on its timer, when DeliverPacket stores the answer,
            // or when AbandonWaits runs.
            while (item && !item->AnswerPresent && !item->Abandoned) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
                if (left <= 0) break;
                QEventLoop loop;
                QTimer timer;
                timer.setSingleShot(true);
                timer.setTimerType(Qt::PreciseTimer);
                QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
                timer.start(int(left));
                item->Waiter = &loop;
                loop.exec();
                // The entry is looked up again rather than trusting item, since it may have been
                // removed while the loop ran.
                item = WaitAnswerList.Find(PacketNumber);
                if (item) item->Waiter = nullptr;
            }
            if (item && item->AnswerPresent)
                *POutSAData = item->SADataAnswer;
            else
                result = sdNoAnswer;
        }
    } catch (const ESerializeError& e) {
        WriteLog(QStringLiteral("Pipe Msg"), QStringLiteral("SendDatagramm: ") + e.Text());
        result = sdSendError;
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Pipe Msg"), QStringLiteral("SendDatagramm: ") + QString::fromUtf8(e.what()));
        result = sdSendError;
    }
    // The entry is removed on every path, timeouts and exceptions included, so a late answer finds
    // no entry and goes only to OnData.
    if (registered) WaitAnswerList.Remove(PacketNumber);
    return result;
}

TFrameReader::TResult TnpBaseUnit::ReceiveData(const char* data, int64_t size) {
    std::vector<TPacket> packets;
    const TFrameReader::TResult result = Mem.Feed(data, size, packets);
    for (const TPacket& packet : packets)
        DeliverPacket(packet);
    return result;
}

void TnpBaseUnit::DeliverPacket(const TPacket& packet) {
    const TOnData handler = FOnData;  // the handler may replace itself
    // Packets of any other payload format are dropped silently. So is every packet while no
    // handler is set, answers included, and a waiting SendDatagramm then runs out its time.
    if (!handler || packet.PayloadFormat != kPayloadVariantArray) return;
    TVariant data;
    try {
        data = GetSA(packet.Payload.constData(), packet.Payload.size());
    } catch (const ESerializeError& e) {
        WriteLog(QStringLiteral("Pipe Msg"), QStringLiteral("OnData: ") + e.Text());
        return;
    }
    // The answer is stored for the waiting sender and is still passed to OnData below.
    if (TWaitAnswerItem* item = WaitAnswerList.Find(packet.PacketNumber)) {
        item->SADataAnswer = data;
        item->AnswerPresent = true;
        if (item->Waiter) item->Waiter->quit();
    }
    // Nothing thrown by the handler may leave through the event loop.
    try {
        handler(data, packet.DataType, packet.PacketNumber);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Pipe Msg"), QStringLiteral("OnData: ") + QString::fromUtf8(e.what()));
    } catch (...) {
        WriteLog(QStringLiteral("Pipe Msg"), QStringLiteral("OnData: unknown error"));
    }
}

void TnpBaseUnit::AbandonWaits() {
    // Entries stay in the list; each waiting SendDatagramm sees Abandoned, leaves its loop and
    // removes its own entry.
    WaitAnswerList.ForEach([](TWaitAnswerItem& item) {
        item.Abandoned = true;
        if (item.Waiter) item.Waiter->quit();
    });
}

void TnpBaseUnit::PostPacket(TPacket packet) {
    vela::PostQueued(this, [this, packet = std::move(packet)] { DeliverPacket(packet); });
}

}  // namespace vela::remote
