/*
 * Forwards to BrokenPipeInitializer, whose count it shares; every AddRef needs one DelRef.
 */
#include "ZubUtils/ipc/NamedPipeGlobalInitializer.h"

#include "ZubUtils/ipc/BrokenPipeInitializer.h"

namespace zub {

void NamedPipeGlobalInitializer::AddRef() {
    BrokenPipeInitializer::AddRef();
}

void NamedPipeGlobalInitializer::DelRef() {
    BrokenPipeInitializer::DelRef();
}

}  // namespace zub
