// The one-pass line scanner behind TSipMessage. It only ever looks at the bytes it was given.
#include "client/voice/SipMessage.h"

#include <forward_list>

#include "client/voice/SipText.h"

namespace vela::voice {

using namespace sip_text;

namespace {

constexpr std::size_t kMaxBody = 100000;  // body characters kept in Sdp
constexpr std::size_t kMaxIdText = 100;   // Call-ID and tag characters kept

// Splits at CR LF, lone CR and lone LF; a line break at the very end opens no further line.
void SplitLines(std::string_view text, std::vector<std::string_view>& lines) {
    std::size_t start = 0;
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.push_back(text.substr(start, i - start));
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < n) lines.push_back(text.substr(start));
}

bool IsTokenChar(char c) {
    const unsigned char u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    switch (c) {
        case '-':
        case '.':
        case '!':
        case '%':
        case '*':
        case '_':
        case '+':
        case '`':
        case '\'':
        case '~':
            return true;
        default:
            return false;
    }
}

// The header name and the value after the colon; false when the line is no "name: value" line.
// Blanks are allowed between the name and the colon, as SIP allows them.
bool SplitHeader(std::string_view line, std::string_view& name, std::string_view& value) {
    std::size_t i = 0;
    while (i < line.size() && IsTokenChar(line[i]))
        ++i;
    if (i == 0) return false;
    name = line.substr(0, i);
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        ++i;
    if (i >= line.size() || line[i] != ':') return false;
    value = line.substr(i + 1);
    return true;
}

enum class THeader { None, CallID, CSeq, From, To, Via, Contact, RecordRoute, Challenge, ReferTo };

THeader Classify(std::string_view name) {
    switch (name.size()) {
        case 1:
            switch (name[0] | 0x20) {
                case 'i':
                    return THeader::CallID;
                case 'f':
                    return THeader::From;
                case 't':
                    return THeader::To;
                case 'v':
                    return THeader::Via;
                case 'm':
                    return THeader::Contact;
                case 'r':
                    return THeader::ReferTo;
                default:
                    return THeader::None;
            }
        case 2:
            return IEquals(name, "To") ? THeader::To : THeader::None;
        case 3:
            return IEquals(name, "Via") ? THeader::Via : THeader::None;
        case 4:
            if (IEquals(name, "CSeq")) return THeader::CSeq;
            return IEquals(name, "From") ? THeader::From : THeader::None;
        case 8:
            return IEquals(name, "Refer-To") ? THeader::ReferTo : THeader::None;
        case 7:
            if (IEquals(name, "Call-ID")) return THeader::CallID;
            return IEquals(name, "Contact") ? THeader::Contact : THeader::None;
        case 12:
            return IEquals(name, "Record-Route") ? THeader::RecordRoute : THeader::None;
        case 16:
            return IEquals(name, "WWW-Authenticate") ? THeader::Challenge : THeader::None;
        case 18:
            return IEquals(name, "Proxy-Authenticate") ? THeader::Challenge : THeader::None;
        default:
            return THeader::None;
    }
}

// The run of decimal digits at the start of text, at most max of them.
std::string_view LeadingDigits(std::string_view text, std::size_t max = std::string_view::npos) {
    std::size_t i = 0;
    while (i < text.size() && i < max && text[i] >= '0' && text[i] <= '9')
        ++i;
    return text.substr(0, i);
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The tag header parameter of a From or To line. Header parameters follow the name-addr's ">" (or, for a
// bare addr-spec, its first ";"), so parameters of the URI itself (";xtag=9", ";tag=" inside <>) are never
// read as the tag. Blanks around ";" and "=" are allowed, as SIP allows them.
std::string_view TagParameter(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return {};
    std::string_view value = line.substr(colon + 1);
    const std::size_t gt = value.find('>');
    std::size_t params = gt != std::string_view::npos ? value.find(';', gt) : value.find(';');
    while (params != std::string_view::npos) {
        const std::size_t next = value.find(';', params + 1);
        std::string_view param = Trim(value.substr(
            params + 1, next == std::string_view::npos ? std::string_view::npos : next - params - 1));
        const std::size_t eq = param.find('=');
        if (eq != std::string_view::npos && IEquals(Trim(param.substr(0, eq)), "tag")) {
            std::string_view tag = Trim(param.substr(eq + 1));
            return tag.substr(0, tag.find_first_of(" \t,"));
        }
        params = next;
    }
    return {};
}

// The fields of a From or To line.
struct TPartyFields {
    std::string* Addr;
    std::string* Tag;
    std::string* Uri;
    std::string* User;
    std::string* Server;
    std::string* ServerName;
};

void ReadParty(std::string_view line, const TPartyFields& f) {
    f.Addr->assign(line);
    if (const std::string_view tag = TagParameter(line); !tag.empty())
        f.Tag->assign(tag.substr(0, kMaxIdText));
    if (std::size_t lt = line.find('<'); lt != std::string_view::npos) {
        const std::size_t gt = line.find('>', lt + 1);
        if (gt == std::string_view::npos)
            f.Uri->clear();
        else
            f.Uri->assign(line.substr(lt + 1, gt - lt - 1));
    }
    if (std::size_t s = line.find("sip:"); s != std::string_view::npos) {
        const std::string_view rest = line.substr(s + 4);
        if (std::size_t at = rest.find('@'); at != std::string_view::npos) {
            f.User->assign(rest.substr(0, at));
            const std::string_view host = rest.substr(at + 1);
            f.Server->assign(host.substr(0, host.find_first_of(" >")));
            f.ServerName->assign(host.substr(0, host.find_first_of(" :;>")));
        }
    }
}

// Picks the one protection level a response can name from the offered qop list: "auth-int"
// wherever it is offered (as in the usual "auth,auth-int"), else "auth"; anything else as received.
std::string ChooseQop(std::string_view offered) {
    bool auth = false, authInt = false;
    std::size_t start = 0;
    while (start <= offered.size()) {
        std::size_t comma = offered.find(',', start);
        if (comma == std::string_view::npos) comma = offered.size();
        const std::string_view token = Trim(offered.substr(start, comma - start));
        auth = auth || token == "auth";
        authInt = authInt || token == "auth-int";
        start = comma + 1;
    }
    if (authInt) return "auth-int";
    if (auth) return "auth";
    return std::string(offered);
}

// The body is everything after the first blank line, whatever the lines before it were.
void ReadBody(std::string_view text, TSipMessage& msg) {
    if (std::size_t p = text.find("\r\n\r\n"); p != std::string_view::npos)
        msg.Sdp.assign(text.substr(p + 4, kMaxBody));
}

// Continuation lines (a leading space) are joined to the line before them. A line that takes several
// continuations grows in one buffer of joined, so the work stays linear in the datagram size.
void JoinContinuationLines(std::vector<std::string_view>& lines, std::forward_list<std::string>& joined) {
    std::string* growing = nullptr;  // the buffer behind lines[count - 1] when it was joined
    std::size_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        if (count > 0 && !line.empty() && line[0] == ' ') {
            if (growing == nullptr) growing = &joined.emplace_front(lines[count - 1]);
            growing->append(line);
            lines[count - 1] = *growing;
            continue;
        }
        lines[count++] = line;
        growing = nullptr;
    }
    lines.resize(count);
}

bool IsDirectionAttribute(std::string_view attribute) {
    return attribute == "sendrecv" || attribute == "sendonly" || attribute == "recvonly" ||
           attribute == "inactive";
}

// The words of a blank-separated list, empty ones left out.
void SplitWords(std::string_view list, std::vector<std::string_view>& words) {
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t space = list.find(' ', start);
        if (space == std::string_view::npos) space = list.size();
        if (space > start) words.push_back(list.substr(start, space - start));
        start = space + 1;
    }
}

