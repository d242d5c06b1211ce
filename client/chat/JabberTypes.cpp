// XMPP client value types.
#include "client/chat/JabberTypes.h"

#include <QRandomGenerator>

namespace vela::chat {

TShow StrToShow(const QString& text) {
    if (text == QLatin1String("dnd")) return tsDND;
    if (text == QLatin1String("xa")) return tsXA;
    if (text == QLatin1String("away")) return tsAWAY;
    if (text == QLatin1String("chat")) return tsCHAT;
    return tsUNKNOWN;
}

QString ShowToStr(TShow show) {
    switch (show) {
        case tsDND:
            return QStringLiteral("dnd");
        case tsXA:
            return QStringLiteral("xa");
        case tsAWAY:
            return QStringLiteral("away");
        case tsCHAT:
            return QStringLiteral("chat");
        default:
            return QString();
    }
}

TSubscriptionStates StrToSubscription(const QString& text) {
    if (text == QLatin1String("both")) return tssBoth;
    if (text == QLatin1String("to")) return tssTo;
    if (text == QLatin1String("from")) return tssFrom;
    return tssNone;
}

QString SubscriptionToStr(TSubscriptionStates state) {
    switch (state) {
        case tssBoth:
            return QStringLiteral("both");
        case tssTo:
            return QStringLiteral("to");
        case tssFrom:
            return QStringLiteral("from");
        default:
            return QStringLiteral("none");
    }
}

void TRostersCollections::AddRoster(const QString& jid, const TRosterInfo& info) {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    TRosterItem item;
    item.JID = jid;
    item.FName = info.Name;
    item.FSubscription = info.SubscriptionStates;
    for (int i = 0; i < 25; ++i)
        item.ID += QLatin1Char(kAlphabet[QRandomGenerator::global()->bounded(int(sizeof kAlphabet - 1))]);
    FItems.push_back(std::move(item));
}

void TRostersCollections::UpdateRoster(const QString& jid, const TRosterInfo& info) {
    for (TRosterItem& item : FItems) {
        if (item.JID == jid) {
            item.FName = info.Name;
            item.FSubscription = info.SubscriptionStates;
            return;
        }
    }
}

bool TRostersCollections::DeleteRoster(const QString& jid) {
    for (auto it = FItems.begin(); it != FItems.end(); ++it) {
        if (it->JID == jid) {
            FItems.erase(it);
            return true;
        }
    }
    return false;
}

const TRosterItem* TRostersCollections::FindItemJID(const QString& jid) const {
    for (const TRosterItem& item : FItems)
        if (item.JID == jid) return &item;
    return nullptr;
}

}  // namespace vela::chat
