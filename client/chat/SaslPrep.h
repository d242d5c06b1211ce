// SASLprep (RFC 4013): the preparation of a user name or password before a SCRAM or PLAIN sign-in, so that
// both ends hash the same bytes for strings that look the same. GNU libidn's stringprep does the work.
#pragma once

#include <QByteArray>
#include <QString>

namespace vela::chat {

// The prepared string as UTF-8: non-ASCII spaces become spaces, characters "commonly mapped to nothing"
// (soft hyphen, zero-width joiners...) are dropped, the result is NFKC-normalised. Unassigned code points
// are allowed (a query string, RFC 4013 section 2.5 of the stringprep framework). False with a reason when
// the string holds a prohibited character (controls, private use, non-characters...) or breaks the
// bidirectional rules.
bool SaslPrep(const QString& text, QByteArray* prepared, QString* error);

}  // namespace vela::chat
