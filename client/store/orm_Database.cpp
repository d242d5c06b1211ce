// orm_Database: the SQLite connection, statements, scripts and column lists.
#include "client/store/orm_Database.h"

#include "client/store/orm_Manager.h"
#include "common/BaseLog.h"

#include <sqlite3.h>
#include <QRegularExpression>

namespace vela::store {

namespace {

// A statement quoted in an error text: its beginning is enough to recognise it, and a statement
// built from megabytes of data must not make a message of the same size.
QString QuotedStatement(const QString& sql) {
    // Cuts at 1000 UTF-16 units: a 1500-character statement is quoted as its first 1000 characters
    // plus an ellipsis, and one of 1000 or fewer is quoted whole.
    constexpr qsizetype kMax = 1000;
    return sql.size() <= kMax ? sql : sql.left(kMax) + QStringLiteral("…");
}

}  // namespace

void RaiseSQLiteError(sqlite3* db, const QString& context) {
    // With no connection there is no SQLite message to read, so a fixed text is used; the context,
    // when given, follows in brackets, shortened by QuotedStatement.
    QString text = db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("no database");
    if (!context.isEmpty()) text += QStringLiteral(" [") + QuotedStatement(context) + QLatin1Char(']');
    throw ORMException(-1, text);
}

TORMStatement::TORMStatement(sqlite3* db, const QString& sql) : FDB(db) {
    if (!db) ORMError(QString::fromUtf8(msg::ClosedSource));
    // The byte length is passed to prepare, so SQLite reads exactly the converted text; a failure
    // quotes the SQL and throws out of the constructor.
    const QByteArray text = sql.toUtf8();
    if (sqlite3_prepare_v2(db, text.constData(), static_cast<int>(text.size()), &FStmt, nullptr) !=
        SQLITE_OK) {
        RaiseSQLiteError(db, sql);
    }
}

TORMStatement::~TORMStatement() {
    sqlite3_finalize(FStmt);
}

void TORMStatement::BindNull(int index) {
    sqlite3_bind_null(FStmt, index);
}

void TORMStatement::BindText(int index, const QString& value) {
    const QByteArray text = value.toUtf8();
    // A non-null pointer keeps the empty text distinct from null.
    sqlite3_bind_text(FStmt, index, text.constData(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

void TORMStatement::BindInt64(int index, qint64 value) {
    sqlite3_bind_int64(FStmt, index, value);
}

void TORMStatement::BindDouble(int index, double value) {
    sqlite3_bind_double(FStmt, index, value);
}

// An empty QByteArray may have no data pointer; binding "" with length 0 stores a zero-length blob
// rather than NULL.
void TORMStatement::BindBlob(int index, const QByteArray& value) {
    sqlite3_bind_blob(FStmt, index, value.constData() ? value.constData() : "",
                      static_cast<int>(value.size()), SQLITE_TRANSIENT);
}

// Booleans become the integers 0 and 1, dates and floats are bound as doubles, and any type not
// listed binds NULL.
void TORMStatement::BindValue(int index, TFieldTypes type, const TValueData& value) {
    switch (type) {
        case ftString:
        case ftText:
            BindText(index, value.Str);
            break;
        case ftInteger:
            BindInt64(index, value.Int);
            break;
        case ftBoolean:
            BindInt64(index, value.Bool ? 1 : 0);
            break;
        case ftDateTime:
            BindDouble(index, value.Date);
            break;
        case ftFloat:
            BindDouble(index, value.Flt);
            break;
        case ftBlob:
            BindBlob(index, value.Blob);
            break;
        default:
            BindNull(index);
            break;
    }
}

bool TORMStatement::Step() {
    // Any result other than a row or completion, such as busy or a constraint failure, raises and
    // quotes the SQL text that SQLite keeps for the statement.
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    RaiseSQLiteError(FDB, QString::fromUtf8(sqlite3_sql(FStmt)));
}

void TORMStatement::Reset() {
    // Reset alone keeps earlier bindings; clearing them makes a parameter that is not rebound on
    // the next run NULL instead of its old value.
    sqlite3_reset(FStmt);
    sqlite3_clear_bindings(FStmt);
}

// Example: "NVARCHAR(36)" gives base "NVARCHAR" and length 36, "INT" gives length 0, and
// "DECIMAL(10,2)" gives length 0 because "10,2" is not an integer; a missing ')' takes the rest of
// the text.
void SplitDBType(const QString& declared, QString& baseType, int& length) {
    const QString text = declared.trimmed();
    const int open = text.indexOf(QLatin1Char('('));
    length = 0;
    if (open < 0) {
        baseType = text;
        return;
    }
    baseType = text.left(open).trimmed();
    const int close = text.indexOf(QLatin1Char(')'), open);
    length = text.mid(open + 1, close < 0 ? -1 : close - open - 1).trimmed().toInt();
}

QStringList SplitScript(const QString& script) {
    QStringList statements;
    QString current;
    // CR LF, LF and CR all end a line. For "create table t(x)\ngo\n\ngo\ninsert ..." the result is
    // two statements, because the second go closes an empty one, which is dropped.
    const QStringList lines = script.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")));
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (SameText(line, QLatin1String("go"))) {
            if (!current.trimmed().isEmpty()) statements << current;
            current.clear();
            continue;
        }
        if (!current.isEmpty()) current += QStringLiteral("\r\n");
        current += line;
    }
    if (!current.trimmed().isEmpty()) statements << current;
    return statements;
}

TORMDatabase::~TORMDatabase() {
    Close();
}

void TORMDatabase::CheckDatabase() {
    ORMManager().UpdateDatabaseStructure();
}

void TORMDatabase::Open(const QString& path) {
    // Any earlier connection is closed first, and FDB is set only on success, so after a failed
    // open Active() is false.
    Close();
    const QByteArray name = path.toUtf8();
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(name.constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite may return a handle even when opening fails; its message is read before the
        // handle is closed, and otherwise the generic text for the result code is used.
        const QString text =
            db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close(db);
        throw ORMException(-1, text + QStringLiteral(" [") + path + QLatin1Char(']'));
    }
    FDB = db;
}

void TORMDatabase::Close() {
    // sqlite3_close_v2 defers the release while statements on the connection are still
    // unfinalized, so closing does not fail because of them.
    if (FDB) sqlite3_close_v2(FDB);
    FDB = nullptr;
}

void TORMDatabase::ExecSQL(const QString& sql) {
    if (!FDB) ORMError(QString::fromUtf8(msg::ClosedSource));
    char* error = nullptr;
    // sqlite3_exec runs each statement in the text in turn and stops at the first error; SQLite
    // allocates its message, which must be freed with sqlite3_free.
    if (sqlite3_exec(FDB, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : "SQL error");
        sqlite3_free(error);
        throw ORMException(-1, text + QStringLiteral(" [") + QuotedStatement(sql) + QLatin1Char(']'));
    }
}

void TORMDatabase::BeginTransaction() {
    ExecSQL(QStringLiteral("BEGIN"));
}
void TORMDatabase::CommitTransaction() {
    ExecSQL(QStringLiteral("COMMIT"));
}

void TORMDatabase::RollbackTransaction() {
    // Autocommit mode means no transaction is open, so ROLLBACK is sent only inside one and its
    // result is ignored; this keeps it usable inside a catch block.
    if (FDB && !sqlite3_get_autocommit(FDB)) sqlite3_exec(FDB, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool TORMDatabase::ExecuteScript(const QString& script) {
    FLastScriptError.clear();
    // Every statement of the script runs inside one BEGIN..COMMIT; an EStoreError from any step
    // rolls back, is kept as LastScriptError and is logged instead of propagating.
    try {
        BeginTransaction();
        for (const QString& statement : SplitScript(script))
            ExecSQL(statement);
        CommitTransaction();
        return true;
    } catch (const EStoreError& e) {
        RollbackTransaction();
        FLastScriptError = e.Message();
        WriteLog(QStringLiteral("ExecuteScript"), e.Message());
        return false;
    }
}

QStringList TORMDatabase::TableNames() {
    QStringList names;
    TORMStatement st(FDB,
                     QStringLiteral("select name from sqlite_master where type = 'table' order by name"));
    while (st.Step()) {
        names << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.Handle(), 0)));
    }
    return names;
}

std::vector<TDBColumnInfo> TORMDatabase::TableColumns(const QString& tableName) {
    std::vector<TDBColumnInfo> columns;
    // The table name is bound, never spliced.
    TORMStatement st(FDB, QStringLiteral("select name, type from pragma_table_info(?1)"));
    st.BindText(1, tableName);
    while (st.Step()) {
        TDBColumnInfo info;
        info.Name = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st.Handle(), 0)));
        // A column declared without a type has an empty or NULL type text, which gives an empty
        // base type and length 0.
        const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(st.Handle(), 1));
        SplitDBType(QString::fromUtf8(type ? type : ""), info.BaseType, info.Length);
        columns.push_back(info);
    }
    return columns;
}

}  // namespace vela::store
