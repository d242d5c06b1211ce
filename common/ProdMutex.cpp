// Product mutexes on flock lock files.
//
// Every holder keeps a shared flock on the name's file, so several processes may hold one name
// (as several handles keep one named mutex alive). "Present" means an exclusive flock cannot be
// had. Creating takes the exclusive lock and turns it into a shared one; so that nobody observes
// the short gap of that conversion, every operation first takes a short open-file-description
// record lock (independent of flock) on the same file.
#include "common/ProdMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QStandardPaths>

#include <cerrno>
#include <thread>
#include <utility>
#include <vector>

#include "common/LocalFolders.h"
#include "common/LockFile.h"

namespace vela {

namespace {

using HeldList = std::vector<std::pair<QString, int>>;

// SLMutex: touched only from the main thread at start-up and teardown. Never destroyed, so a
// late finalisation still finds it.
HeldList*& SLMutex() {
    static HeldList* list = nullptr;
    return list;
}

HeldList& List() {
    if (!SLMutex()) SLMutex() = new HeldList;
    return *SLMutex();
}

bool IsHeld(const QString& name) {
    if (!SLMutex()) return false;
    for (const auto& item : *SLMutex())
        if (item.first == name) return true;
    return false;
}

bool IsGlobalName(const QString& name) {
    return name.startsWith(QLatin1String("Global\\"));
}

QString BareName(QString name) {
    if (name.startsWith(QLatin1String("Global\\")))
        name.remove(0, 7);
    else if (name.startsWith(QLatin1String("Local\\")))
        name.remove(0, 6);
    name.replace(QLatin1Char('/'), QLatin1Char('_')).replace(QLatin1Char('\\'), QLatin1Char('_'));
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        name = QStringLiteral("_");
    return name;
}

QString SessionFolder() {
    // The user's runtime folder ($XDG_RUNTIME_DIR): private to the user and to the login session.
    QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    const QString folder = WithTrailingSlash(runtime) + QStringLiteral("KoBrevik");
    if (!EnsurePrivateFolder(folder)) return {};
    return WithTrailingSlash(folder);
}

QString FolderFor(const QString& name) {
    if (!IsGlobalName(name)) return SessionFolder();
    const QString machine = MachineDataFolder();
    if (machine.isEmpty()) return {};
    const QString folder = machine + QStringLiteral("Locks");
    if (!EnsureSharedFolder(folder)) return {};
    return WithTrailingSlash(folder);
}

mode_t ModeFor(const QString& name) {
    return IsGlobalName(name) ? 0666 : 0600;
}

// The short record lock that makes each operation atomic against the others. It is given up
// after a while so a process that sits on it cannot stop everybody else.
class Guard {
public:
    explicit Guard(int fd) : fd_(fd) {
        struct flock fl {};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        for (int i = 0; i < 200; ++i) {
            if (::fcntl(fd_, F_OFD_SETLK, &fl) == 0) {
                held_ = true;
                return;
            }
            if (errno != EAGAIN && errno != EACCES && errno != EINTR) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    ~Guard() {
        if (!held_) return;
        struct flock fl {};
        fl.l_type = F_UNLCK;
        fl.l_whence = SEEK_SET;
        fl.l_start = 0;
        fl.l_len = 1;
        ::fcntl(fd_, F_OFD_SETLK, &fl);
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    int fd_;
    bool held_ = false;
};

bool AccessDenied(int err) {
    return err == EACCES || err == EPERM || err == ELOOP;
}

}  // namespace

QString ProductMutexFile(const QString& name) {
    const QString folder = FolderFor(name);
    if (folder.isEmpty()) return {};
    return folder + BareName(name) + QStringLiteral(".lock");
}

bool CheckProductMutex(const QString& name) {
    const QString path = ProductMutexFile(name);
    if (path.isEmpty()) return false;
    const int fd = OpenLockFile(path, false, ModeFor(name));
    if (fd < 0) return AccessDenied(errno);
    bool present;
    {
        Guard guard(fd);
        if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) {
            FlockRetrying(fd, LOCK_UN);
            present = false;
        } else {
            present = errno == EWOULDBLOCK;
        }
    }
    ::close(fd);
    return present;
}

bool CreateProductMutex(const QString& name, bool checkAccess) {
    if (IsHeld(name)) return true;
    const QString path = ProductMutexFile(name);
    if (path.isEmpty()) return false;
    const int fd = OpenLockFile(path, true, ModeFor(name));
    if (fd < 0) {
        (void)checkAccess;  // without a descriptor there is nothing to hold either way
        return false;
    }
    bool created = false;
    {
        Guard guard(fd);
        if (FlockRetrying(fd, LOCK_EX | LOCK_NB) == 0) created = FlockRetrying(fd, LOCK_SH | LOCK_NB) == 0;
    }
    if (!created) {
        ::close(fd);
        return false;
    }
    List().emplace_back(name, fd);
    return true;
}

bool OpenProductMutex(const QString& name) {
    if (IsHeld(name)) return true;
    const QString path = ProductMutexFile(name);
    if (path.isEmpty()) return false;
    const int fd = OpenLockFile(path, true, ModeFor(name));
    if (fd < 0) return false;
    bool joined;
    {
        Guard guard(fd);
        joined = FlockRetrying(fd, LOCK_SH | LOCK_NB) == 0;
    }
    if (!joined) {
        ::close(fd);
        return false;
    }
    List().emplace_back(name, fd);
    return true;
}

void DestroyAllProductMutex() {
    HeldList* list = std::exchange(SLMutex(), nullptr);
    if (!list) return;
    while (!list->empty()) {
        ::close(list->back().second);  // closing the last descriptor ends the hold
        list->pop_back();
    }
    delete list;
}

QStringList HeldProductMutexes() {
    QStringList names;
    if (SLMutex())
        for (const auto& item : *SLMutex())
            names << item.first;
    return names;
}

}  // namespace vela
