#pragma once

#include <cstdint>

#include "ZubUtils/listeners/IListener.h"

namespace morvia {
namespace common {

// Told after every successful reconfiguration of the application.
class IConfigurationChangedInternalListener : public zub::IListener {
public:
    static constexpr uint32_t LISTENER_TYPE_ID = 87;

    virtual void OnConfigurationChanged() = 0;
};

}  // namespace common
}  // namespace morvia