// The header readers: each takes the value after the colon, or the whole line where the fields
// are read from it.

void ReadCallId(TSipMessage& msg, std::string_view value) {
    msg.CallID.assign(Trim(value.substr(0, kMaxIdText)));
}

// "CSeq: 2 INVITE": the number, and the method that responses carry too.
void ReadCSeq(TSipMessage& msg, std::string_view value) {
    const std::string_view v = Trim(value);
    const std::size_t last = v.find_last_of(" \t");
    msg.Method.assign(last == std::string_view::npos ? v : v.substr(last + 1));
    msg.CSeq.assign(Trim(v.substr(0, v.find_first_of(" \t"))));
}

// The host and port of the first Via line's sent-by, when it names UDP; else the whole line stays.
void ReadTopViaAddress(TSipMessage& msg, std::string_view line) {
    msg.ViaAddress.assign(line);
    const std::size_t p = IFind(line, "/UDP");
    if (p == std::string_view::npos) return;
    std::string_view address = Trim(line.substr(std::min(p + 5, line.size())));
    address = Trim(address.substr(0, address.find(';')));
    msg.ViaPort = "5060";
    if (std::size_t colon = address.find(':'); colon != std::string_view::npos) {
        msg.ViaPort.assign(address.substr(colon + 1));
        address = address.substr(0, colon);
    }
    msg.ViaAddress.assign(address);
}

