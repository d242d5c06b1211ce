// TransferFailure: what a failed transfer of the data service tells the user — what went wrong and
// what to do, in the user's words. The library's own text goes to the program log instead.
#pragma once

#include <curl/curl.h>

#include <QString>

namespace vela::store {

// The user's text for a transfer that ended with rc; server names the host (and port) asked.
QString TransferFailureText(CURLcode rc, const QString& server);

// The user's text for an HTTP status other than 200 that carried no SOAP answer.
QString HttpStatusText(long status, const QString& server);

// The host and port of an address, as the user's texts name the server.
QString ServerOfUrl(const QString& url);

}  // namespace vela::store
