/*
 * Exercises listener groups keyed by a numeric type id, through a registry, a registrar in front
 * of it and a caller that also holds listeners itself. Test listeners write their names into a
 * journal, so comparing it with an expected list checks both who was reached and in what order.
 * Their actions run inside the call, which lets a test change a group while it is being walked.
 * The registry logs to a recording root, whose stored texts show what happened when no listener
 * was called.
 */
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ZubUtils/listeners/GenericListenerRegistrar.h"
#include "ZubUtils/listeners/GenericListenerRegistry.h"
#include "ZubUtils/listeners/IListener.h"
#include "ZubUtils/listeners/ListenerCaller.h"
#include "ZubUtils/string/String.h"
#include "tests/support/RecordingLoggerRoot.h"

namespace {

using Registry = zub::GenericListenerRegistry<zub::IListener>;

class IEventListener : public zub::IListener {
public:
    // Selects the group that CallListeners<IEventListener> walks. The tests register under a
    // literal 87 and expect it in log texts, so change them together.
    static constexpr uint32_t LISTENER_TYPE_ID = 87;
    virtual void OnEvent() = 0;
};

// Records its calls in a shared journal and runs an action during each.
class Listener : public IEventListener {
public:
    Listener(std::string name, std::vector<std::string>& journal)
        : m_name(std::move(name)), m_journal(journal) {}
    void OnEvent() override {
        // The name goes in before the action runs, so calls nested in the action appear after
        // their caller in the journal.
        m_journal.push_back(m_name);
        if (action) {
            action();
        }
    }
    std::function<void()> action;

private:
    std::string m_name;
    // Held by reference: the journal must outlive the listener.
    std::vector<std::string>& m_journal;
};

class OtherListener : public zub::IListener {};

const boost::function<void(IEventListener*)> kOnEvent = [](IEventListener* l) { l->OnEvent(); };

class ListenerRegistryTest : public ::testing::Test {
protected:
    std::shared_ptr<testsupport::RecordingLoggerRoot> root =
        std::make_shared<testsupport::RecordingLoggerRoot>();
    // Built from root, so it must stay declared after it.
    std::shared_ptr<Registry> registry = std::make_shared<Registry>(root);
    std::vector<std::string> journal;
};

TEST_F(ListenerRegistryTest, EmptyGroupLogsAndCallsNothing) {
    registry->CallListeners<IEventListener>(kOnEvent);
    EXPECT_TRUE(journal.empty());
    EXPECT_TRUE(root->Contains("No registered listeners of type 87"));
}

// Group order is registration order; removals during the walk keep it intact.
TEST_F(ListenerRegistryTest, ListenersMayUnregisterDuringTheWalk) {
    Listener a("a", journal), b("b", journal), c("c", journal), d("d", journal);
    // Registered in group 87 without being an IEventListener; the walk has to pass over it and
    // still reach b.
    OtherListener stranger;
    for (zub::IListener* l : std::vector<zub::IListener*>{&a, &stranger, &b, &c, &d}) {
        registry->Register(87, l);
    }
    a.action = [&] { registry->Unregister(87, &a); };
    // Removes the member next in line: c is never called, yet d still is.
    b.action = [&] { registry->Unregister(87, &c); };

    registry->CallListeners<IEventListener>(kOnEvent);
    EXPECT_EQ(std::vector<std::string>({"a", "b", "d"}), journal);
    journal.clear();
    registry->CallListeners<IEventListener>(kOnEvent);
    EXPECT_EQ(std::vector<std::string>({"b", "d"}), journal);
}

// A call that walks the group again: the inner walk is whole, the outer one
// goes on where it was (past a member the inner walk removed), and a member
// registered meanwhile is reached by neither.
TEST_F(ListenerRegistryTest, NestedWalksKeepTheirOwnPositions) {
    Listener a("a", journal), b("b", journal), c("c", journal), d("d", journal), e("e", journal);
    for (zub::IListener* l : std::vector<zub::IListener*>{&a, &b, &c, &d}) {
        registry->Register(87, l);
    }
    bool nested = false;
    // Without the flag, the inner walk would call a again and recurse without end.
    a.action = [&] {
        if (!nested) {
            nested = true;
            registry->CallListeners<IEventListener>(kOnEvent);
        }
    };
    b.action = [&] { registry->Unregister(87, &b); };
    d.action = [&] { registry->Register(87, &e); };

    registry->CallListeners<IEventListener>(kOnEvent);
    // The outer walk calls a, whose inner walk gives a, b, c, d; b is gone by then, so the outer
    // walk resumes with c, d.
    EXPECT_EQ(std::vector<std::string>({"a", "a", "b", "c", "d", "c", "d"}), journal);
    journal.clear();
    registry->CallListeners<IEventListener>(kOnEvent);
    // By now d has registered e in both earlier walks, yet e is called once.
    EXPECT_EQ(std::vector<std::string>({"a", "c", "d", "e"}), journal);
}

TEST_F(ListenerRegistryTest, RegistrationIsPerGroupAndOnce) {
    Listener a("a", journal);
    zub::GenericListenerRegistrar<zub::IListener, 0, 96> registrar("InternalRegistrar", root, registry);
    registrar.Register(87, &a);
    // A repeat in the same group adds nothing, while group 5 takes the same object separately.
    registrar.Register(87, &a);
    registrar.Register(5, &a);
    EXPECT_EQ(1u, registry->GetListenerGroup(87)->Size());
    EXPECT_EQ(1u, registry->GetListenerGroup(5)->Size());
    EXPECT_TRUE(
        root->Contains(zub::String::Format("Registering listener: type=87, obj=%p", static_cast<void*>(&a))));

    registrar.Unregister(5, &a);
    // Nothing was registered under 6; removing from such a group must be harmless.
    registrar.Unregister(6, &a);
    EXPECT_TRUE(registry->GetListenerGroup(5)->Empty());
    EXPECT_TRUE(root->Contains(
        zub::String::Format("Unregistering listener: type=5, obj=%p", static_cast<void*>(&a))));
}

TEST_F(ListenerRegistryTest, DestructionReportsLeftoverListeners) {
    Listener a("a", journal), b("b", journal);
    registry->Register(87, &a);
    registry->Register(87, &b);
    registry->Register(3, &a);
    registry->Unregister(3, &a);
    // Drops the fixture's reference so that the destructor reports now; root stays alive to be
    // read. Group 3 was emptied, so it adds no text.
    registry.reset();
    EXPECT_EQ(std::vector<std::string>({"There are still 2 registered listeners of type 87"}),
              root->GetTexts(zub::LogLevel::DEBUG));
}

TEST_F(ListenerRegistryTest, CallerReachesHeldListenersThenTheRegistry) {
    zub::ListenerCaller<IEventListener> caller(registry);
    auto x = std::make_shared<Listener>("x", journal);
    auto y = std::make_shared<Listener>("y", journal);
    Listener registered("registered", journal);
    registry->Register(87, &registered);

    caller.AddListener(nullptr);
    caller.AddListener(x);
    caller.AddListener(y);
    caller.AddListener(x);
    // Captures x by reference; a captured copy would make the listener own itself and never be
    // freed.
    x->action = [&] { caller.RemoveListener(x); };
    caller.CallListenersImpl(kOnEvent);
    // Held listeners are called in address order, which the allocator decides, so the expected
    // order is worked out at run time. The null and the second x add no calls.
    const std::vector<std::string> byAddress =
        x.get() < y.get() ? std::vector<std::string>{"x", "y"} : std::vector<std::string>{"y", "x"};
    EXPECT_EQ(std::vector<std::string>({byAddress[0], byAddress[1], "registered"}), journal);

    journal.clear();
    caller.CallListenersImpl(kOnEvent);
    EXPECT_EQ(std::vector<std::string>({"y", "registered"}), journal);
}

}  // namespace