// The target's URI without the angle brackets and without the headers to put in its INVITE.
void ReadReferTo(TSipMessage& msg, std::string_view value) {
    std::string_view target = Trim(value);
    if (std::size_t p = target.find('<'); p != std::string_view::npos) {
        target = target.substr(p + 1);
        target = target.substr(0, target.find('>'));
    } else {
        target = target.substr(0, target.find(';'));
    }
    msg.ReferTo.assign(Trim(target.substr(0, target.find('?')).substr(0, kMaxIdText)));
}

// The URI of a Contact without brackets and parameters, and its host and port; the last Contact wins.
void ReadContact(TSipMessage& msg, std::string_view value) {
    std::string_view contact = Trim(value);
    if (std::size_t p = contact.find('<'); p != std::string_view::npos) contact = Trim(contact.substr(p + 1));
    if (std::size_t p = contact.find('>'); p != std::string_view::npos) contact = Trim(contact.substr(0, p));
    if (std::size_t p = contact.find(';'); p != std::string_view::npos) contact = Trim(contact.substr(0, p));
    msg.Contact.assign(contact);
    msg.ContactServer.clear();
    msg.ContactPort.clear();
    const std::size_t at = contact.find('@');
    if (at == std::string_view::npos) return;
    std::string_view server = contact.substr(at + 1);
    if (std::size_t colon = server.find(':'); colon != std::string_view::npos) {
        msg.ContactPort.assign(server.substr(colon + 1, 15));
        server = server.substr(0, colon);
    }
    msg.ContactServer.assign(server);
}

// Each comma-separated entry of a Record-Route line joins the route set, in order.
void ReadRecordRoute(TSipMessage& msg, std::string_view value) {
    const std::string_view v = Trim(value);
    std::size_t start = 0;
    while (start <= v.size()) {
        std::size_t comma = v.find(',', start);
        if (comma == std::string_view::npos) comma = v.size();
        const std::string_view entry = Trim(v.substr(start, comma - start));
        if (!entry.empty()) msg.FRouteSet.emplace_back(entry);
        start = comma + 1;
    }
}

