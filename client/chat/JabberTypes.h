// XMPP client value types: connection state, presence "show", subscription states and the roster.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <vector>

namespace vela::chat {

enum TJabberStatus { tjsDisconnect = 0, tjsConnecting = 1, tjsConnect = 2 };

enum TShow { tsONLINE = 0, tsDND = 1, tsXA = 2, tsAWAY = 3, tsCHAT = 4, tsUNKNOWN = 5 };
TShow StrToShow(const QString& text);  // exact "dnd", "xa", "away", "chat"; else tsUNKNOWN
QString ShowToStr(TShow show);         // "" for online, "dnd", "xa", "away", "chat"

enum TSubscriptionStates { tssNone = 0, tssBoth = 1, tssTo = 2, tssFrom = 3 };
TSubscriptionStates StrToSubscription(const QString& text);  // unknown text reads as tssNone
QString SubscriptionToStr(TSubscriptionStates state);        // unknown value writes as "none"

struct TRosterInfo {
    QString Name;
    TSubscriptionStates SubscriptionStates = tssNone;
    QStringList Groups;  // carried, never sent
};

struct TRosterItem {
    QString JID;
    QString FName;
    TSubscriptionStates FSubscription = tssNone;
    QString ID;  // 25 random characters given when added; not sent anywhere
};

class TRostersCollections {
public:
    void AddRoster(const QString& jid, const TRosterInfo& info);     // always appends
    void UpdateRoster(const QString& jid, const TRosterInfo& info);  // first item with that JID, if any
    bool DeleteRoster(const QString& jid);                           // first item with that JID
    const TRosterItem* FindItemJID(const QString& jid) const;        // exact match
    void Clear() { FItems.clear(); }
    int Count() const { return static_cast<int>(FItems.size()); }
    const TRosterItem& Item(int index) const { return FItems[static_cast<size_t>(index)]; }

private:
    std::vector<TRosterItem> FItems;
};

}  // namespace vela::chat
