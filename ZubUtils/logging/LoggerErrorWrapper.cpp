/*
 * Turns three kinds of error into prefixed text at construction, so the wrapper never refers to
 * the error object afterwards.
 */
#include "ZubUtils/logging/LoggerErrorWrapper.h"

#include "ZubUtils/error/Error.h"
#include "ZubUtils/string/String.h"

namespace zub {

LoggerErrorWrapper::LoggerErrorWrapper(const IError& error)
    : m_description(String::Format("Zub Error: %s", error.ToString(false).c_str())) {}

// The value prints as unsigned, so where unsigned has 32 bits, -1 shows as 4294967295.
LoggerErrorWrapper::LoggerErrorWrapper(const boost::system::error_code& error)
    : m_description(String::Format("Boost Error: (%u) %s", static_cast<unsigned>(error.value()),
                                   error.message().c_str())) {}

LoggerErrorWrapper::LoggerErrorWrapper(const std::exception& error)
    : m_description(String::Format("Std Error: %s", error.what())) {}

}  // namespace zub
