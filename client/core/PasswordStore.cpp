// The Secret Service through libsecret's synchronous calls, each bounded by a deadline: a watchdog
// thread cancels whatever is still running when the time is up.
#include "client/core/PasswordStore.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "common/BaseLog.h"

// GLib's headers name struct members "signals", which Qt defines as a keyword.
#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

namespace vela::core {

namespace {

constexpr char kSecretsName[] = "org.freedesktop.secrets";
constexpr char kApplication[] = "Vela_Client";  // the "application" attribute of every item we keep

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "ru.kobrevik.Vela.Password";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"application", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"login", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct ErrorHolder {
    GError* e = nullptr;
    ~ErrorHolder() {
        if (e) g_error_free(e);
    }
    QString Text() const { return e ? QString::fromUtf8(e->message) : QString(); }
};

struct Attributes {
    GHashTable* table;
    explicit Attributes(const QString& login)
        : table(login.isNull() ? secret_attributes_build(Schema(), "application", kApplication, nullptr)
                               : secret_attributes_build(Schema(), "application", kApplication, "login",
                                                         login.toUtf8().constData(), nullptr)) {}
    ~Attributes() { g_hash_table_unref(table); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;
};

// Cancels the calls made with Cancellable() once the timeout passes, unless it is destroyed first.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds timeout)
        : FCancel(g_cancellable_new()), FWatch([this, timeout] {
              std::unique_lock lock(FMutex);
              if (!FDone.wait_for(lock, timeout, [this] { return FFinished; })) g_cancellable_cancel(FCancel);
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(FMutex);
            FFinished = true;
        }
        FDone.notify_all();
        FWatch.join();
        g_object_unref(FCancel);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* Cancellable() const { return FCancel; }

private:
    GCancellable* FCancel;
    std::mutex FMutex;
    std::condition_variable FDone;
    bool FFinished = false;
    std::thread FWatch;  // last: starts once the members it uses exist
};

}  // namespace

struct TPasswordStore::Service {
    GDBusConnection* Bus = nullptr;
    SecretService* Secrets = nullptr;
    ~Service() {
        if (Secrets) g_object_unref(Secrets);
        if (Bus) g_object_unref(Bus);
    }
};

TPasswordStore::TPasswordStore(std::chrono::milliseconds timeout) : FTimeout(timeout) {}

TPasswordStore::~TPasswordStore() = default;

QString TPasswordStore::Label(const QString& login) {
    return QStringLiteral("Вела: пароль %1").arg(login);
}

void TPasswordStore::GiveUp(const char* what, const QString& error) {
    FAvailable = false;
    FService.reset();
    _Log(QStringLiteral("Связка ключей"), QStringLiteral("%1: %2").arg(QLatin1String(what), error));
}

bool TPasswordStore::Connect() {
    if (FAvailable) return *FAvailable;
    auto service = std::make_unique<Service>();
    Deadline deadline(FTimeout);
    GCancellable* cancel = deadline.Cancellable();
    ErrorHolder error;
    service->Bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error.e);
    if (!service->Bus) {
        GiveUp("no session bus", error.Text());
        return false;
    }
    // The program outlives a session bus that goes away; the store is then merely absent.
    g_dbus_connection_set_exit_on_close(service->Bus, FALSE);
    // Only a service already running counts: one the bus would start on demand comes up with a
    // locked keyring, whose unlock prompt nobody may be there to answer.
    GVariant* reply = g_dbus_connection_call_sync(
        service->Bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", kSecretsName), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(FTimeout.count()), cancel, &error.e);
    if (!reply) {
        GiveUp("the session bus does not answer", error.Text());
        return false;
    }
    gboolean running = FALSE;
    g_variant_get(reply, "(b)", &running);
    g_variant_unref(reply);
    if (!running) {
        GiveUp("no Secret Service on the session bus", QString());
        return false;
    }
    // A proxy of our own (not libsecret's shared one), so that nothing outlives this store.
    service->Secrets = secret_service_open_sync(SECRET_TYPE_SERVICE, kSecretsName,
                                                SECRET_SERVICE_OPEN_SESSION, cancel, &error.e);
    if (!service->Secrets) {
        GiveUp("the Secret Service does not answer", error.Text());
        return false;
    }
    FService = std::move(service);
    FAvailable = true;
    return true;
}

bool TPasswordStore::Available() {
    return Connect();
}

std::optional<QString> TPasswordStore::Lookup(const QString& login) {
    if (!Connect()) return std::nullopt;
    Deadline deadline(FTimeout);
    ErrorHolder error;
    Attributes attributes(login);
    SecretValue* value = secret_service_lookup_sync(FService->Secrets, Schema(), attributes.table,
                                                    deadline.Cancellable(), &error.e);
    if (error.e) {
        GiveUp("lookup", error.Text());
        return std::nullopt;
    }
    if (!value) return std::nullopt;
    const gchar* text = secret_value_get_text(value);
    std::optional<QString> password;
    if (text) password = QString::fromUtf8(text);
    secret_value_unref(value);
    return password;
}

bool TPasswordStore::Store(const QString& login, const QString& password) {
    if (!Connect()) return false;
    Deadline deadline(FTimeout);
    GCancellable* cancel = deadline.Cancellable();
    ErrorHolder error;
    Attributes attributes(login);
    const QByteArray secret = password.toUtf8();
    SecretValue* value = secret_value_new(secret.constData(), secret.size(), "text/plain");
    const bool stored =
        secret_service_store_sync(FService->Secrets, Schema(), attributes.table, SECRET_COLLECTION_DEFAULT,
                                  Label(login).toUtf8().constData(), value, cancel, &error.e);
    secret_value_unref(value);
    if (!stored) {
        GiveUp("store", error.Text());
        return false;
    }
    // One login signs in automatically: the passwords of earlier ones go.
    Attributes all{QString()};
    GList* items = secret_service_search_sync(FService->Secrets, Schema(), all.table, SECRET_SEARCH_ALL,
                                              cancel, &error.e);
    if (error.e) _Log(QStringLiteral("Связка ключей"), QStringLiteral("search: ") + error.Text());
    for (GList* i = items; i; i = i->next) {
        auto* item = static_cast<SecretItem*>(i->data);
        GHashTable* itemAttributes = secret_item_get_attributes(item);
        const auto* itemLogin = static_cast<const char*>(g_hash_table_lookup(itemAttributes, "login"));
        if (!itemLogin || QString::fromUtf8(itemLogin) != login) {
            ErrorHolder deleteError;
            if (!secret_item_delete_sync(item, cancel, &deleteError.e))
                _Log(QStringLiteral("Связка ключей"), QStringLiteral("delete: ") + deleteError.Text());
        }
        g_hash_table_unref(itemAttributes);
    }
    g_list_free_full(items, g_object_unref);
    return true;
}

bool TPasswordStore::Clear() {
    if (!Connect()) return false;
    Deadline deadline(FTimeout);
    ErrorHolder error;
    Attributes all{QString()};
    // False without an error: there was nothing to forget.
    secret_service_clear_sync(FService->Secrets, Schema(), all.table, deadline.Cancellable(), &error.e);
    if (error.e) {
        GiveUp("clear", error.Text());
        return false;
    }
    return true;
}

}  // namespace vela::core
