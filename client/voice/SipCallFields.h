// The table of a SIP call's plain fields, from which ISipCall's accessors, TCall's overrides, their
// bodies and TCall's members are generated.
#pragma once

#include <string>
#include <type_traits>

namespace vela::voice {

// A setter takes a number, flag, enum or pointer by value and anything else by const reference.
template <class T>
using TFieldArg = std::conditional_t<std::is_scalar_v<T>, T, const T&>;

}  // namespace vela::voice

// FIELD(type, accessor name, member, initial value): GetName reads the member and SetName writes it,
// each under the call's lock. MEDIA(...) is the same for a field the media reads: its SetName then
// refreshes the media. The fields whose accessors do more (state, activity, route set, telephone event,
// media) are written out in TCall.
// clang-format off
#define VELA_SIP_CALL_FIELDS(FIELD, MEDIA)                                                               \
    FIELD(std::string, UserInput, userInput_, {})                                                        \
    FIELD(std::string, Reason, reason_, {})                                                              \
    FIELD(int, LastStatus, lastStatus_, 0)                                                               \
    FIELD(std::string, LastStatusFullString, lastStatusFullString_, {})                                  \
    FIELD(int, Line_Ref, lineRef_, 0)                                                                    \
    FIELD(int, Tag, tag_, 0)                                                                             \
    FIELD(std::string, NumberToTransfer, numberToTransfer_, {})                                          \
    FIELD(std::string, LineToTransfer, lineToTransfer_, {})                                              \
    FIELD(int, RemoteSeqNum, remoteSeqNum_, 0)                                                           \
    FIELD(int, LocalSeqNum, localSeqNum_, 0)                                                             \
    FIELD(std::string, RemoteTarget, remoteTarget_, {})                                                  \
    FIELD(std::string, RemoteUser, remoteUser_, {})                                                      \
    FIELD(std::string, AutLine, autLine_, {})                                                            \
    FIELD(std::string, FromAddr, fromAddr_, {})                                                          \
    FIELD(std::string, ToAddr, toAddr_, {})                                                              \
    FIELD(int, SilenceTimeout, silenceTimeout_, 5000)                                                    \
    FIELD(int, SilenceThreshold, silenceThreshold_, 800)                                                 \
    FIELD(int, ContactPort, contactPort_, 0)                                                             \
    FIELD(std::string, SendRecv, sendRecv_, "sendrecv")                                                  \
    FIELD(std::string, ContactServerIP, contactServerIP_, {})                                            \
    FIELD(int, SessionNo, sessionNo_, 0)                                                                 \
    FIELD(int, SessionID, sessionID_, 0)                                                                 \
    /* Payload number of the call's codec, -1 when the call has none. */                                 \
    MEDIA(int, AudioCodec, audioCodec_, -1)                                                              \
    /* The number the far end's SDP gave the audio codec (a dynamic one, say 97 for speex); -1: our */   \
    /* own. */                                                                                           \
    MEDIA(int, AudioPayload, audioPayload_, -1)                                                          \
    FIELD(TCallType, CallType, callType_, ctOutgoing)                                                    \
    FIELD(std::string, Branch, branch_, {})                                                              \
    FIELD(std::string, Via, via_, {})                                                                    \
    FIELD(std::string, ViaAddress, viaAddress_, {})                                                      \
    FIELD(std::string, ViaPort, viaPort_, {})                                                            \
    FIELD(std::string, AutResult, autResult_, {})                                                        \
    FIELD(int, LocalRtpPort, localRtpPort_, 0)                                                           \
    MEDIA(int, RemoteRtpPort, remoteRtpPort_, 0)                                                         \
    /* The far end's RTCP port from its SDP's a=rtcp line; 0 when it gave none (the RTP port + 1). */    \
    MEDIA(int, RemoteRtcpPort, remoteRtcpPort_, 0)                                                       \
    /* The far end's last SDP had a=rtcp-mux: RTCP goes both ways over the RTP ports (RFC 5761). We */   \
    /* always offer it, so its answer decides; answering, we accept it when its offer has it. */         \
    MEDIA(bool, RemoteRtcpMux, remoteRtcpMux_, false)                                                    \
    /* The far end's a=fmtp parameters for the call's codec (under the number its SDP gave it); */       \
    /* empty when its last SDP stated none. */                                                           \
    MEDIA(std::string, RemoteFmtp, remoteFmtp_, {})                                                      \
    MEDIA(std::string, RemoteRtpAddress, remoteRtpAddress_, {})                                          \
    FIELD(std::string, CallID, callID_, {})                                                              \
    FIELD(std::string, LocalTag, localTag_, {})                                                          \
    FIELD(std::string, RemoteTag, remoteTag_, {})                                                        \
    MEDIA(bool, OnHold, onHold_, false)                                                                  \
    FIELD(std::string, RemoteURI, remoteURI_, {})                                                        \
    FIELD(std::string, LocalURI, localURI_, {})                                                          \
    FIELD(std::string, Server, server_, {})                                                              \
    MEDIA(bool, EnableAudioOut, enableAudioOut_, true)                                                   \
    FIELD(int, AudioOutDeviceID, audioOutDeviceID_, -1)                                                  \
    FIELD(int, AudioInDeviceID, audioInDeviceID_, -1)                                                    \
    MEDIA(bool, EnableAudioIn, enableAudioIn_, true)                                                     \
    FIELD(ISipAccountPtr, Account, account_, {})                                                         \
    FIELD(std::string, Qop, qop_, {})                                                                    \
    FIELD(std::string, Opaque, opaque_, {})                                                              \
    FIELD(std::string, Nonce, nonce_, {})                                                                \
    FIELD(std::string, CNonce, cNonce_, {})                                                              \
    FIELD(std::string, Realm, realm_, {})                                                                \
    /* CSeq of the last 2xx to our INVITE that was handled; its retransmissions are only */              \
    /* acknowledged. */                                                                                  \
    FIELD(int, OkSeqNum, okSeqNum_, -1)                                                                  \
    /* The dialog was confirmed (a 2xx to the INVITE was sent or received): ending it takes a BYE. */    \
    FIELD(bool, Established, established_, false)                                                        \
    /* Direction attribute of the far end's latest offer ("sendrecv", "sendonly", "recvonly", */         \
    /* "inactive"; empty when it named none). It decides the direction of our answer and of the */       \
    /* media. */                                                                                         \
    MEDIA(std::string, OfferDirection, offerDirection_, {})
// clang-format on
