// A small event-driven state machine: one handler per event, each handler
// given the current state and the data set to change.
#pragma once

#include <functional>
#include <map>
#include <utility>

template <typename State, typename Event, typename Dataset>
class SimpleFSM {
public:
    using Handler = std::function<void(State&, Dataset&)>;

    // State 0 and a value-initialised data set; no handlers.
    SimpleFSM() : m_state(static_cast<State>(0)), m_dataset() {}
    virtual ~SimpleFSM() = default;

    SimpleFSM(const SimpleFSM&) = delete;
    SimpleFSM& operator=(const SimpleFSM&) = delete;

    // Adds the handler of an event. An event that already has one keeps it.
    void registerEvent(Event event, Handler handler) { m_handlers.emplace(event, std::move(handler)); }

    // Runs the event's handler; an event without one changes nothing.
    void handleEvent(Event event) {
        auto found = m_handlers.find(event);
        if (found != m_handlers.end() && found->second)
            found->second(m_state, m_dataset);
    }

    State getState() const { return m_state; }
    const Dataset& getDataset() const { return m_dataset; }

private:
    std::map<Event, Handler> m_handlers;
    State m_state;
    Dataset m_dataset;
};
