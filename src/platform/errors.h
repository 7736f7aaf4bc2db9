#pragma once
// Errors that end an event handler and are shown by the standard error report.
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace platform {

class HandlerError : public std::runtime_error {
public:
    explicit HandlerError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// A text that is not a valid integer.
class ConvertError : public HandlerError {
public:
    using HandlerError::HandlerError;
};

// An integer division by zero.
class DivByZeroError : public HandlerError {
public:
    DivByZeroError() : HandlerError(QStringLiteral("Division by zero")) {}
};

// Unsigned 32-bit division that raises DivByZeroError instead of trapping.
inline std::uint32_t divide(std::uint32_t dividend, std::uint32_t divisor)
{
    if (divisor == 0)
        throw DivByZeroError();
    return dividend / divisor;
}

} // namespace platform
