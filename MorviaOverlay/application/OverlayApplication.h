#pragma once

#include <memory>

#include "MorviaCommon/application/ApplicationBase.h"
#include "MorviaOverlay/application/Configuration.h"
#include "MorviaOverlay/application/ProtobufLog.h"

namespace morvia {
namespace overlay {

class OverlayApplication;

}  // namespace overlay

namespace common {
extern template class ApplicationBase<overlay::OverlayApplication, overlay::Configuration>;
}  // namespace common

namespace overlay {

// The process-wide application object. Created on first use, destroyed by
// Clean; main thread only. While it lives, libprotobuf logs through its
// logging core (see ProtobufLog).
class OverlayApplication : public common::ApplicationBase<OverlayApplication, Configuration> {
public:
    static const char* const APP_NAME;          // "morvia_overlay"
    static const char* const APP_VERSION;       // "0.0.0.0"
    static const char* const CONFIG_FILE_NAME;  // "MorviaOverlay"

    // The object; null until the first GetMutableInstance or GetInstance
    // and after Clean.
    static OverlayApplication* instance;

    // The object, created first (with a DefaultThreadFactory) when there is
    // none. GetInstance is the same, for callers that only read.
    static OverlayApplication* GetMutableInstance();
    static OverlayApplication* GetInstance();
    // Destroys the object, if any; harmless when there is none.
    static void Clean();

    explicit OverlayApplication(std::unique_ptr<zub::threading::IThreadFactory> threadFactory);

private:
    ProtobufLog m_protobufLog;
};

}  // namespace overlay
}  // namespace morvia
