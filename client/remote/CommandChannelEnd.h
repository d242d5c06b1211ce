// CommandChannelEnd: TnpBaseUnit, one end of the command channel. It numbers outgoing packets,
// sends a variant as a packet and can wait for the answer carrying the same packet number
// while the event loop keeps running, and raises OnData on its own (GUI) thread for every
// complete packet of payload format 1.
#pragma once

#include "client/remote/CommandChannelFrame.h"
#include "client/remote/Variant.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <list>

class QEventLoop;

namespace vela::remote {

struct TWaitAnswerItem {
    int64_t PacketNumber = 0;
    TVariant SADataAnswer;
    bool AnswerPresent = false;
    QEventLoop* Waiter = nullptr;  // the loop of the SendDatagramm waiting for this answer
    bool Abandoned = false;        // the connection ended: no answer can come any more
};

// Requests sent with an answer wanted and not yet answered.
class TWaitAnswerList {
public:
    TWaitAnswerItem* Find(int64_t packetNumber);
    TWaitAnswerItem& Add(int64_t packetNumber);  // once: an existing entry is returned
    void Remove(int64_t packetNumber);
    size_t Count() const { return FItems.size(); }
    template <typename F>
    void ForEach(F&& f) {
        for (TWaitAnswerItem& item : FItems)
            f(item);
    }

private:
    std::list<TWaitAnswerItem> FItems;  // stable addresses while a sender waits
};

using TOnData = std::function<void(const TVariant& SAData, int DataType, int64_t PacketNumber)>;

class TnpBaseUnit : public QObject {
public:
    // SendDatagramm results.
    static constexpr int sdOk = 0;
    static constexpr int sdCannotSend = -1;
    static constexpr int sdSendError = -2;
    static constexpr int sdNoAnswer = -3;

    explicit TnpBaseUnit(QObject* parent = nullptr);
    ~TnpBaseUnit() override;

    // Sends SAData as a packet of DataType. PacketNumber 0 takes the next number of this end (with
    // the answer flag when POutSAData is given); an answer reuses the request's number. With
    // POutSAData the call waits up to ATimeOut ms for the answer, running the event loop meanwhile.
    int SendDatagramm(const TVariant& SAData, int DataType, int ATimeOut, int64_t PacketNumber = 0,
                      TVariant* POutSAData = nullptr);

    void SetOnData(TOnData handler) { FOnData = std::move(handler); }
    // Numbers taken by SendDatagramm continue after this value (kept below the answer flag).
    void SetPacketCounter(int64_t value) { FPacketNumber = value & (kAnswerFlag - 1); }

    // Bytes of the single connection of this end, on its thread. frBadLength: drop the connection.
    TFrameReader::TResult ReceiveData(const char* data, int64_t size);
    // A complete packet on the thread of this object: decode, match a waiting request, OnData.
    void DeliverPacket(const TPacket& packet);

    TWaitAnswerList WaitAnswerList;

protected:
    // Writes a built packet; 0 when written, -1 when this end cannot send, other values on errors.
    virtual int SendBuffer(const char* buffer, int64_t size);
    // Hands a complete packet from any thread to the thread of this object.
    void PostPacket(TPacket packet);
    // The only connection of this end has ended: every SendDatagramm waiting for an answer returns
    // sdNoAnswer at once instead of waiting out its time.
    void AbandonWaits();

private:
    int64_t FPacketNumber = 0;
    TOnData FOnData;
    TFrameReader Mem;
};

}  // namespace vela::remote
