// Private to the overlay server's session and handlers: the short names
// they use for the protocols they speak.
#pragma once

#include "MorviaProtocols/proto/morvia_overlay_for_client.pb.h"
#include "MorviaProtocols/proto/morvia_overlay_for_peer.pb.h"
#include "MorviaProtocols/proto/morvia_overlay_for_service.pb.h"
#include "MorviaProtocols/proto/morvia_webbroker_service.pb.h"

namespace morvia {

namespace client = protocols::overlay_for_client;
namespace peer = protocols::overlay_for_peer;
namespace service = protocols::overlay_for_service;
namespace webbroker = protocols::webbroker_service;

}  // namespace morvia
