#pragma once

#include <exception>
#include <string>

#include <boost/system/error_code.hpp>

namespace zub {

class IError;

// The description of an error, attached to a log line by the error forms of
// IContextLogger. Known as ContextLogger::ErrorWrapper. The constructors are
// implicit, so callers may pass the error object itself.
class LoggerErrorWrapper {
public:
    // "Zub Error: " and the error's text without details.
    LoggerErrorWrapper(const IError& error);
    // "Boost Error: (<value>) <message>".
    LoggerErrorWrapper(const boost::system::error_code& error);
    // "Std Error: " and what().
    LoggerErrorWrapper(const std::exception& error);

    const std::string& GetErrorDescription() const { return m_description; }

private:
    std::string m_description;
};

}  // namespace zub
