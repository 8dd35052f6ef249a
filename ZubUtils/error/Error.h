#pragma once

#include <cstddef>
#include <cstdarg>
#include <string>

#include "ZubUtils/string/String.h"

namespace zub {

// Every error object of the system. Errors are thrown by value (the concrete
// class) and caught by reference, as IError or as the concrete class.
class IError {
public:
    virtual ~IError() = default;

    // The class name, e.g. "RuntimeError".
    virtual const char* GetName() const = 0;
    // The formatted message (at most 1023 characters).
    virtual const char* GetMsg() const = 0;
    // Name, then ": " and the message when it is not empty, then "; " and the
    // details when withDetails is set and they are not empty.
    virtual std::string ToString(bool withDetails) const = 0;
    // The same text written into buffer, cut to fit size - 1 characters and
    // always NUL-terminated; returns the number of characters written.
    // A size of 0 writes nothing and returns 0.
    virtual size_t ToString(char* buffer, size_t size, bool withDetails) const = 0;
};

// Kinds, so that a catcher can select one.
class IRuntimeError : public IError {};
class IInvalidArgumentError : public IError {};
class IInvalidStateError : public IError {};

// Shared implementation of the error classes: two fixed arrays, no heap data.
// Instantiated for the three kind interfaces only.
template <class I>
class Error : public I {
public:
    static constexpr size_t MESSAGE_SIZE = 1024;
    static constexpr size_t DETAILS_SIZE = 1024;

    const char* GetMsg() const override;
    std::string ToString(bool withDetails) const override;
    size_t ToString(char* buffer, size_t size, bool withDetails) const override;

protected:
    Error();
    // Formats the message; a longer result is cut to 1023 characters, a
    // formatting error leaves it empty.
    void SetMessage(const char* format, va_list args);

private:
    char m_message[MESSAGE_SIZE];
    char m_details[DETAILS_SIZE];
};

extern template class Error<IRuntimeError>;
extern template class Error<IInvalidArgumentError>;
extern template class Error<IInvalidStateError>;

// An operation failed at run time.
class RuntimeError : public Error<IRuntimeError> {
public:
    explicit RuntimeError(const char* format, ...) ZUB_PRINTF_FORMAT(2, 3);
    const char* GetName() const override;
};

// An argument or input value is unusable.
class InvalidArgumentError : public Error<IInvalidArgumentError> {
public:
    explicit InvalidArgumentError(const char* format, ...) ZUB_PRINTF_FORMAT(2, 3);
    const char* GetName() const override;
};

// The object is in the wrong state for the call.
class InvalidStateError : public Error<IInvalidStateError> {
public:
    explicit InvalidStateError(const char* format, ...) ZUB_PRINTF_FORMAT(2, 3);
    const char* GetName() const override;
};

// "(<errno>): <description>" for the current C library error number.
std::string GetLastErrorDescription();
// Same form as GetLastErrorDescription.
std::string GetLastCErrorDescription();

}  // namespace zub
