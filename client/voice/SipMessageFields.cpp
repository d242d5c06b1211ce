// Named text views of the TSipMessage fields.
#include "client/voice/SipMessageFields.h"

namespace vela::voice {

std::vector<TSipField> SipMessageFields(const TSipMessage& m) {
    std::string rtpMaps;
    for (int payload : m.FRtpMaps) {
        if (!rtpMaps.empty()) rtpMaps += ' ';
        rtpMaps += std::to_string(payload);
    }
    std::string routeSet;
    for (const std::string& entry : m.FRouteSet) {
        if (!routeSet.empty()) routeSet += ',';
        routeSet += entry;
    }
    return {
        {"FRtpMaps", rtpMaps},
        {"FRouteSet", routeSet},
        {"Signal", m.Signal},
        {"Sdp", m.Sdp},
        {"CallID", m.CallID},
        {"Text", m.Text},
        {"ViaAddress", m.ViaAddress},
        {"RequestURI", m.RequestURI},
        {"InviteUser", m.InviteUser},
        {"ToURI", m.ToURI},
        {"FromURI", m.FromURI},
        {"ViaPort", m.ViaPort},
        {"RPort", m.RPort},
        {"Nonce", m.Nonce},
        {"Res", m.Res},
        {"ResFullString", m.ResFullString},
        {"Realm", m.Realm},
        {"Opaque", m.Opaque},
        {"Qop", m.Qop},
        {"Method", m.Method},
        {"FromAddr", m.FromAddr},
        {"ToAddr", m.ToAddr},
        {"Via", m.Via},
        {"Contact", m.Contact},
        {"CSeq", m.CSeq},
        {"FromTag", m.FromTag},
        {"ToTag", m.ToTag},
        {"RtpAddress", m.RtpAddress},
        {"RtpPort", m.RtpPort},
        {"ContactServer", m.ContactServer},
        {"ContactPort", m.ContactPort},
        {"ToUser", m.ToUser},
        {"ToServer", m.ToServer},
        {"ToServerName", m.ToServerName},
        {"FromServerName", m.FromServerName},
        {"FromUser", m.FromUser},
        {"FromServer", m.FromServer},
        {"RecordRoute", m.RecordRoute},
        {"TelephoneEvent", m.TelephoneEvent},
        {"Direction", m.Direction},
    };
}

std::string SipMessageField(const TSipMessage& message, std::string_view name) {
    for (TSipField& field : SipMessageFields(message))
        if (field.Name == name) return std::move(field.Value);
    return {};
}

}  // namespace vela::voice
