// Fuzz target: a server response read as the pages read it — every reference's rows, the dates and
// numbers in their fields, and the head of a file download.
#include <cstddef>
#include <cstdint>

#include <QByteArray>
#include <QString>

#include "client/core/ChatFileTransfer.h"
#include "client/core/ResponseRows.h"
#include "client/store/orm_Exchange.h"
#include "client/ui/PagesText.h"

// libFuzzer calls this once per input. The same bytes are read three ways: as the head of a chat
// file download, as a response document, and field by field as the pages format them.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    (void)vela::core::ReadAnnouncedSize(bytes);
    vela::store::TORMResponse response;
    try {
        // Only a failure thrown as std::exception is caught. It ends this input, so rows of a
        // response that did not load are never walked.
        response.LoadFromXML(QString::fromUtf8(bytes));
    } catch (const std::exception&) {
        return 0;
    }
    for (const char* name : {"HistoryOnDays", "TmpMessages", "InformationsOnUser", "ServicesOnUser",
                             "IncidentsOnUser", "StatisticsOnUser", "Informations"}) {
        for (const vela::core::TResponseRow& row :
             vela::core::ReferenceRows(&response, QString::fromLatin1(name))) {
            for (auto it = row.begin(); it != row.end(); ++it) {
                const QDateTime date = vela::core::ResponseDate(it.value());
                // Only valid dates are formatted, against a now 90 seconds later, so the
                // recent-date wording is reached.
                if (date.isValid()) (void)vela::ui::NewsDateText(date, date.addSecs(90));
                (void)vela::ui::ServiceIntervalText(vela::core::ResponseDays(it.value()), 0);
                (void)vela::ui::DurationText(it.value().toDouble());
                (void)vela::ui::ParsePortalLink(it.value());
            }
        }
    }
    return 0;
}
