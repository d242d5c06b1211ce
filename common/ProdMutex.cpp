// Product mutexes: flock lock files for session-local names, abstract sockets for machine-wide ones.
//
// Session-local names: every holder keeps a shared flock on the name's file in the user's private
// runtime folder, so several processes may hold one name (as several handles keep one named mutex
// alive). "Present" means an exclusive flock cannot be had. Creating takes the exclusive lock and
// turns it into a shared one; so that nobody observes the short gap of that conversion, every
// operation first takes a short open-file-description record lock (independent of flock) on the
// same file.
//
// Machine-wide names must work for every local user whoever came first, so they use no folder at
// all (a folder created by one ordinary user is under that user's control). A holder binds an
// inert socket (never listening) in the abstract namespace: the creator binds the name's token,
// each joiner the token + "/" + its pid. The kernel drops the binding when the holder ends, and
// every user sees the bindings in /proc/net/unix. Creating binds the token (exclusive by the
// kernel) and then gives up if a joiner is bound, so a creation never succeeds beside a holder.
// Any local user may bind any abstract name, though, so a program that must not be stoppable by
// other users takes a name only root can hold instead: a lock file in root's own folder.
#include "common/ProdMutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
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
    // The user's runtime folder: private to the user, never one another user could have planted.
    const QString runtime = UserRuntimeFolder();
    if (runtime.isEmpty()) return {};
    const QString folder = runtime + QStringLiteral("KoBrevik");
    if (!EnsurePrivateFolder(folder)) return {};
    return WithTrailingSlash(folder);
}

constexpr mode_t kLockFileMode = 0600;

// ---- machine-wide names ---------------------------------------------------------------------

// Binds an inert socket to the abstract name `token`; the descriptor, or -1 with errno.
int BindToken(const QByteArray& token) {
    sockaddr_un addr{};
    if (token.size() + 1 > static_cast<qsizetype>(sizeof(addr.sun_path))) {
        errno = ENAMETOOLONG;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path + 1, token.constData(), static_cast<size_t>(token.size()));
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + token.size());
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

// The holders of a machine-wide name bound right now: the creator's token and the joiners'.
struct TokenHolders {
    bool readable = false;
    bool creator = false;
    int joiners = 0;
};

TokenHolders FindHolders(const QByteArray& token) {
    TokenHolders holders;
    FILE* table = std::fopen("/proc/net/unix", "re");
    if (!table) return holders;
    holders.readable = true;
    const QByteArray creator = '@' + token;
    const QByteArray joiner = creator + '/';
    char* line = nullptr;
    size_t capacity = 0;
    while (::getline(&line, &capacity, table) > 0) {
        // "Num RefCount Protocol Flags Type St Inode Path": the path is the eighth field.
        const QList<QByteArray> fields = QByteArray(line).simplified().split(' ');
        if (fields.size() < 8) continue;
        const QByteArray& path = fields[7];
        if (path == creator)
            holders.creator = true;
        else if (path.startsWith(joiner))
            ++holders.joiners;
    }
    std::free(line);
    std::fclose(table);
    return holders;
}

bool TokenPresent(const QByteArray& token) {
    const TokenHolders holders = FindHolders(token);
    if (holders.readable) return holders.creator || holders.joiners > 0;
    // Without the socket table only the creator's binding can be probed.
    const int fd = BindToken(token);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EADDRINUSE;
}

int CreateToken(const QByteArray& token) {
    const int fd = BindToken(token);
    if (fd < 0) return -1;
    if (FindHolders(token).joiners > 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

int JoinToken(const QByteArray& token) {
    return BindToken(token + '/' + QByteArray::number(::getpid()));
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

// Root's own folder for names only root can hold; empty for anybody else or when it is not safe.
QString RootLockFolder() {
    if (::geteuid() != 0) return {};
    QByteArray folder = qgetenv("VELA_MACHINE_DIR");
    while (folder.endsWith('/'))
        folder.chop(1);
    folder = folder.isEmpty() ? QByteArrayLiteral("/run/KoBrevik") : folder + "-root";
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST) return {};
    struct stat st {};
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & 022) != 0)
        return {};
    return QFile::decodeName(folder) + QLatin1Char('/');
}

bool AccessDenied(int err) {
    return err == EACCES || err == EPERM || err == ELOOP;
}

}  // namespace

QString ProductMutexFile(const QString& name) {
    if (IsGlobalName(name)) return {};
    const QString folder = SessionFolder();
    if (folder.isEmpty()) return {};
    return folder + BareName(name) + QStringLiteral(".lock");
}

QByteArray ProductMutexToken(const QString& name) {
    if (!IsGlobalName(name)) return {};
    QByteArray token = QByteArrayLiteral("KoBrevik.ProductMutex");
    // Another machine folder (the tests' stand-in for another machine) has names of its own.
    const QByteArray machine = qgetenv("VELA_MACHINE_DIR");
    if (!machine.isEmpty())
        token += '.' + QCryptographicHash::hash(machine, QCryptographicHash::Sha256).toHex().left(16);
    return token + '/' + BareName(name).toUtf8();
}

bool CheckProductMutex(const QString& name) {
    if (IsGlobalName(name)) return TokenPresent(ProductMutexToken(name));
    const QString path = ProductMutexFile(name);
    if (path.isEmpty()) return false;
    const int fd = OpenLockFile(path, false, kLockFileMode);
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
    if (IsGlobalName(name)) {
        const int fd = CreateToken(ProductMutexToken(name));
        if (fd < 0) return false;
        List().emplace_back(name, fd);
        return true;
    }
    const QString path = ProductMutexFile(name);
    if (path.isEmpty()) return false;
    const int fd = OpenLockFile(path, true, kLockFileMode);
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

bool CreateRootProductMutex(const QString& name) {
    // Held under a name of its own: the same name may be held as a session-local one besides.
    const QString held = QStringLiteral("Root\\") + name;
    if (IsHeld(held)) return true;
    const QString folder = RootLockFolder();
    if (folder.isEmpty()) return false;
    const int fd = OpenLockFile(folder + BareName(name) + QStringLiteral(".lock"), true, kLockFileMode);
    if (fd < 0) return false;
    if (FlockRetrying(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    List().emplace_back(held, fd);
    return true;
}

bool OpenProductMutex(const QString& name) {
    if (IsHeld(name)) return true;
    if (IsGlobalName(name)) {
        const int fd = JoinToken(ProductMutexToken(name));
        if (fd < 0) return false;
        List().emplace_back(name, fd);
        return true;
    }
    const QString path = ProductMutexFile(name);
    if (path.isEmpty()) return false;
    const int fd = OpenLockFile(path, true, kLockFileMode);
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
