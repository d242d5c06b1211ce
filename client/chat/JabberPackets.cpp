// Outgoing XMPP stanzas of the chat client.
#include "client/chat/JabberPackets.h"

#include <QRegularExpression>

namespace vela::chat {
namespace {

QString V(const QString& value) {
    return EscapeValue(value);
}

}  // namespace

QString EscapeBody(const QString& body) {
    QString out;
    out.reserve(body.size());
    for (QChar c : body) {
        switch (c.unicode()) {
            case '"':
                out += QLatin1String("&quot;");
                break;
            case '&':
                out += QLatin1String("&amp;");
                break;
            case '<':
                out += QLatin1String("&lt;");
                break;
            case '>':
                out += QLatin1String("&gt;");
                break;
            default:
                out += c;
        }
    }
    return out;
}

QString EscapeValue(const QString& value) {
    QString out = EscapeBody(value);
    out.replace(QLatin1Char('\''), QLatin1String("&apos;"));
    return out;
}

QString CollapseSpaces(const QString& text) {
    static const QRegularExpression spaces(QStringLiteral(" {2,}"));
    QString out = text;
    return out.replace(spaces, QStringLiteral(" "));
}

QString Packet_Welcome(const QString& domain) {
    return QStringLiteral(
               "<?xml version='1.0' encoding='UTF-8'?> <stream:stream to='%1' xmlns='jabber:client' "
               "xmlns:stream='%2' xml:l='ru' version='1.0'>")
        .arg(V(domain), QLatin1String(kNsStreams));
}

QString Packet_Initiation() {
    return QStringLiteral("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='DIGEST-MD5'/>");
}

QString Packet_StartTls() {
    return QStringLiteral("<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>");
}

QString Packet_Auth(const QString& mechanism, const QString& base64InitialResponse) {
    return QStringLiteral("<auth xmlns='urn:ietf:params:xml:ns:xmpp-sasl' mechanism='%1'>%2</auth>")
        .arg(V(mechanism), base64InitialResponse);
}

QString Packet_ResponseChallengeAuth(const QString& base64Response) {
    return QStringLiteral("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>%1</response>")
        .arg(base64Response);
}

QString Packet_ResponseChallengeOk() {
    return QStringLiteral("<response xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>");
}

QString Packet_Bind(const QString& resource) {
    return CollapseSpaces(
        QStringLiteral("<iq type='set' id='bund_2'> <bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'> "
                       "<resource>%1</resource> </bind> </iq> ")
            .arg(V(resource)));
}

QString Packet_JIDOk() {
    return QStringLiteral(
        "<iq type='set' id='bind_2'><session xmlns='urn:ietf:params:xml:ns:xmpp-session'/></iq>");
}

QString Packet_Show(const QString& show) {
    return QStringLiteral("<presence><show>%1</show></presence>").arg(V(show));
}

QString Packet_Status(const QString& status) {
    return QStringLiteral("<presence><status>%1</status></presence>").arg(V(status));
}

QString Packet_Priority(int priority) {
    return QStringLiteral("<presence><priority>%1</priority></presence>").arg(priority);
}

QString Packet_Presence(const QString& show, const QString& status, int priority) {
    QString out = QStringLiteral("<presence>");
    if (!show.isEmpty()) out += QStringLiteral("<show>%1</show>").arg(V(show));
    out +=
        QStringLiteral("<status>%1</status><priority>%2</priority></presence>").arg(V(status)).arg(priority);
    return out;
}

QString Packet_GetRosterList(const QString& fullJid) {
    return CollapseSpaces(
        QStringLiteral("<iq from='%1' type='get' id='roster_1'> <query xmlns='jabber:iq:roster'/> </iq> ")
            .arg(V(fullJid)));
}

QString Packet_SendMessage(const QString& to, const QString& fullJid, const QString& body,
                           const QString& id) {
    return QStringLiteral("<message type=\"chat\" to=\"%1\" id=\"%4\" from=\"%2\"><body>%3</body></message>")
        .arg(V(to), V(fullJid), EscapeBody(body), V(id));
}

QString Packet_SendSubscribe(const QString& contact, const QString& fullJid) {
    return QStringLiteral(
               "<presence to=\"%1\" type=\"subscribe\" from=\"%2\"/><presence from=\"%2\" to=\"%1\">"
               "<priority>0</priority><c xmlns=\"%3\"/></presence>")
        .arg(V(contact), V(fullJid), QLatin1String(kNsCaps));
}

QString Packet_Subscribe(const QString& contact) {
    return QStringLiteral("<presence to='%1' type='subscribed'/>").arg(V(contact));
}

QString Packet_Unsubscribe(const QString& contact) {
    return QStringLiteral("<presence to='%1' type='unsubscribed'/>").arg(V(contact));
}

QString Packet_XEP_Jabber_IQ_Version(const QString& asker, const QString& fullJid, const QString& id) {
    return CollapseSpaces(
        QStringLiteral("<iq type='result' to='%1' from='%2' id='%3'> <query xmlns='jabber:iq:version'> "
                       "<name>%4</name> <version>%5</version> </query> </iq> ")
            .arg(V(asker), V(fullJid), V(id), QLatin1String(kClientName), QLatin1String(kClientVersion)));
}

QString Packet_XEP_Service_Discovery(const QString& asker, const QString& fullJid, const QString& id) {
    return CollapseSpaces(QStringLiteral("<iq type='result' to='%1' from='%2' id='%3'> <query xmlns='%4'> "
                                         "<feature var='jabber:iq:version'/> </query> </iq> ")
                              .arg(V(asker), V(fullJid), V(id), QLatin1String(kNsDiscoInfo)));
}

namespace {

QString ToAttr(const QString& to) {
    return to.isEmpty() ? QString() : QStringLiteral(" to='%1'").arg(V(to));
}

}  // namespace

QString Packet_IqResult(const QString& to, const QString& id) {
    return QStringLiteral("<iq type='result'%1 id='%2'/>").arg(ToAttr(to), V(id));
}

QString Packet_IqServiceUnavailable(const QString& to, const QString& id) {
    return QStringLiteral(
               "<iq type='error'%1 id='%2'><error type='cancel'><service-unavailable "
               "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>")
        .arg(ToAttr(to), V(id));
}

QString Packet_Ping(const QString& to, const QString& id) {
    return QStringLiteral("<iq type='get'%1 id='%2'><ping xmlns='%3'/></iq>")
        .arg(ToAttr(to), V(id), QLatin1String(kNsPing));
}

}  // namespace vela::chat