// The quoted digest parameters of a WWW-Authenticate or Proxy-Authenticate line.
void ReadChallenge(TSipMessage& msg, std::string_view line) {
    static constexpr std::pair<std::string_view, std::string TSipMessage::*> kKeys[] = {
        {"nonce=\"", &TSipMessage::Nonce},
        {"realm=\"", &TSipMessage::Realm},
        {"opaque=\"", &TSipMessage::Opaque},
        {"qop=\"", &TSipMessage::Qop},
    };
    for (const auto& [key, field] : kKeys) {
        const std::size_t p = line.find(key);
        if (p == std::string_view::npos) continue;
        const std::string_view rest = line.substr(p + key.size());
        (msg.*field).assign(rest.substr(0, rest.find('"')));
    }
    if (!msg.Qop.empty()) msg.Qop = ChooseQop(msg.Qop);
}

// Reads a datagram's lines in order into a TSipMessage, keeping what one line tells about the next:
// whether the body began, whether an rport was already taken, and which SDP media section it is in.
class TMessageReader {
public:
    explicit TMessageReader(TSipMessage& msg) : msg_(msg) {}

    void ReadStartLine(std::string_view start);
    // Any line, the start line included (a status line is recognised wherever it stands).
    void ReadLine(std::string_view line, bool first);
    // What needs every line first: the codec list and the Record-Route lines.
    void Finish();

private:
    void ReadStatusLine(std::string_view line);
    void ReadConnection(std::string_view line);
    void ReadAudioMedia(std::string_view line);
    void ReadAttribute(std::string_view attribute);
    void ReadAudioAttribute(std::string_view attribute);
    void ReadRtpMap(std::string_view map);
    void ReadSignal(std::string_view line);
    void ReadHeader(std::string_view line);
    void ReadVia(std::string_view line);
    void CollectAudioCodecs();
    void JoinRecordRoute();

    TSipMessage& msg_;
    std::vector<std::string_view> payloads_;  // the m=audio line's format list, as written
    bool inBody_ = false;
    bool rportSeen_ = false;
    bool audioSection_ = false;  // the RTCP and fmtp attributes are read from the audio stream's section only
};

// "INVITE sip:user@host SIP/2.0": the request-URI, and the user the INVITE or MESSAGE is for.
void TMessageReader::ReadStartLine(std::string_view start) {
    const std::size_t space = start.find(' ');
    std::string_view uri = Trim(space == std::string_view::npos ? start : start.substr(space));
    const std::size_t version = uri.find("SIP/2.0");
    msg_.RequestURI.assign(version == std::string_view::npos ? std::string_view()
                                                             : Trim(uri.substr(0, version)));
    std::size_t userStart = 0;  // past "INVITE sip:" or "MESSAGE sip:"
    if (start.starts_with("INVITE "))
        userStart = 11;
    else if (start.starts_with("MESSAGE "))
        userStart = 12;
    if (userStart == 0 || start.size() <= userStart) return;
    const std::string_view rest = Trim(start.substr(userStart));
    if (std::size_t at = rest.find('@'); at != std::string_view::npos)
        msg_.InviteUser.assign(rest.substr(0, at));
}

// The first test that matches a line decides how it is read; the order is part of the scanner's
// leniency (a status line, c= and m=audio are read in the headers too, Signal= in the body too).
void TMessageReader::ReadLine(std::string_view line, bool first) {
    if (line.empty()) {
        if (!first) inBody_ = true;
    } else if (line.starts_with("SIP/2.0")) {
        ReadStatusLine(line);
    } else if (line.starts_with("c=")) {
        ReadConnection(line);
    } else if (inBody_ && line.starts_with("m=") && !line.starts_with("m=audio")) {
        audioSection_ = false;
    } else if (line.starts_with("m=audio")) {
        ReadAudioMedia(line);
    } else if (inBody_ && line.starts_with("a=")) {
        ReadAttribute(Trim(line.substr(2)));
    } else if (IStartsWith(line, "Signal=")) {
        ReadSignal(line);
    } else if (!inBody_) {  // header lines are only read in the header block
        ReadHeader(line);
    }
}

void TMessageReader::ReadStatusLine(std::string_view line) {
    msg_.ResFullString.assign(line);
    msg_.Res.assign(line.substr(std::min<std::size_t>(8, line.size()), 3));
}

