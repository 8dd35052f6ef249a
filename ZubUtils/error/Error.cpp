/*
 * Builds the text of thrown errors and describes C library error numbers. A concrete constructor
 * hands its format and arguments to the shared base, which keeps the result in a fixed array
 * inside the object. Both ToString forms then join the name from the concrete class with that
 * stored text, as a string or cut into a caller's buffer.
 */
#include "ZubUtils/error/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zub {

namespace {

// Appends piece to buffer at *used, keeping the whole within size - 1
// characters and NUL-terminated.
void AppendPiece(char* buffer, size_t size, size_t* used, const char* piece) {
    // Needs size of at least 1 and *used of at most size - 1, or the subtraction wraps. With size
    // 8 and 5 used, room is 2: "abcd" adds "ab" and the NUL lands at index 7.
    const size_t room = size - 1 - *used;
    const size_t length = std::min(strlen(piece), room);
    memcpy(buffer + *used, piece, length);
    *used += length;
    buffer[*used] = '\0';
}

}  // namespace

template <class I>
Error<I>::Error() {
    m_message[0] = '\0';
    m_details[0] = '\0';
}

template <class I>
void Error<I>::SetMessage(const char* format, va_list args) {
    // A negative result empties the message, so no half-formatted text is shown.
    if (String::VFormat(m_message, MESSAGE_SIZE, format, args) < 0) {
        m_message[0] = '\0';
    }
}

template <class I>
const char* Error<I>::GetMsg() const {
    return m_message;
}

template <class I>
std::string Error<I>::ToString(bool withDetails) const {
    // GetName is declared in the template parameter I, so it is found only through this->.
    std::string text = this->GetName();
    if (m_message[0] != '\0') {
        text += ": ";
        text += m_message;
    }
    if (withDetails && m_details[0] != '\0') {
        text += "; ";
        text += m_details;
    }
    return text;
}

template <class I>
size_t Error<I>::ToString(char* buffer, size_t size, bool withDetails) const {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    size_t used = 0;
    buffer[0] = '\0';
    AppendPiece(buffer, size, &used, this->GetName());
    if (m_message[0] != '\0') {
        AppendPiece(buffer, size, &used, ": ");
        AppendPiece(buffer, size, &used, m_message);
    }
    if (withDetails && m_details[0] != '\0') {
        AppendPiece(buffer, size, &used, "; ");
        AppendPiece(buffer, size, &used, m_details);
    }
    return used;
}

// The member bodies are visible only here, so a further kind needs a line here and its extern twin
// in the header.
template class Error<IRuntimeError>;
template class Error<IInvalidArgumentError>;
template class Error<IInvalidStateError>;

RuntimeError::RuntimeError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetMessage(format, args);
    va_end(args);
}

const char* RuntimeError::GetName() const {
    return "RuntimeError";
}

InvalidArgumentError::InvalidArgumentError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetMessage(format, args);
    va_end(args);
}

const char* InvalidArgumentError::GetName() const {
    return "InvalidArgumentError";
}

InvalidStateError::InvalidStateError(const char* format, ...) {
    va_list args;
    va_start(args, format);
    SetMessage(format, args);
    va_end(args);
}

const char* InvalidStateError::GetName() const {
    return "InvalidStateError";
}

namespace {

// strerror_r comes in two shapes; both end up as a C string.
[[maybe_unused]] const char* ErrorText(int result, const char* buffer) {
    return result == 0 ? buffer : "Unknown error";
}

// This overload fits the strerror_r that returns the text itself, which need not be in buffer.
const char* ErrorText(const char* result, const char* buffer) {
    (void)buffer;
    return result != nullptr ? result : "Unknown error";
}

std::string DescribeErrno(int number) {
    char buffer[1024];
    buffer[0] = '\0';
    const char* text = ErrorText(strerror_r(number, buffer, sizeof(buffer)), buffer);
    return String::Format("(%u): %s", static_cast<unsigned int>(number), text);
}

}  // namespace

std::string GetLastErrorDescription() {
    // errno is passed by value, before later calls can change it.
    return DescribeErrno(errno);
}

std::string GetLastCErrorDescription() {
    return DescribeErrno(errno);
}

}  // namespace zub
