// Reads a 10,000-row response of four tables as the client does (its bytes into the packet tree),
// applies it into ":memory:" and compares the time with the limit measured in the same run: parsing the same
// text with QDomDocument alone plus raw sqlite3 prepared inserts of the same rows into the same tables.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDomDocument>
#include <QHash>

#include <cstdio>
#include <string>

#include "bench/support/SummaryReporter.h"
#include "client/store/VelaEntities.h"
#include "client/store/orm_Exchange.h"
#include "client/store/orm_ExchangeClient.h"
#include "client/store/orm_Manager.h"

using namespace vela::store;

namespace {

// One table of the generated response: its name, its row count, and the fields that follow ID in
// each row, each named as its column and typed so that Value and the baseline's binding agree on
// how it is written and read.
struct TableSpec {
    const char* table;
    int rows;
    std::vector<std::pair<const char*, TFieldTypes>> fields;  // received field = column name
};

// 3000 + 2000 + 3000 + 2000 = 10,000 rows, the count both benchmarks report as items; the baseline
// takes the sections in document order and indexes this vector by position, so BuildResponse must
// write them in this order.
const std::vector<TableSpec> kTables = {
    {"Informations",
     3000,
     {{"Date", ftDateTime}, {"InfoType", ftInteger}, {"Text", ftText}, {"Subject", ftString}}},
    {"Services", 2000, {{"Name", ftString}, {"Description", ftText}, {"Visibility", ftBoolean}}},
    {"History",
     3000,
     {{"Date", ftDateTime},
      {"AuthorID", ftString},
      {"PerformerID", ftString},
      {"MessageType", ftInteger},
      {"Text", ftText}}},
    {"UserSettings", 2000, {{"Name", ftString}, {"Value", ftString}, {"UserSettings_Users_S_ID", ftString}}},
};

// Text of one field as the store receives it, varying with the row: for row 65 a date-time ends in
// second "05", an integer is 65 % 7 = 2, and odd rows get the first boolean string. The text value
// carries markup characters and an ampersand, so the writer must escape them and both readers
// unescape them.
QString Value(TFieldTypes type, int row) {
    switch (type) {
        case ftDateTime:
            return QStringLiteral("2015-08-12T08:20:%1.123+03:00").arg(row % 60, 2, 10, QLatin1Char('0'));
        case ftInteger:
            return QString::number(row % 7);
        case ftBoolean:
            return (row & 1) ? QStringLiteral("Да") : QStringLiteral("Нет");
        case ftText:
            return QStringLiteral("Текст новости номер %1 со <b>строкой</b> & прочим").arg(row);
        default:
            return QStringLiteral("значение %1").arg(row);
    }
}

// n counts rows across all tables, so every ID is unique: its zero-padded 12-digit tail is n, e.g.
// the first Services row, after 3000 Informations rows, gets a tail of 000000003000.
QString BuildResponse() {
    TORMResponse response;
    response.ResultInfo().SetNoError();
    int n = 0;
    for (const TableSpec& spec : kTables) {
        QDomElement section = response.CreateDataNode(QStringLiteral("references"));
        section.setAttribute(QStringLiteral("name"), QString::fromLatin1(spec.table));
        for (int r = 0; r < spec.rows; ++r, ++n) {
            QDomElement row = response.CreateNode(QStringLiteral("row"));
            auto add = [&](const QString& name, const QString& value) {
                QDomElement f = response.CreateNode(QStringLiteral("field"));
                f.setAttribute(QStringLiteral("name"), name);
                f.appendChild(response.XMLDocument.createTextNode(value));
                row.appendChild(f);
            };
            add(QStringLiteral("ID"),
                QStringLiteral("00000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0')));
            for (const auto& [name, type] : spec.fields)
                add(QString::fromLatin1(name), Value(type, r));
            section.appendChild(row);
        }
    }
    return response.XML();
}

// Built once on first use and shared by both benchmarks; each calls it before its timing loop, so
// building is never timed.
const QString& ResponseText() {
    static const QString text = BuildResponse();
    return text;
}

// Each iteration gets a fresh in-memory store: the previous manager is freed before the entity
// types are registered again and the store started; callers pause timing around this.
void StartStore() {
    FreeORMManager();
    RegisterVelaObjects();
    ORMManager().Start(QStringLiteral(":memory:"));
}

// The reply is read the way the client reads it off the wire: its UTF-8 bytes into the packet tree.
void BM_Exchange_LoadChangesObject(benchmark::State& state) {
    const QByteArray wire = ResponseText().toUtf8();
    for (auto _ : state) {
        state.PauseTiming();
        StartStore();
        TORMExchange exchange;
        QByteArray received = wire;
        received.detach();  // the reader takes the buffer over, as it takes the reply's
        state.ResumeTiming();
        // Only reading the bytes into the packet tree and applying them are timed; store start and
        // teardown are paused out.
        TORMResponse response;
        response.LoadFromUtf8(std::move(received));
        exchange.LoadChangesObject(response);
        state.PauseTiming();
        FreeORMManager();
        state.ResumeTiming();
    }
    // Items are rows, 10,000 per iteration, so the report shows rows per second.
    state.SetItemsProcessed(state.iterations() * 10000);
}

// The same text parsed by QDomDocument, then each section's rows inserted through one prepared
// statement per table, all in a single transaction on the manager's own sqlite handle.
void BM_Baseline_DomAndRawInserts(benchmark::State& state) {
    const QString& text = ResponseText();
    for (auto _ : state) {
        state.PauseTiming();
        StartStore();
        sqlite3* db = ORMManager().DB.Handle();
        state.ResumeTiming();
        QDomDocument doc;
        doc.setContent(text);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        size_t t = 0;
        for (QDomElement s = doc.documentElement().firstChildElement(QStringLiteral("references"));
             !s.isNull(); s = s.nextSiblingElement(QStringLiteral("references")), ++t) {
            const TableSpec& spec = kTables.at(t);
            std::string sql = std::string("insert into ") + spec.table + "(S_ID";
            // Field name to parameter index and type: ID binds to 1 as S_ID, the rest from 2 in
            // spec order. For Services index ends at 5, so the loop below adds three "?" after the
            // first: four placeholders, then the three constant zeros.
            QHash<QString, std::pair<int, TFieldTypes>> column{{QStringLiteral("ID"), {1, ftString}}};
            int index = 2;
            for (const auto& [name, type] : spec.fields) {
                sql += std::string(",") + name;
                column.insert(QString::fromLatin1(name), {index++, type});
            }
            sql += ",S_IsGroup,S_Deleted,S_Modified) values(?";
            for (int i = 1; i < index - 1; ++i)
                sql += ",?";
            sql += ",0,0,0)";
            sqlite3_stmt* st = nullptr;
            sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
            for (QDomElement row = s.firstChildElement(QStringLiteral("row")); !row.isNull();
                 row = row.nextSiblingElement(QStringLiteral("row"))) {
                for (QDomElement f = row.firstChildElement(); !f.isNull(); f = f.nextSiblingElement()) {
                    const auto [i, type] = column.value(f.attribute(QStringLiteral("name")));
                    const QString value = f.text();
                    // Integers bind as int64, booleans as 1 only for the first boolean string,
                    // date-times as the double ORMStrToDays gives; anything else as UTF-8 text
                    // that SQLite copies (SQLITE_TRANSIENT), since utf8 dies at the end of the
                    // branch.
                    if (type == ftInteger) {
                        sqlite3_bind_int64(st, i, value.toLongLong());
                    } else if (type == ftBoolean) {
                        sqlite3_bind_int64(st, i, value == QStringLiteral("Да") ? 1 : 0);
                    } else if (type == ftDateTime) {
                        sqlite3_bind_double(st, i, ORMStrToDays(value));
                    } else {
                        const QByteArray utf8 = value.toUtf8();
                        sqlite3_bind_text(st, i, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
                    }
                }
                // Reset lets the one statement serve the next row; bindings persist, but every
                // field of the next row is bound again.
                sqlite3_step(st);
                sqlite3_reset(st);
            }
            sqlite3_finalize(st);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        FreeORMManager();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 10000);
}

BENCHMARK(BM_Baseline_DomAndRawInserts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Exchange_LoadChangesObject)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vela::bench::TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const char* limitName = "BM_Baseline_DomAndRawInserts";
    const char* oursName = "BM_Exchange_LoadChangesObject";
    // Exits with 1 unless the reporter holds a time for both; the printed ratio is ours over the
    // limit, e.g. 180 ms against 100 ms gives 1.80.
    if (!reporter.AllMeasured("exchange_apply_bench", {limitName, oursName})) return 1;
    const double limit = reporter.times[limitName];
    const double ours = reporter.times[oursName];
    std::printf(
        "\napply 10,000 received rows: %.1f ms; limit (DOM parse + raw inserts): %.1f ms; ratio %.2f "
        "(goal <= 2.0)\n",
        ours, limit, ours / limit);
    return 0;
}