// "c=IN IP4 192.0.2.1": the address.
void TMessageReader::ReadConnection(std::string_view line) {
    if (std::size_t p = line.find("IP4"); p != std::string_view::npos)
        msg_.RtpAddress.assign(Trim(line.substr(std::min(p + 4, line.size()), 20)));
}

// "m=audio 4000 RTP/AVP 0 8 101": the port and the payload numbers, which Finish makes the codec list.
void TMessageReader::ReadAudioMedia(std::string_view line) {
    audioSection_ = true;
    msg_.RtpPort.assign(LeadingDigits(Trim(line.substr(7)), 10));
    if (std::size_t p = line.find("RTP/AVP"); p != std::string_view::npos)
        SplitWords(Trim(line.substr(p + 7)), payloads_);
}

void TMessageReader::ReadAttribute(std::string_view attribute) {
    if (IsDirectionAttribute(attribute)) msg_.Direction.assign(attribute);
    if (audioSection_) ReadAudioAttribute(attribute);
    if (attribute.starts_with("rtpmap:")) ReadRtpMap(attribute.substr(7));
}

// a=rtcp, a=rtcp-mux and a=fmtp of the audio stream.
void TMessageReader::ReadAudioAttribute(std::string_view attribute) {
    if (attribute.starts_with("rtcp:")) msg_.RtcpPort.assign(LeadingDigits(Trim(attribute.substr(5)), 5));
    if (attribute == "rtcp-mux") msg_.RtcpMux = true;
    if (attribute.starts_with("fmtp:")) {
        // "fmtp:111 maxplaybackrate=8000;useinbandfec=1": the number and its parameters.
        const std::string_view format = attribute.substr(5);
        const std::string number(LeadingDigits(format, 3));
        const std::size_t space = format.find(' ');
        if (!number.empty() && space != std::string_view::npos)
            msg_.FFmtps.emplace_back(std::stoi(number), std::string(Trim(format.substr(space + 1))));
    }
}

// "97 speex/8000[/1]": the number and its encoding name with the clock rate, in lower case.
void TMessageReader::ReadRtpMap(std::string_view map) {
    const std::size_t space = map.find(' ');
    const std::string number(LeadingDigits(map, 3));
    if (!number.empty() && space != std::string_view::npos) {
        std::string_view encoding = Trim(map.substr(space + 1));
        if (std::size_t slash = encoding.find('/'); slash != std::string_view::npos)
            encoding = encoding.substr(0, encoding.find('/', slash + 1));
        std::string lower(encoding.substr(0, 40));
        for (char& c : lower)
            c = Lower(c);
        msg_.FRtpMapNames.emplace_back(std::stoi(number), std::move(lower));
    }
    if (IFind(map, "telephone-event/8000") != std::string_view::npos)
        msg_.TelephoneEvent.assign(LeadingDigits(map, 9));
}

// The digit of an INFO body is the first character after the blanks that may follow "Signal=".
void TMessageReader::ReadSignal(std::string_view line) {
    std::size_t p = 7;
    while (p < line.size() && IsBlank(line[p]))
        ++p;
    msg_.Signal.assign(line.substr(std::min(p, line.size()), 1));
}

void TMessageReader::ReadHeader(std::string_view line) {
    std::string_view name, value;
    if (!SplitHeader(line, name, value)) return;
    switch (Classify(name)) {
        case THeader::CallID:
            return ReadCallId(msg_, value);
        case THeader::CSeq:
            return ReadCSeq(msg_, value);
        case THeader::From:
            return ReadParty(line, {&msg_.FromAddr, &msg_.FromTag, &msg_.FromURI, &msg_.FromUser,
                                    &msg_.FromServer, &msg_.FromServerName});
        case THeader::To:
            return ReadParty(line, {&msg_.ToAddr, &msg_.ToTag, &msg_.ToURI, &msg_.ToUser, &msg_.ToServer,
                                    &msg_.ToServerName});
        case THeader::Via:
            return ReadVia(line);
        case THeader::ReferTo:
            return ReadReferTo(msg_, value);
        case THeader::Contact:
            return ReadContact(msg_, value);
        case THeader::RecordRoute:
            return ReadRecordRoute(msg_, value);
        case THeader::Challenge:
            return ReadChallenge(msg_, line);
        case THeader::None:
            return;
    }
}

