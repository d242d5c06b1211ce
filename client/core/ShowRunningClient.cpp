// The second start's request to the running client, over the same channel other programs use.
#include "client/core/ShowRunningClient.h"

#include <QRandomGenerator>

#include "client/core/SessionController.h"
#include "client/remote/CommandChannelClient.h"
#include "client/remote/CommandChannelSocketPath.h"
#include "common/BaseLog.h"

namespace vela::core {

bool AskRunningClientToShow(int timeoutMs) {
    using namespace vela::remote;
    try {
        TnpClientUnit channel;
        channel.SetOnData([](const TVariant&, int, int64_t) {});  // the answer is matched by its number
        // The client sends every answer to all its peers: a random start keeps ours apart.
        channel.SetPacketCounter(int64_t(QRandomGenerator::system()->generate64() >> 17));
        if (!channel.Connect(PipeSocketPath(kClientPipePrefix))) {
            _Log(QStringLiteral("Start"),
                 QStringLiteral("The running copy has no channel: ") + channel.ErrorText());
            return false;
        }
        TVariant answer;
        const int sent = channel.SendDatagramm(
            TVariant::Array({TVariant(QStringLiteral("show_common")), TVariant(QString())}), kPipeDataCommand,
            timeoutMs, 0, &answer);
        const bool shown = sent == 0 && answer.IsArray() && answer.Count() >= 1 &&
                           answer.AsArray().Items[0].IsInteger() && answer.AsArray().Items[0].AsInt64() == 0;
        _Log(QStringLiteral("Start"), shown ? QStringLiteral("The running copy shows its window")
                                            : QStringLiteral("The running copy did not show its window"));
        return shown;
    } catch (const std::exception& e) {
        _Log(QStringLiteral("Start"), QString::fromUtf8(e.what()));
        return false;
    }
}

}  // namespace vela::core
