#include <cstdlib>

#include <gtest/gtest.h>

#include "MorviaRudp/hooks/RudpMemoryOverride.h"
#include "tests/MorviaRudp/reliability/LayerLink.h"

namespace MorviaRudp {
namespace {

using layerlink::Bytes;
using layerlink::LayerLink;

unsigned long heapCalls = 0;
void* CountingMalloc(size_t size, const char*, unsigned int) {
    ++heapCalls;
    return std::malloc(size);
}
void* CountingRealloc(void* pointer, size_t size, const char*, unsigned int) {
    ++heapCalls;
    return std::realloc(pointer, size);
}

// Counts the library's heap calls while it lives (no thread runs here).
class HeapCallCounter {
public:
    HeapCallCounter() : oldMalloc(GetMalloc_Ex()), oldRealloc(GetRealloc_Ex()) {
        heapCalls = 0;
        SetMalloc_Ex(&CountingMalloc);
        SetRealloc_Ex(&CountingRealloc);
    }
    ~HeapCallCounter() {
        SetMalloc_Ex(oldMalloc);
        SetRealloc_Ex(oldRealloc);
    }
    unsigned long Calls() const { return heapCalls; }

private:
    MallocExFn oldMalloc;
    ReallocExFn oldRealloc;
};

void QueueBurst(LayerLink& link, const Bytes& message, int count) {
    for (int i = 0; i < count; ++i) {
        ASSERT_TRUE(link.a.layer.Send(reinterpret_cast<char*>(const_cast<uint8_t*>(message.data())),
                                      static_cast<uint32_t>(message.size() * 8), HIGH_PRIORITY,
                                      RELIABLE_ORDERED, 0, true, 1492, link.Now(), 0));
    }
}

// Runs the link until b has every message and a holds none unacknowledged.
void DeliverAll(LayerLink& link, int count) {
    int received = 0;
    for (unsigned steps = 0; steps < 1000000 && (received < count || link.a.layer.IsOutgoingDataWaiting());
         ++steps) {
        link.Step(1000);
        received += static_cast<int>(link.b.Drain().size());
    }
    ASSERT_EQ(count, received);
    ASSERT_FALSE(link.a.layer.IsOutgoingDataWaiting());
}

// A burst's records and payload copies stay in the layer's pools once it is
// acknowledged: the next burst of the same size on the same layer makes a
// few heap calls per thousand messages at most (one or more per message
// when the memory goes back to the heap). Lengths: inline in the record, and
// a copy beside it.
TEST(SendPoolTest, SecondBurstTakesTheFirstBurstsMemory) {
    constexpr int BURST = 100000;
    for (const size_t length : {size_t{32}, size_t{300}}) {
        SCOPED_TRACE(length);
        LayerLink link(7);
        const Bytes message(length, 0x5A);
        QueueBurst(link, message, BURST);
        DeliverAll(link, BURST);
        unsigned long calls = 0;
        {
            HeapCallCounter counter;
            QueueBurst(link, message, BURST);
            calls = counter.Calls();
        }
        EXPECT_LE(calls, static_cast<unsigned long>(BURST) * 3 / 1000);
        // The second burst arrives whole as well.
        DeliverAll(link, BURST);
    }
}

}  // namespace
}  // namespace MorviaRudp