// Every Via line is kept for responses; the first rport= of any of them, and the first line's address.
void TMessageReader::ReadVia(std::string_view line) {
    msg_.Via.append(line);
    msg_.Via.append("\r\n");
    if (!rportSeen_) {
        if (std::size_t p = line.find("rport="); p != std::string_view::npos) {
            rportSeen_ = true;
            msg_.RPort.assign(LeadingDigits(line.substr(p + 6)));
        }
    }
    if (msg_.ViaAddress.empty()) ReadTopViaAddress(msg_, line);
}

void TMessageReader::Finish() {
    CollectAudioCodecs();
    JoinRecordRoute();
}

// The m=audio payload numbers that name an audio codec: telephone-event (101, or as an rtpmap names it)
// and anything that is no number are left out.
void TMessageReader::CollectAudioCodecs() {
    msg_.FRtpMaps.reserve(payloads_.size());
    for (std::string_view token : payloads_) {
        if (token == "101" || token == msg_.TelephoneEvent) continue;
        if (token.size() > 9 || LeadingDigits(token).size() != token.size()) continue;
        int number = 0;
        for (char c : token)
            number = number * 10 + (c - '0');
        if (msg_.IsTelephoneEvent(number)) continue;  // of any clock rate: not an audio codec
        msg_.FRtpMaps.push_back(number);
    }
}

void TMessageReader::JoinRecordRoute() {
    for (const std::string& entry : msg_.FRouteSet) {
        msg_.RecordRoute.append("Record-Route: ");
        msg_.RecordRoute.append(entry);
        msg_.RecordRoute.append("\r\n");
    }
}

}  // namespace

bool TSipMessage::IsTelephoneEvent(int payload) const {
    for (const auto& [number, name] : FRtpMapNames)
        if (number == payload && name.starts_with("telephone-event/")) return true;
    return false;
}

std::string TSipMessage::FmtpFor(int payload) const {
    for (const auto& [number, parameters] : FFmtps)
        if (number == payload) return parameters;
    return {};
}

int TSipMessage::TelephoneEventFor(int clockRate) const {
    const std::string wanted = "telephone-event/" + std::to_string(clockRate);
    for (const auto& [number, name] : FRtpMapNames)
        if (name == wanted) return number;
    return -1;
}

int TSipMessage::GetRtpMap(int Index) const {
    return Index >= 0 && Index < GetRtpMapCount() ? FRtpMaps[static_cast<std::size_t>(Index)] : 0;
}

std::string TSipMessage::GetRouteSet(int Index) const {
    return Index >= 0 && Index < RouteSetCount() ? FRouteSet[static_cast<std::size_t>(Index)] : std::string();
}

TSipMessage::TSipMessage(std::string_view AText) {
    Text.assign(AText);
    const std::string_view text = Text;

    std::vector<std::string_view> lines;
    lines.reserve(32);
    SplitLines(text, lines);
    if (lines.size() > 1) ReadBody(text, *this);
    std::forward_list<std::string> joined;  // owns the joined lines that lines points into
    JoinContinuationLines(lines, joined);

    TMessageReader reader(*this);
    if (!lines.empty()) reader.ReadStartLine(lines[0]);
    for (std::size_t i = 0; i < lines.size(); ++i)
        reader.ReadLine(lines[i], i == 0);
    reader.Finish();
}

}  // namespace vela::voice
