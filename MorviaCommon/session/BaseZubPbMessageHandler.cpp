/*
 * Gives every message handler a logger under its own name; the message handling itself is left to
 * derived classes.
 */
#include "MorviaCommon/session/BaseZubPbMessageHandler.h"

namespace morvia {
namespace common {

BaseZubPbMessageHandler::BaseZubPbMessageHandler(const std::string& name,
                                                 const std::shared_ptr<zub::ILoggerRoot>& loggerRoot)
    : m_logger(name, loggerRoot) {}

}  // namespace common
}  // namespace morvia
