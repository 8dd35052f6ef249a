#include "MorviaRudp/identifiers/RudpGUID.h"

namespace MorviaRudp {

// Constant-initialised, so usable from any static initialiser.
const RudpGUID UNASSIGNED_RUDP_GUID;

}  // namespace MorviaRudp
