// TPasswordStore: the saved sign-in password in the desktop's secret store (the Secret Service API
// over D-Bus, through libsecret), one item per login, labelled for keyring managers. The store is
// the one on the user's session bus, found as every desktop program finds it (DBUS_SESSION_BUS_ADDRESS);
// tests point a process at a bus of their own that way.
#pragma once

#include <QString>

#include <chrono>
#include <memory>
#include <optional>

namespace vela::core {

class TPasswordStore {
public:
    // How long one call may take before it is given up and the store counted as absent: a locked
    // keyring may wait for a prompt nobody answers, a bus may not answer at all.
    static constexpr std::chrono::milliseconds kDefaultTimeout{5000};

    explicit TPasswordStore(std::chrono::milliseconds timeout = kDefaultTimeout);
    virtual ~TPasswordStore();
    TPasswordStore(const TPasswordStore&) = delete;
    TPasswordStore& operator=(const TPasswordStore&) = delete;

    // True while a Secret Service is running on the bus. Asked once, then remembered; a failed call
    // later makes it false for the rest of the run, so a broken store costs one time-out, not one a save.
    virtual bool Available();
    // The password kept for login; nullopt when none is kept or the store cannot be read.
    virtual std::optional<QString> Lookup(const QString& login);
    // Keeps password for login and forgets the passwords of every other login. False when it could
    // not be kept.
    virtual bool Store(const QString& login, const QString& password);
    // Forgets every password this program kept. False when the store could not be reached.
    virtual bool Clear();

    // The item's label as a keyring manager shows it.
    static QString Label(const QString& login);

private:
    struct Service;
    bool Connect();
    void GiveUp(const char* what, const QString& error);

    std::chrono::milliseconds FTimeout;
    std::optional<bool> FAvailable;
    std::unique_ptr<Service> FService;
};

}  // namespace vela::core
