#pragma once

namespace MorviaRudp {

namespace threading {
class IRudpThreadFactory;
}

class RudpThread {
public:
    using Body = void* (*)(void* argument);

    // Starts `body(argument)` detached. With a factory: 0 once the thread is
    // spawned (also when its Detach throws), or 1 when the factory throws or
    // gives no thread (nothing is started then). Without one: a platform
    // thread of 2 MiB stack, `priority` used when the platform accepts it;
    // the result is the platform's (0 or an error number).
    static int Create(Body body, void* argument, int priority, const threading::IRudpThreadFactory* factory);
};

// Blocks the calling thread for `milliseconds`; never returns early.
void RudpSleep(unsigned int milliseconds);

}  // namespace MorviaRudp
