// Choice of the channel-binding type for SCRAM-*-PLUS.
#include "client/chat/ChannelBinding.h"

namespace vela::chat {

const TChannelBindingData* ChooseChannelBinding(const TChannelBindings& available,
                                                const std::optional<QStringList>& announced) {
    for (const TChannelBindingData& binding : available) {
        if (binding.Data.isEmpty()) continue;
        const QString type = QString::fromLatin1(binding.Type);
        if (announced ? announced->contains(type) : type == QLatin1String(kTlsUnique)) return &binding;
    }
    return nullptr;
}

}  // namespace vela::chat
