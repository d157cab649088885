// The small exception hierarchy of the class library the engine was designed against:
// every engine and conversion failure derives from Exception, which carries a message.
#pragma once

#include <exception>
#include <string>

namespace rtl {

class Exception : public std::exception {
public:
    explicit Exception(std::string message) : Message(std::move(message)) {}
    const char* what() const noexcept override { return Message.c_str(); }

    std::string Message;
};

// A text could not be converted to a date, time or number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Base of every database failure.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

}  // namespace rtl
