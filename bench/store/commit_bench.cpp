// Appends and commits 10,000 rows of a six-column entity into ":memory:" and compares the time
// with raw sqlite3 prepared inserts of the same rows in one transaction, measured in the same run.
#include "bench/support/SummaryReporter.h"
#include "client/store/orm_Manager.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QDateTime>
#include <cstdio>
#include <string>

using namespace vela::store;

namespace {

// Rows per iteration in both benchmarks; also used for the items-processed counters and the
// summary line.
constexpr int kRows = 10000;

class TBenchItems : public TORMObject {
    VELA_ORM_OBJECT(TBenchItems)
};

// Built once, on the first call, from the base class's info; the six fields match the first six
// columns of the raw table below.
TORMClass TBenchItems::ClassInfo() {
    static const TORMClassInfo info = TORMClassDecl<TBenchItems>("TBenchItems", TORMObject::ClassInfo())
                                          .Implements("{B0000000-0000-4000-8000-0000000000B1}")
                                          .Table("BenchItems", detNone)
                                          .Field("Name", ftString, 50)
                                          .Field("Code", ftString, 20)
                                          .Field("Qty", ftInteger)
                                          .Field("Price", ftFloat)
                                          .Field("Active", ftBoolean)
                                          .Field("Stamp", ftDateTime)
                                          .Build();
    return &info;
}

// One fixed timestamp for every row in both benchmarks, so that both store the same value.
const QDateTime kStamp(QDate(2026, 12, 13), QTime(1, 2, 3));

// Any earlier manager is freed first; the class is registered before Start, which opens a new
// in-memory database each time.
void StartStore() {
    FreeORMManager();
    ORMManager().RegisterORMObject(TBenchItems::ClassInfo());
    ORMManager().Start(":memory:");
}

void BM_Store_AppendCommit(benchmark::State& state) {
    for (auto _ : state) {
        // Store setup is kept out of the measured time.
        state.PauseTiming();
        StartStore();
        state.ResumeTiming();
        // The object is looked up by the table name that StartStore registered.
        auto items = ORMManager().NewORMObjectByName("BenchItems");
        for (int i = 0; i < kRows; ++i) {
            // Each Append starts a new row that the following setters fill.
            items->Append();
            items->SetString("Name", QStringLiteral("item %1").arg(i));
            items->SetString("Code", QStringLiteral("C%1").arg(i));
            items->SetInteger("Qty", i);
            items->SetFloat("Price", i * 0.25);
            items->SetBoolean("Active", (i & 1) != 0);
            items->SetDateTime("Stamp", kStamp);
        }
        // A single commit writes all 10,000 rows.
        items->Commit();
        state.PauseTiming();
        // A set still marked modified after Commit counts as a failed commit and skips the run.
        if (items->IsModified()) state.SkipWithError("commit failed");
        // The object is released before the manager that made it is freed.
        items.reset();
        FreeORMManager();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_Baseline_RawSqlite(benchmark::State& state) {
    // Converted once, outside the timed loop.
    const double stamp = DateTimeToDays(kStamp);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3* db = nullptr;
        sqlite3_open(":memory:", &db);
        // Mirrors the store's table: the six entity columns, the S_ columns and the index on S_ID,
        // created untimed, so that the raw inserts write the same columns and index.
        sqlite3_exec(db,
                     "create table BenchItems (Name NVARCHAR(50), Code NVARCHAR(20), Qty INT, Price FLOAT, "
                     "Active BOOLEAN, Stamp TIMESTAMP, S_ID NVARCHAR(36), S_IsGroup BOOLEAN, S_ParentID "
                     "NVARCHAR(36), S_Deleted BOOLEAN, S_Modified BOOLEAN, S_Descr NVARCHAR(100));"
                     "create index BenchItems_ID on BenchItems(S_ID)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        // A single transaction around all the inserts.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(db, "insert into BenchItems values(?,?,?,?,?,?,?,?,?,?,?,?)", -1, &st, nullptr);
        for (int i = 0; i < kRows; ++i) {
            const QByteArray name = QStringLiteral("item %1").arg(i).toUtf8();
            const QByteArray code = QStringLiteral("C%1").arg(i).toUtf8();
            // A fresh id for each row, bound to S_ID.
            const QByteArray id = NewRowID().toUtf8();
            // SQLITE_TRANSIENT makes sqlite copy the bytes, since the QByteArrays end with the
            // loop body.
            sqlite3_bind_text(st, 1, name.constData(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 2, code.constData(), static_cast<int>(code.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 3, i);
            sqlite3_bind_double(st, 4, i * 0.25);
            sqlite3_bind_int64(st, 5, i & 1);
            sqlite3_bind_double(st, 6, stamp);
            sqlite3_bind_text(st, 7, id.constData(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(st, 8, 0);
            sqlite3_bind_text(st, 9, "", 0, SQLITE_STATIC);
            sqlite3_bind_int64(st, 10, 0);
            sqlite3_bind_int64(st, 11, 1);
            sqlite3_bind_text(st, 12, "", 0, SQLITE_STATIC);
            sqlite3_step(st);
            // Reset lets the statement run again; the bindings stay until the next row rebinds
            // them.
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        sqlite3_close(db);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}

// Registered first, so the baseline runs before the store.
BENCHMARK(BM_Baseline_RawSqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Store_AppendCommit)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    vela::bench::TSummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    auto& t = reporter.times;
    const char* store = "BM_Store_AppendCommit";
    const char* raw = "BM_Baseline_RawSqlite";
    // If either time is missing, AllMeasured names it on stderr and the program ends with status
    // 1.
    if (!reporter.AllMeasured("store_commit_bench", {store, raw})) return 1;
    // For store 30 ms and raw 20 ms, this prints ratio 1.50x.
    std::printf("\n%d rows: store %.2f ms, raw sqlite3 %.2f ms, ratio %.2fx (goal: within 2x)\n", kRows,
                t[store], t[raw], t[store] / t[raw]);
    return 0;
}
