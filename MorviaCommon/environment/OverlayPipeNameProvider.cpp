/*
 * Builds the pipe's base name, so that process 1234 gets
 * "/tmp/Morvia-1234-CommunicationService-Overlay" and different processes get different names.
 */
#include "MorviaCommon/environment/OverlayPipeNameProvider.h"

#include "ZubUtils/string/String.h"

namespace morvia {
namespace common {

std::string OverlayPipeNameProvider::GetOverlayPipeName(uint32_t processId) {
    return zub::String::Format("/tmp/Morvia-%u-CommunicationService-Overlay", processId);
}

}  // namespace common
}  // namespace morvia
