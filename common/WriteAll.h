// Writing a whole buffer to a descriptor: write(2) may take less than asked or be interrupted.
#pragma once

#include <QByteArray>

namespace vela {

// Writes every byte, resuming after short writes and EINTR; false on any other error.
bool WriteAll(int fd, const QByteArray& bytes);

}  // namespace vela
