// Outgoing XMPP stanzas of the chat client, each a fixed text template filled with values. Values are
// XML-escaped; the message body is escaped as the chat peers expect (quot, amp, lt, gt).
#pragma once

#include <QString>

namespace vela::chat {

inline const char* const kNsStreams = "http://etherx.jabber.org/streams";         // RFC 6120
inline const char* const kNsCaps = "http://jabber.org/protocol/caps";             // XEP-0115
inline const char* const kNsDiscoInfo = "http://jabber.org/protocol/disco#info";  // XEP-0030
inline const char* const kNsVersion = "jabber:iq:version";
inline const char* const kNsRoster = "jabber:iq:roster";
inline const char* const kNsPing = "urn:xmpp:ping";  // XEP-0199
inline const char* const kNsSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
inline const char* const kClientName = "WrenBots";
inline const char* const kClientVersion = "0.5.0.1";
inline const char* const kKeepAlive = " \t ";

QString EscapeBody(const QString& body);    // " & < > as entities
QString EscapeValue(const QString& value);  // the same and the apostrophe
QString CollapseSpaces(const QString& text);

QString Packet_Welcome(const QString& domain);
QString Packet_Initiation();
QString Packet_StartTls();
// The auth element for another mechanism, with its initial response (Base64).
QString Packet_Auth(const QString& mechanism, const QString& base64InitialResponse);
QString Packet_ResponseChallengeAuth(const QString& base64Response);
QString Packet_ResponseChallengeOk();
QString Packet_Bind(const QString& resource);
QString Packet_JIDOk();
QString Packet_Show(const QString& show);
QString Packet_Status(const QString& status);
QString Packet_Priority(int priority);
// The whole presence in one stanza (each presence replaces the previous one); no show when online.
QString Packet_Presence(const QString& show, const QString& status, int priority);
QString Packet_GetRosterList(const QString& fullJid);
// id: the message's own id, the same each time the message is sent again, so that the receiver can
// drop a copy it already has.
QString Packet_SendMessage(const QString& to, const QString& fullJid, const QString& body, const QString& id);
QString Packet_SendSubscribe(const QString& contact, const QString& fullJid);
QString Packet_Subscribe(const QString& contact);
QString Packet_Unsubscribe(const QString& contact);
QString Packet_XEP_Jabber_IQ_Version(const QString& asker, const QString& fullJid, const QString& id);
QString Packet_XEP_Service_Discovery(const QString& asker, const QString& fullJid, const QString& id);
// Answers to a request: an empty result, or the error for a request nobody here serves. An empty "to"
// (a request from the account's own server) is left out.
QString Packet_IqResult(const QString& to, const QString& id);
QString Packet_IqServiceUnavailable(const QString& to, const QString& id);
QString Packet_Ping(const QString& to, const QString& id);

}  // namespace vela::chat
