// orm_ExchangeClient: requests through the SOAP port (or an in-process handler), applying received
// rows to the store, the change log and the synchronisation run.
#include "client/store/orm_ExchangeClient.h"

#include "client/store/EventLoopWait.h"
#include "client/store/ShownText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLocale>
#include <QStandardPaths>

namespace vela::store {

namespace {

// Name of the data sections that carry table rows. Queries, sent objects and synchronisation
// packets use it, and LoadChangesObject and GetAttach read only sections with this name.
const QString kReferences = QStringLiteral("references");
// Separates the lines of GetInfo and ExchangeLog, and the heading from the error text in Execute's
// failure entries.
const QString kCRLF = QStringLiteral("\r\n");

// Milliseconds since the timer started, as plain decimal text for log entries: a timer started one
// and a half seconds ago gives "1500".
QString Ms(const QElapsedTimer& timer) {
    return QString::number(timer.elapsed());
}

// Logs "<step>. Продолжительность: N мс." when the step ends, however it ends.
class TStepDuration {
public:
    // The timer starts at construction, so the logged time covers everything from the declaration
    // to the end of the enclosing scope.
    TStepDuration(TORMExchange& exchange, QString step) : FExchange(exchange), FStep(std::move(step)) {
        FTimer.start();
    }
    // The entry is written from the destructor, which runs both on a normal return and during
    // stack unwinding. This is why LoadChangesObject and FillChangesObjects still log their
    // duration when they raise.
    ~TStepDuration() {
        FExchange.AddLog(FStep + QStringLiteral(". Продолжительность: ") + Ms(FTimer) +
                         QStringLiteral("мс."));
    }
    // Copying is deleted so that one step can never write its entry twice.
    TStepDuration(const TStepDuration&) = delete;
    TStepDuration& operator=(const TStepDuration&) = delete;

private:
    // A reference, so the exchange must outlive the step object; each use here is a local inside a
    // member of that exchange.
    TORMExchange& FExchange;
    QString FStep;
    QElapsedTimer FTimer;
};

// Sends one packet and logs how long the step took (ExecuteRequest never raises).
std::unique_ptr<TORMResponse> TimedRequest(TORMExchange& exchange, TORMRequest& request,
                                           const QString& step) {
    // The entry is written after the call rather than from a destructor. This is enough because
    // ExecuteRequest turns every failure into the response's code, so the logging line is always
    // reached; the response is returned unchecked and callers decide whether to call RaiseIfError.
    QElapsedTimer timer;
    timer.start();
    // Left empty so that ExecuteRequest creates the response itself.
    std::unique_ptr<TORMResponse> response;
    exchange.ExecuteRequest(request, response);
    exchange.AddLog(step + QStringLiteral(". Продолжительность: ") + Ms(timer) + QStringLiteral("мс."));
    return response;
}

// Step names for the two kinds of TimedRequest entries: the request to the server and the
// confirmation sent back after it.
const QString kServerRequest = QStringLiteral("Запрос сервера");
const QString kSendTicket = QStringLiteral("Отправка серверу подтверждения");

// Prefers the store error's own Message; for any other std::exception, what() is read as UTF-8.
QString ExceptionText(const std::exception& e) {
    if (const auto* store = dynamic_cast<const EStoreError*>(&e)) return store->Message();
    return QString::fromUtf8(e.what());
}

// A fresh, unopened change-log object made through the manager by table name. If the class
// registered for that name is not TORMChangesLog, the cast gives null and ORMError is called with
// ObjectNotDefined.
std::shared_ptr<TORMChangesLog> NewChangesLog() {
    auto object = std::dynamic_pointer_cast<TORMChangesLog>(
        ORMManager().NewORMObjectByName(QString::fromLatin1(kChangesLogTable)));
    if (!object) ORMError(FormatMessage(msg::ObjectNotDefined, QString::fromLatin1(kChangesLogTable)));
    return object;
}

// The name a field is sent under: its property name, or the column name of a link-contributed key.
QString SentFieldName(const TFieldDef& def) {
    // An empty PropName marks a key added by a link, which has no property of its own.
    return def.PropName.isEmpty() ? def.FieldName : def.PropName;
}

// A file's Base64 text as received, decoded without a UTF-16 copy of a value that may be large.
QByteArray BlobOfBase64(QByteArrayView text) {
    // CR and LF are stripped first so that line-wrapped Base64 decodes as one block; the whole
    // step stays in bytes.
    QByteArray compact = text.toByteArray();
    compact.replace('\r', QByteArray()).replace('\n', QByteArray());
    return QByteArray::fromBase64(compact);
}

// Pairs each field's name attribute with its text, in packet order, for SetRowValues. Repeated
// names stay separate pairs, and a field element with no text gives an empty value.
std::vector<std::pair<QString, QString>> RowValues(const QList<TPacketNode>& fields) {
    std::vector<std::pair<QString, QString>> values;
    values.reserve(size_t(fields.size()));
    for (const TPacketNode& field : fields)
        values.emplace_back(field.attribute(QStringLiteral("name")), field.text());
    return values;
}

}  // namespace

// ---- change log entity

TORMClass TORMChangesLog::ClassInfo() {
    // Function-local static: the description is built once, on the first call, and every later
    // call returns the same address. It maps the class to kChangesLogTable with five properties.
    // DateOfChange defaults to "NOW". TableOfChange and IDOfChange carry indexes; RegisterChange
    // looks entries up by IDOfChange. ExchangeSign is 0 for entries not yet taken by a run and the
    // run's number once Execute takes them.
    static const TORMClassInfo info =
        TORMClassDecl<TORMChangesLog>(QStringLiteral("TORMChangesLog"), TORMObject::ClassInfo())
            .Implements(QString::fromLatin1(kIID_IORMChangeslog))
            .Table(QString::fromLatin1(kChangesLogTable), detNone)
            .Property(QStringLiteral("DateOfChange"), ORMFieldDef{QStringLiteral("DateOfChange"),
                                                                  ftDateTime,
                                                                  0,
                                                                  {},
                                                                  QStringLiteral("NOW"),
                                                                  {},
                                                                  false,
                                                                  QStringLiteral("Дата изменения")})
            .Property(QStringLiteral("TableOfChange"), ORMFieldDef{QStringLiteral("TableOfChange"),
                                                                   ftString,
                                                                   50,
                                                                   QStringLiteral("TableOfChangeIndex"),
                                                                   {},
                                                                   {},
                                                                   false,
                                                                   QStringLiteral("Имя таблицы")})
            .Property(QStringLiteral("IDOfChange"),
                      ORMFieldDef{QStringLiteral("IDOfChange"),
                                  ftString,
                                  36,
                                  QStringLiteral("IDOfChangeIndex"),
                                  {},
                                  {},
                                  false,
                                  QStringLiteral("Идентификатор измененной записи")})
            .Property(QStringLiteral("FlagOfChange"), ORMFieldDef{QStringLiteral("FlagOfChange"),
                                                                  ftInteger,
                                                                  0,
                                                                  {},
                                                                  {},
                                                                  {},
                                                                  false,
                                                                  QStringLiteral("Флаг операции изменения")})
            .Property(QStringLiteral("ExchangeSign"), ORMFieldDef{QStringLiteral("ExchangeSign"),
                                                                  ftInteger,
                                                                  0,
                                                                  {},
                                                                  {},
                                                                  {},
                                                                  false,
                                                                  QStringLiteral("Метка активного обмена")})
            .Build();
    // The address of the static stays valid for the life of the program.
    return &info;
}

// ---- log

void TORMExchange::AddLog(const QString& text) {
    // Each entry is stamped with the day of the month and the time to the millisecond; month and
    // year are not included.
    Log.append(QDateTime::currentDateTime().toString(QStringLiteral("dd hh.mm.ss.zzz")) +
               QStringLiteral(": ") + text);
}

void TORMExchange::AddRequestLog(const TORMRequest& request, const TORMResponse& response,
                                 const QElapsedTimer& timer) {
    // The first arg call fills %1 and %2 together from two strings. The code is an integer, so it
    // and the description follow in separate calls, filling %3 and %4.
    AddLog(QStringLiteral("Запрос \"%1\". Продолжительность: %2мс. Результат: %3 (%4)")
               .arg(request.GetCommand(), Ms(timer))
               .arg(response.ResultInfo().GetCode())
               .arg(ShownText(response.ResultInfo().GetDescription())));
}

QString TORMExchange::GetInfo() {
    // Counts only when the log is open: a log that was never created, or is closed, reports zero
    // and is not opened here.
    const int pending = (Changes && Changes->Active()) ? Changes->Count() : 0;
    // LastExchange is stored as a day count and converted only for display; it stays 0 until a
    // response has been applied.
    return QStringLiteral("Время последнего обновления: ") +
           QLocale().toString(DaysToDateTime(LastExchange), QLocale::ShortFormat) + kCRLF +
           QStringLiteral("Количество элементов для обмена: ") + QString::number(pending) + kCRLF;
}

QString TORMExchange::ExchangeLog() {
    // The GetInfo block comes first, then one line per log entry.
    return GetInfo() + Log.join(kCRLF);
}

// ---- requests

void TORMExchange::FillHeader(TORMRequest& request, const QString& command) {
    TORMmanager& manager = ORMManager();
    // Every request built by this method carries the session, the login and password, the client
    // ID and the product name and version taken from the manager.
    request.SetCommand(command);
    // Post-increment: the first packet of a new exchange object carries ID 0, the next 1, and so
    // on. FirstLoad and GetAttach draw from the same counter.
    request.SetID(RequestNumber++);
    request.SetSessionId(manager.SessionID());
    request.AuthorizationInfo().SetLogin(manager.UserName());
    request.AuthorizationInfo().SetPassword(manager.UserPassword());
    request.AuthorizationInfo().SetClientID(manager.ClientID());
    request.VersionInfo().SetProductName(manager.ProductName());
    request.VersionInfo().SetProductVersion(manager.ProductVersion());
}

void TORMExchange::ExecuteRequest(TORMRequest& request, std::unique_ptr<TORMResponse>& response) {
    // Reuses a response the caller supplies (SendObject passes one in) or makes one, so the
    // response is never null after this call.
    if (!response) response = std::make_unique<TORMResponse>();
    // The code and description are gathered in the catch blocks and written only afterwards. A
    // reply that was parsed and then refused by RaiseIfError therefore keeps its loaded content
    // and gets the caught code.
    int code = 0;
    QString description;
    bool failed = false;
    try {
        const QString text = request.XML();
        // When a handler is assigned, the request text goes to it in-process and its reply is
        // parsed; the network is not used.
        if (ClientHandler) {
            QString reply;
            ClientHandler(text, reply);
            response->LoadFromXML(reply);
        } else {
            // A copy, so the CA file path resolved for this request never overwrites the stored
            // setting; the path is resolved again for each request.
            TSoapConnectorSettings settings = SoapSettings;
            settings.ExtraCAFile = ResolveExtraCAFile(SoapSettings.ExtraCAFile);
            // The port lives for this request only; a request started while this one waits (a
            // command served meanwhile) makes its own.
            THTTPSoapConnector port(ServerURL, settings, SoapConnections);
            QByteArray reply;
            port.ORM_RequestUtf8(text, reply);
            // Read on a worker: the application's thread goes on serving the windows meanwhile.
            RunWithoutBlockingEvents([&] { response->LoadFromUtf8(std::move(reply)); }, [] {});
        }
        // A failure reported by the server comes out below as this response's code and
        // description, not as an exception to the caller.
        response->RaiseIfError();
    } catch (const ORMException& e) {
        failed = true;
        code = e.ErrCode();
        description = e.Message();
    } catch (const std::exception& e) {
        failed = true;
        code = 1000;
        description = ExceptionText(e);
    } catch (...) {
        failed = true;
        code = 1000;
        description = QStringLiteral("Unknown failure");
    }
    // Only on failure; on success the result info stays exactly as received.
    if (failed) {
        response->ResultInfo().SetCode(code);
        response->ResultInfo().SetDescription(ShownText(description));
    }
}

void TORMExchange::Login() {
    // A sign-in starts a fresh log.
    Log.clear();
    TORMRequest request;
    FillHeader(request, QStringLiteral("authorization"));
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TORMResponse> response;
    ExecuteRequest(request, response);
    // Logged before RaiseIfError, so a refused sign-in still appears in the log before it is
    // reported to the caller.
    AddRequestLog(request, *response, timer);
    response->RaiseIfError();
}

std::unique_ptr<TORMRequest> TORMExchange::NewQuery(const QString& table, const QString& command,
                                                    const QString& condition) {
    auto request = std::make_unique<TORMRequest>();
    FillHeader(*request, QStringLiteral("query"));
    // One references section carrying name, command and condition as attributes, the same layout
    // that AddObjectData and FillChangesObjects use for sending.
    QDomElement section = request->CreateDataNode(kReferences);
    section.setAttribute(QStringLiteral("name"), table);
    section.setAttribute(QStringLiteral("command"), command);
    section.setAttribute(QStringLiteral("condition"), condition);
    return request;
}

std::unique_ptr<TORMResponse> TORMExchange::RunQuery(const QString& table, const QString& command,
                                                     const QString& condition, bool apply) {
    const std::unique_ptr<TORMRequest> packet = NewQuery(table, command, condition);
    TORMRequest& request = *packet;
    QElapsedTimer timer;
    timer.start();
    std::unique_ptr<TORMResponse> response;
    ExecuteRequest(request, response);
    // Rows are applied only when the code is 0. If applying raises, the request is logged and the
    // exception rethrown, so exactly one log line is written on every path.
    try {
        if (apply && response->ResultInfo().GetCode() == 0) LoadChangesObject(*response);
    } catch (...) {
        AddRequestLog(request, *response, timer);
        throw;
    }
    AddRequestLog(request, *response, timer);
    // Raises after logging when the code is non-zero; otherwise the caller receives the response
    // and owns it.
    response->RaiseIfError();
    return response;
}

void TORMExchange::Query(const QString& table, const QString& command, const QString& condition) {
    RunQuery(table, command, condition, true);
}

void TORMExchange::Query(const QString& table, const QString& command, const TORMWhereItems& condition) {
    // ToStr turns the where items into the condition text that the string overload sends.
    RunQuery(table, command, condition.ToStr(), true);
}

std::unique_ptr<TORMResponse> TORMExchange::QueryWithResponse(const QString& table, const QString& command,
                                                              const QString& condition) {
    // With apply set to false the rows are not loaded into the store; they stay only in the
    // returned response.
    return RunQuery(table, command, condition, false);
}

// ---- sending objects

void TORMExchange::AppendRowElement(TORMRequest& request, QDomElement& section, TORMObject& object) {
    QDomElement row = request.CreateNode(QStringLiteral("row"));
    // Every field definition gets a field element, in definition order, so the receiver always
    // sees the full set of names.
    for (const TFieldDef& def : object.FieldsDef()) {
        const QString name = SentFieldName(def);
        QDomElement field = request.CreateNode(QStringLiteral("field"));
        field.setAttribute(QStringLiteral("name"), name);
        const QString value = object.GetFieldValue(def);
        // An empty value gives an element with no text node, which the reading side gets back as
        // an empty string.
        if (!value.isEmpty()) field.appendChild(request.XMLDocument.createTextNode(value));
        row.appendChild(field);
    }
    section.appendChild(row);
}

void TORMExchange::AddObjectData(TORMRequest& request, TORMObject& object) {
    // Each call makes a new section. The parent's rows go into this one, and each linked row,
    // handled by the recursive call, opens a further section after it.
    QDomElement section = request.CreateDataNode(kReferences);
    section.setAttribute(QStringLiteral("name"), object.TableName());
    section.setAttribute(QStringLiteral("command"), QStringLiteral("put"));
    section.setAttribute(QStringLiteral("condition"), QString());
    // Links are read once, before the loop; the same definitions apply to every row.
    const std::vector<ORMLinkDef> links = object.LinkDefs();
    // Moves the object's own cursor, which is left past the last row on return.
    object.First();
    while (!object.Eof()) {
        AppendRowElement(request, section, object);
        for (const ORMLinkDef& link : links) {
            // The linked collection belongs to the current row, selected by the link's field name.
            IORMObjectPtr collection = object.GetLinkTable(link.FieldName);
            collection->First();
            while (!collection->Eof()) {
                // Each linked row goes in a section of its own, followed by its own links.
                auto item = std::dynamic_pointer_cast<TORMObject>(collection->CurrentItem());
                // Items that are not TORMObject are skipped silently.
                if (item) AddObjectData(request, *item);
                collection->Next();
            }
        }
        object.Next();
    }
}

void TORMExchange::SendObject(const IORMObjectPtr& object) {
    // The concrete TORMObject is needed for its field definitions and its cursor; any other
    // implementation leads to ORMError.
    auto target = std::dynamic_pointer_cast<TORMObject>(object);
    if (!target) ORMError(QStringLiteral("Объект не указан."));
    TORMRequest request;
    FillHeader(request, QStringLiteral("query"));
    QElapsedTimer timer;
    timer.start();
    // Created before the try so that the catch block can log even when AddObjectData raises before
    // anything is sent; that entry then shows the default result.
    std::unique_ptr<TORMResponse> response = std::make_unique<TORMResponse>();
    try {
        AddObjectData(request, *target);
        ExecuteRequest(request, response);
        // Whatever references sections the server returns are applied to the store, as for a
        // query.
        if (response->ResultInfo().GetCode() == 0) LoadChangesObject(*response);
    } catch (...) {
        AddRequestLog(request, *response, timer);
        throw;
    }
    AddRequestLog(request, *response, timer);
    response->RaiseIfError();
}

// ---- applying received rows

void TORMExchange::LoadChangesObject(const TORMResponse& response) {
    // The duration is logged even when applying raises partway through.
    const TStepDuration duration(*this, QStringLiteral("Загрузка ответа сервера"));

    // Sections are applied in response order, each through a new object for its table.
    for (const TPacketNode& section : response.DataSections(kReferences)) {
        const QString table = section.attribute(QStringLiteral("name"));
        const QString command = section.attribute(QStringLiteral("command"));
        TORMObjectPtr object = ORMManager().NewORMObjectByName(table);
        // Set before the object is opened or changed, so it covers every delete and write below.
        object->SetAllowRegisterChanges(false);
        object->Open();
        // A clear command deletes and commits all rows before the deletions and rows of the same
        // section. The section then replaces the table's contents with the rows it carries.
        if (xmlnodes::SameLatinText(command, QStringLiteral("clear"))) {
            AddLog(QStringLiteral("Получена команда на очистку справочника. ") + table);
            object->DeleteAll();
            object->Commit();
        }
        object->Open();

        // Deletions come in two forms. A single "deleted" element holding "item" children uses
        // those items. Two or more "deleted" elements are each taken as an item with its own id
        // attribute.
        const QList<TPacketNode> deleted = xmlnodes::SelectChildren(section, QStringLiteral("deleted"));
        const QList<TPacketNode> items =
            deleted.size() == 1 ? xmlnodes::SelectChildren(deleted.front(), QStringLiteral("item")) : deleted;
        for (const TPacketNode& item : items) {
            const QString id = item.attribute(QStringLiteral("id"));
            AddLog(QStringLiteral("Объект удален. ") + table + QLatin1Char('.') + id);
            // IDs that are not in the table are logged and skipped.
            if (object->Locate(id)) object->Delete();
        }
        // Deletions are committed and the object reopened before the index is built, so deleted
        // rows never enter it.
        object->Commit();
        object->Open();

        // Row positions by S_ID, so that each received row is matched without a scan.
        QHash<QString, int> rowOfId;
        // One pass builds the index, so matching each received row costs a lookup instead of a
        // scan. If the table holds two rows with the same ID, the first one is kept.
        for (int i = 0; i < object->Count(); ++i) {
            object->SetCurrentIndex(i);
            if (!rowOfId.contains(object->GetID())) rowOfId.insert(object->GetID(), i);  // the first row wins
        }

        for (const TPacketNode& row : xmlnodes::SelectChildren(section, QStringLiteral("row"))) {
            const QList<TPacketNode> fields = xmlnodes::SelectChildren(row, QStringLiteral("field"));
            QString id;
            bool haveId = false;
            // If several fields are named id, the last one wins; a row with none leads to
            // ORMError.
            for (const TPacketNode& field : fields) {
                if (xmlnodes::SameLatinText(field.attribute(QStringLiteral("name")), QStringLiteral("id"))) {
                    id = field.text();
                    haveId = true;
                }
            }
            if (!haveId) ORMError(FormatMessage(msg::ObjectNotDefined, QStringLiteral("id")));
            // A row already present becomes current. A new row is appended and its position
            // recorded, so a second row with the same ID in the same section updates the appended
            // row instead of adding another.
            const auto found = rowOfId.constFind(id);
            if (found != rowOfId.constEnd()) {
                AddLog(QStringLiteral("Получен изменениый объект. ") + table + QLatin1Char('.') + id);
                object->SetCurrentIndex(found.value());
            } else {
                AddLog(QStringLiteral("Получен новый объект. ") + table + QLatin1Char('.') + id);
                object->Append();
                rowOfId.insert(id, object->GetCurrentIndex());
            }
            // All fields are written, id included.
            object->SetRowValues(RowValues(fields));
        }
        // One commit per section, after all of its rows.
        object->Commit();
    }
    // Set only after every section has been applied; if applying raises, the previous time
    // remains.
    LastExchange = DateTimeToDays(QDateTime::currentDateTime());
}

// ---- change log

void TORMExchange::EnsureChanges() {
    // Creates the log lazily and opens it if needed; afterwards Changes is non-null and active.
    if (!Changes) Changes = NewChangesLog();
    if (!Changes->Active()) Changes->Open();
}

void TORMExchange::RegisterChange(const QString& table, const QString& id, int flag, bool isNew) {
    EnsureChanges();
    // Changes to the log's own table are not recorded. The log is still opened first by
    // EnsureChanges.
    if (xmlnodes::SameLatinText(table, QString::fromLatin1(kChangesLogTable))) return;
    // For a row not marked new, an entry with the same ID, searched by ID alone, only gets its
    // flag updated, so such a row keeps one entry. A new row always gets a new entry.
    if (!isNew && !Changes->IsEmpty() && Changes->Find(QStringLiteral("IDOfChange"), id)) {
        Changes->SetFlagOfChange(flag);
        return;
    }
    // Not committed here; CommitChanges or the start of Execute commits pending entries.
    Changes->Append();
    Changes->SetTableOfChange(table);
    Changes->SetIDOfChange(id);
    Changes->SetFlagOfChange(flag);
}

void TORMExchange::CommitChanges() {
    // Does nothing when the log was never created or is closed.
    if (Changes && Changes->Active()) Changes->Commit();
}

// A fresh object, separate from Changes and ORMchanges, holding only the entries of one run.
std::shared_ptr<TORMChangesLog> TORMExchange::OpenChangesWithSign(int sign) {
    auto changes = NewChangesLog();
    changes->Where(Compare(QStringLiteral("ExchangeSign"), coEqual, qint64(sign)));
    changes->Open();
    return changes;
}

void TORMExchange::FillChangesObjects(TORMRequest& request) {
    const TStepDuration duration(*this, QStringLiteral("Формирование пакета данных"));

    // Returns with no sections when Changes is not open or is empty, and the packet then carries
    // only its header. Entries are chosen below by ExchangeSign, not from Changes.
    if (!Changes || !Changes->Active() || Changes->IsEmpty()) return;
    QStringList tables;
    // Sections follow the manager's sorted table order.
    ORMManager().GetSortTablesNames(tables);
    for (const QString& table : tables) {
        if (xmlnodes::SameLatinText(table, QString::fromLatin1(kChangesLogTable))) continue;
        TORMObjectPtr removed = ORMManager().NewORMObjectByName(table);
        // Two objects per table: rows removed, and rows created or changed, under this run's sign.
        removed->OpenForExchangeDelete(ExchangeSign);
        TORMObjectPtr changed = ORMManager().NewORMObjectByName(table);
        changed->OpenForExchange(ExchangeSign);
        // A table with neither kind of row gets no section.
        if (removed->IsEmpty() && changed->IsEmpty()) continue;
        QDomElement section = request.CreateDataNode(kReferences);
        section.setAttribute(QStringLiteral("name"), table);
        if (!removed->IsEmpty()) {
            // Deletions are sent as one "deleted" element with "item" children, the form
            // LoadChangesObject reads when it finds a single such element.
            QDomElement deleted = request.CreateNode(QStringLiteral("deleted"));
            for (removed->First(); !removed->Eof(); removed->Next()) {
                AddLog(QStringLiteral("Объект удален. ") + table + QLatin1Char('.') + removed->GetID());
                QDomElement item = request.CreateNode(QStringLiteral("item"));
                item.setAttribute(QStringLiteral("id"), removed->GetID());
                deleted.appendChild(item);
            }
            section.appendChild(deleted);
        }
        for (changed->First(); !changed->Eof(); changed->Next()) {
            AddLog(QStringLiteral("Объект создан или изменен. ") + table + QLatin1Char('.') +
                   changed->GetID());
            // Changed rows follow the deleted element in the same section.
            AppendRowElement(request, section, *changed);
        }
    }
}

// ---- synchronisation run

std::unique_ptr<TORMRequest> TORMExchange::NewTicket(int responseId) {
    // The ticket reuses the response's ID, not a new RequestNumber. It carries only the session,
    // the client ID and a no-error result, without a login or password.
    auto ticket = std::make_unique<TORMRequest>();
    ticket->SetCommand(QStringLiteral("ticket"));
    ticket->SetID(responseId);
    ticket->SetSessionId(ORMManager().SessionID());
    ticket->AuthorizationInfo().SetClientID(ORMManager().ClientID());
    ticket->ResultInfo().SetNoError();
    return ticket;
}

void TORMExchange::DoExchange() {
    TORMRequest request;
    FillHeader(request, QStringLiteral("syncdata"));
    FillChangesObjects(request);
    // A failed request raises here, before any row is applied or any ticket sent, and Execute then
    // hands the rows back.
    const std::unique_ptr<TORMResponse> response = TimedRequest(*this, request, kServerRequest);
    response->RaiseIfError();

    // The request is reused as the failure ticket: its header stays and only the command changes.
    request.SetCommand(QStringLiteral("ticket"));
    std::unique_ptr<TORMRequest> ticket;
    // If applying succeeds, a fresh ticket is sent. On a std::exception, the request with code
    // 1000 and the message is sent instead. The exception is not rethrown, so DoExchange returns
    // normally and Execute goes on to clear this run's entries.
    try {
        LoadChangesObject(*response);
        ticket = NewTicket(response->GetID());
    } catch (const std::exception& e) {
        const QString message = ExceptionText(e);
        request.ResultInfo().SetCode(1000);
        request.ResultInfo().SetDescription(message);
        AddLog(QStringLiteral("Ошибка обмена") + QString::number(response->GetID()) + QStringLiteral(" :") +
               message);
    }
    // Exactly one confirmation is sent on either path, always with the response's ID.
    TORMRequest& confirmation = ticket ? *ticket : request;
    confirmation.SetID(response->GetID());
    // The confirmation's own reply is not checked.
    TimedRequest(*this, confirmation, kSendTicket);
}

bool TORMExchange::Execute() {
    QElapsedTimer total;
    total.start();
    // Each run starts a fresh log.
    Log.clear();
    AddLog(QStringLiteral("Начало обмена."));
    bool ok = false;
    try {
        EnsureChanges();
        // Pending registrations are committed first so that this run's selection includes them.
        Changes->Commit();
        ORMchanges = NewChangesLog();

        // Fix the list: the rows not yet sent take this run's number.
        ExchangeSign = ExchangeNumber++;
        QElapsedTimer timer;
        timer.start();
        // Only untaken entries are selected, ordered by table name descending, and each is stamped
        // with this run's sign.
        ORMchanges->Where(Compare(QStringLiteral("ExchangeSign"), coEqual, qint64(0)));
        ORMchanges->OrderBy(UnionOrderBy({OrderBy(QStringLiteral("TableOfChange"), sdDesc)}));
        ORMchanges->Open();
        for (ORMchanges->First(); !ORMchanges->Eof(); ORMchanges->Next())
            ORMchanges->SetExchangeSign(ExchangeSign);
        // Committed before sending, so that FillChangesObjects finds these rows through
        // OpenForExchange with this sign.
        ORMchanges->Commit();
        AddLog(QStringLiteral("Фиксация списка изменений. Номер обмена:") + QString::number(ExchangeSign) +
               QStringLiteral(" Количество: ") + QString::number(ORMchanges->Count()) +
               QStringLiteral(" Продолжительность: ") + Ms(timer) + QStringLiteral("мс."));

        try {
            DoExchange();
        } catch (...) {
            // Hand the rows back to the next run.
            auto taken = OpenChangesWithSign(ExchangeSign);
            for (taken->First(); !taken->Eof(); taken->Next())
                taken->SetExchangeSign(0);
            taken->Commit();
            throw;
        }

        // Clear the list: the rows of this run are sent.
        auto sent = OpenChangesWithSign(ExchangeSign);
        sent->DeleteAll();
        ORMManager().ServiceFunction(sfDropChanges);
        // Reopened so that Changes, and the count in GetInfo, reflect the deletions.
        Changes->Open();
        ok = true;
    } catch (const std::exception& e) {
        // Every failure ends as a log entry and a false result; Execute does not raise.
        AddLog(QStringLiteral("Ошибка при выполнении обмена") + kCRLF + ExceptionText(e));
    } catch (...) {
        AddLog(QStringLiteral("Ошибка при выполнении обмена") + kCRLF + QStringLiteral("Unknown failure"));
    }
    // The total uses locale formatting, unlike the Ms entries.
    AddLog(QStringLiteral("Завершение обмена. Продолжительность: ") + QLocale().toString(total.elapsed()) +
           QStringLiteral("мс."));
    return ok;
}

// ---- first load, server check, attachments

void TORMExchange::SendTicket(TORMRequest& request, const TORMResponse& response, bool applyRows) {
    std::unique_ptr<TORMRequest> ticket;
    QString failure;
    // A fresh ticket is sent only when the code is 0 and applying succeeds. A server error or an
    // applying failure instead reuses the request with code 1000 and the matching text. Unlike
    // DoExchange, an error response does not raise here.
    if (response.ResultInfo().GetCode() == 0) {
        try {
            if (applyRows) LoadChangesObject(response);
            ticket = NewTicket(response.GetID());
        } catch (const std::exception& e) {
            failure = ExceptionText(e);
        }
    } else {
        failure = response.ResultInfo().GetDescription();
    }
    if (!ticket) {
        request.ResultInfo().SetCode(1000);
        request.ResultInfo().SetDescription(failure);
        AddLog(QStringLiteral("Ошибка обмена") + QString::number(response.GetID()) + QStringLiteral(" :") +
               failure);
    }
    TORMRequest& confirmation = ticket ? *ticket : request;
    // The reused request keeps its own ID, while a fresh ticket carries the response's ID.
    confirmation.SetCommand(QStringLiteral("ticket"));
    TimedRequest(*this, confirmation, kSendTicket);
}

void TORMExchange::FirstLoad() {
    try {
        // Pending registrations are committed before the load; the request carries the session and
        // client ID but no login or password.
        CommitChanges();
        Log.clear();
        TORMRequest request;
        request.SetCommand(QStringLiteral("firststart"));
        request.SetID(RequestNumber++);
        request.SetSessionId(ORMManager().SessionID());
        request.AuthorizationInfo().SetClientID(ORMManager().ClientID());
        const std::unique_ptr<TORMResponse> response = TimedRequest(*this, request, kServerRequest);
        // Rows are applied, so the received contents go into the store before the ticket is sent.
        SendTicket(request, *response, true);
    } catch (const std::exception& e) {
        // Only std::exception is caught; it ends as a log entry.
        AddLog(QStringLiteral("Ошибка обмена :") + ExceptionText(e));
    }
}

bool TORMExchange::CheckServerAccess(QString& text) {
    (void)text;
    TORMRequest request;
    // A fixed ID of 1 and no session; RequestNumber is not advanced. The method returns true or
    // raises.
    request.SetCommand(QStringLiteral("checksrv"));
    request.SetID(1);
    request.AuthorizationInfo().SetClientID(ORMManager().ClientID());
    const std::unique_ptr<TORMResponse> response = TimedRequest(*this, request, kServerRequest);
    response->RaiseIfError();
    return true;
}

void TORMExchange::GetAttach(const QString& id) {
    TORMRequest request;
    request.SetCommand(QStringLiteral("get_attach"));
    request.SetID(RequestNumber++);
    request.SetSessionId(ORMManager().SessionID());
    request.AuthorizationInfo().SetClientID(ORMManager().ClientID());
    // The requested ID travels as the text of an "id" data node.
    QDomElement idNode = request.CreateDataNode(QStringLiteral("id"));
    idNode.appendChild(request.XMLDocument.createTextNode(id));
    const std::unique_ptr<TORMResponse> response = TimedRequest(*this, request, kServerRequest);
    if (response->ResultInfo().GetCode() == 0) {
        const QList<TPacketNode> sections = response->DataSections(kReferences);
        // Only the first references section is read, and only when it is named "attach"; otherwise
        // nothing is saved, but a ticket is still sent.
        if (!sections.isEmpty() &&
            sections.front().attribute(QStringLiteral("name")) == QLatin1String("attach")) {
            const QDir folder(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
            for (const TPacketNode& row : xmlnodes::SelectChildren(sections.front(), QStringLiteral("row"))) {
                // Each row holds the name in its first child element and the Base64 content in the
                // next; a row with either one empty is skipped.
                const TPacketNode nameNode = row.firstChildElement();
                const TPacketNode dataNode = nameNode.nextSiblingElement();
                if (nameNode.text().isEmpty() || dataNode.utf8Text().isEmpty()) continue;
                // The ID is prefixed to the received name: ID "42" and name "a.pdf" give
                // "42a.pdf".
                const QString fileName = id + nameNode.text();
                // The name comes from the server: it must stay a plain file name inside the folder.
                if (QFileInfo(fileName).fileName() != fileName || fileName == QLatin1String("..")) {
                    AddLog(QStringLiteral("Недопустимое имя файла вложения: ") + fileName);
                    continue;
                }
                // The folder is created on demand before each file is written.
                folder.mkpath(QStringLiteral("."));
                QFile file(folder.filePath(fileName));
                // An existing file is overwritten; a file that cannot be opened is skipped without
                // a log entry.
                if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    file.write(BlobOfBase64(dataNode.utf8Text()));
                }
            }
        }
    }
    // A ticket is sent whatever the result. Rows are not applied, since this section carries files
    // rather than table rows.
    SendTicket(request, *response, false);
}

// ---- the component of the manager

std::shared_ptr<TORMExchange> CreateORMExchange() {
    auto exchange = std::make_shared<TORMExchange>();
    // Registered before returning, so ORMExchange finds this object afterwards.
    ORMManager().SetExchangeManager(exchange);
    return exchange;
}

std::shared_ptr<IORMExchange> ORMExchange() {
    // The cast gives null when the manager's component is not an IORMExchange.
    return std::dynamic_pointer_cast<IORMExchange>(ORMManager().ExchangeManager);
}

}  // namespace vela::store
