// TClientError: an error the session controller raises with a user-visible text.
#pragma once

#include <QString>

#include <stdexcept>

namespace vela::core {

class TClientError : public std::runtime_error {
public:
    explicit TClientError(const QString& text) : std::runtime_error(text.toStdString()), FText(text) {}
    const QString& Text() const { return FText; }

private:
    QString FText;
};

// The message of any exception as text (UTF-8 for the standard ones).
QString ErrorText(const std::exception& e);

}  // namespace vela::core
