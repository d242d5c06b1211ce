// Channel binding for SCRAM-*-PLUS: the binding types a TLS connection can give (RFC 5929 tls-unique and
// tls-server-end-point, RFC 9266 tls-exporter) and the choice of one against what the server announces
// (the <sasl-channel-binding/> stream feature, XEP-0440). No I/O: the TLS layer supplies the data.
#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <optional>

namespace vela::chat {

struct TChannelBindingData {
    QByteArray Type;  // "tls-exporter", "tls-unique", "tls-server-end-point"
    QByteArray Data;  // the binding data of this connection for that type
};

// What one TLS connection can bind to, best first.
using TChannelBindings = QList<TChannelBindingData>;

inline constexpr char kTlsExporter[] = "tls-exporter";
inline constexpr char kTlsUnique[] = "tls-unique";
inline constexpr char kTlsServerEndPoint[] = "tls-server-end-point";

// The binding to use, or null when there is none both ends know. With the server's list, the best of ours
// that it names. Without one, tls-unique: the type SCRAM and XMPP make the default, and the one servers
// that announce nothing take (ejabberd 23 accepts no other, and takes the client's Finished message under
// TLS 1.3 too).
const TChannelBindingData* ChooseChannelBinding(const TChannelBindings& available,
                                                const std::optional<QStringList>& announced);

}  // namespace vela::chat
