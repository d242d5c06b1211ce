// SASLprep through libidn's "SASLprep" stringprep profile.
#include "client/chat/SaslPrep.h"

#include <stringprep.h>

#include <cstdlib>

namespace vela::chat {

bool SaslPrep(const QString& text, QByteArray* prepared, QString* error) {
    const QByteArray utf8 = text.toUtf8();
    if (utf8.contains('\0')) {  // the C interface would cut the string there
        if (error) *error = QStringLiteral("SASLprep: the string holds a NUL character");
        return false;
    }
    char* out = nullptr;
    const int rc = stringprep_profile(utf8.constData(), &out, "SASLprep", Stringprep_profile_flags(0));
    if (rc != STRINGPREP_OK) {
        std::free(out);
        if (error)
            *error = QStringLiteral("SASLprep: ") + QString::fromUtf8(stringprep_strerror(Stringprep_rc(rc)));
        return false;
    }
    *prepared = QByteArray(out);
    std::free(out);
    return true;
}

}  // namespace vela::chat
