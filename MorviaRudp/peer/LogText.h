#pragma once

#include "MorviaRudp/hooks/LoggerWrapper.h"
#include "MorviaRudp/identifiers/RudpGUID.h"
#include "MorviaRudp/identifiers/SystemAddress.h"

namespace MorviaRudp {

// The text of an address or a GUID for a log line, on the caller's stack.
// Nothing is formatted while the logger has no interface: the text is empty.
struct LogText {
    char text[32] = "";
};

inline LogText AddressForLog(const LoggerWrapper& logger, const SystemAddress& address,
                             bool writePort = true) {
    LogText result;
    if (logger.GetLoggerInterface() != nullptr) {
        address.ToString(writePort, result.text);
    }
    return result;
}

inline LogText GuidForLog(const LoggerWrapper& logger, const RudpGUID& guid) {
    LogText result;
    if (logger.GetLoggerInterface() != nullptr) {
        guid.ToString(result.text);
    }
    return result;
}

}  // namespace MorviaRudp
