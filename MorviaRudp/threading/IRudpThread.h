#pragma once

namespace MorviaRudp {
namespace threading {

// Handle of a thread made through an IRudpThreadFactory. The library detaches
// each thread at once and destroys the handle; it never joins.
class IRudpThread {
public:
    virtual ~IRudpThread() = default;
    virtual void Detach() = 0;
};

}  // namespace threading
}  // namespace MorviaRudp
