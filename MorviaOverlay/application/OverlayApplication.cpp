/*
 * Keeps the single application object of the process: made on first request, deleted by Clean. The
 * base is constructed before the protobuf log member, because that member takes its logger root
 * from the base, and is destroyed after it.
 */
#include "MorviaOverlay/application/OverlayApplication.h"

#include "MorviaCommon/application/ApplicationBaseImpl.h"
#include "ZubUtils/threading/DefaultThreadFactory.h"

namespace morvia {

namespace common {
// The one instantiation of the base's template code, matching the extern declaration in the
// header.
template class ApplicationBase<overlay::OverlayApplication, overlay::Configuration>;
}  // namespace common

namespace overlay {

const char* const OverlayApplication::APP_NAME = "morvia_overlay";
const char* const OverlayApplication::APP_VERSION = "0.0.0.0";
const char* const OverlayApplication::CONFIG_FILE_NAME = "MorviaOverlay";

OverlayApplication* OverlayApplication::instance = nullptr;

OverlayApplication::OverlayApplication(std::unique_ptr<zub::threading::IThreadFactory> threadFactory)
    : ApplicationBase(std::move(threadFactory)), m_protobufLog(GetLoggerRoot()) {}

OverlayApplication* OverlayApplication::GetMutableInstance() {
    if (instance == nullptr) {
        instance = new OverlayApplication(
            std::unique_ptr<zub::threading::IThreadFactory>(new zub::threading::DefaultThreadFactory()));
    }
    return instance;
}

OverlayApplication* OverlayApplication::GetInstance() {
    return GetMutableInstance();
}

void OverlayApplication::Clean() {
    // The pointer is cleared before the delete, so that instance does not point at a
    // half-destroyed object while the destructor runs.
    OverlayApplication* const application = instance;
    instance = nullptr;
    delete application;
}

}  // namespace overlay
}  // namespace morvia
