// One length-prefixed download from the data service over verified HTTPS: a 4-byte little-endian
// length N, then the payload. Runs on any thread; progress and cancellation are polled per piece.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>

namespace vela::core {

// "https://<server>/updateprogramm2_Vela_Client.exe" and "https://<server>/updateveladata_<tick>".
QString ProgramUpdateUrl(const QString& server);
QString PackageUrl(const QString& server, std::uint32_t tick);

// The header in which the service tells the offered program's version.
inline constexpr char kUpdateVersionHeader[] = "X-Vela-Version";

// Decodes the length prefix; fewer than 4 bytes count as 0.
std::uint32_t LengthPrefix(const QByteArray& firstBytes);

struct TDownloadRequest {
    QString Url;
    QString ExtraCAFile;            // PEM trusted besides the system's store; empty: none
    long ConnectTimeoutMs = 15000;  // TCP and TLS set-up
    long StallTimeoutMs = 30000;    // no byte for this long ends the download as failed
};

struct TDownloadResult {
    enum Outcome { Complete, Short, Cancelled, Failed };
    Outcome outcome = Failed;
    std::uint32_t announced = 0;  // N of the length prefix
    std::uint64_t received = 0;   // payload bytes handed to the sink
    QByteArray signature;         // the signature header, decoded; empty when absent
    QString version;              // the version the service tells for the file; empty when not told
    QString error;                // what went wrong (transport or HTTP), empty otherwise
};

struct TDownloadHooks {
    // Receives the payload in pieces; returns false to stop (a write failure).
    std::function<bool(const char* data, std::size_t size)> sink;
    // Called after every piece with the running total of payload bytes.
    std::function<void(std::uint64_t received, std::uint32_t announced)> progress;
    const std::atomic<bool>* cancel = nullptr;  // set from another thread to stop
    // Called once, as soon as the length prefix is in, with N and the version the service told.
    std::function<void(std::uint32_t announced, const QString& version)> head;
    // While set (from another thread) after the prefix is in, the transfer waits with its connection
    // open and reads nothing more; it goes on within about a second of being cleared.
    const std::atomic<bool>* hold = nullptr;
};

// Complete: all N bytes arrived (more are passed on too); Short: the body ended before N bytes or N
// was 0; Cancelled: the flag was seen; Failed: the address could not be read or the transfer broke.
TDownloadResult DownloadLengthPrefixed(const TDownloadRequest& request, const TDownloadHooks& hooks);

}  // namespace vela::core
