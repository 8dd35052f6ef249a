/*
 * Holds waiting log entries in two runs, below Warning and from Warning up, and builds the reports
 * that tell of lost ones. Both runs draw numbers from one counter: Push stamps each item, and Pop
 * takes the run whose front has the lower number, which restores the queue order. Offer applies
 * the bound before it pushes; Append does not.
 */
#include "ZubUtils/logging/EntryQueue.h"

#include <cstddef>
#include <string>
#include <utility>

#include "ZubUtils/logging/LogEntry.h"
#include "ZubUtils/string/String.h"

namespace zub {

std::shared_ptr<const LogEntry> MakeReport(Time time, const char* className, std::string text,
                                           std::shared_ptr<ReportTally> tally) {
    auto report = std::make_shared<LogEntry>(LogLevel::WARNING, time, std::string(), className, std::move(text),
                                             false);
    // Set while the entry is still writable and unshared; callers get it as const.
    report->m_report = true;
    report->m_tally = std::move(tally);
    return report;
}

std::shared_ptr<const LogEntry> MakeDropNotice(Time time, const char* className, uint64_t count,
                                               std::shared_ptr<ReportTally> tally) {
    return MakeReport(time, className,
                      String::Format("%llu log entries dropped", static_cast<unsigned long long>(count)),
                      std::move(tally));
}

void EntryQueue::Run::Push(Sequenced item) {
    // Full, with at least as many popped slots as held items: the held ones
    // move to the front rather than the vector growing.
    if (m_head > 0 && m_items.size() == m_items.capacity() && m_head >= Size()) {
        // With capacity 4, four slots used and m_head 2, the two held items move down and the push
        // reuses the room.
        m_items.erase(m_items.begin(), m_items.begin() + static_cast<std::ptrdiff_t>(m_head));
        m_head = 0;
    }
    m_items.push_back(std::move(item));
}

EntryQueue::Sequenced EntryQueue::Run::PopFront() {
    Sequenced item = std::move(m_items[m_head++]);
    if (m_head == m_items.size()) {
        // The item has been moved out by now, so its slot may go.
        Clear();
    }
    return item;
}

void EntryQueue::Run::Swap(Run& other) {
    m_items.swap(other.m_items);
    std::swap(m_head, other.m_head);
}

void EntryQueue::Run::Clear() {
    m_items.clear();
    m_head = 0;
}

std::shared_ptr<const LogEntry> EntryQueue::Offer(Item item) {
    std::shared_ptr<const LogEntry> dropped;
    if (m_bound != 0 && Size() >= m_bound) {
        if (item.entry->GetLevel() < LogLevel::WARNING && m_low.Empty()) {
            // Nothing below Warning to make room: the new entry goes.
            return std::move(item.entry);
        }
        dropped = std::move((m_low.Empty() ? m_high : m_low).PopFront().item.entry);
    }
    Push(std::move(item));
    return dropped;
}

void EntryQueue::Push(Item item) {
    const bool high = item.entry->GetLevel() >= LogLevel::WARNING;
    (high ? m_high : m_low).Push({m_nextSequence++, std::move(item)});
}

EntryQueue::Item EntryQueue::Pop() {
    const bool low = m_high.Empty() || (!m_low.Empty() && m_low.Front().sequence < m_high.Front().sequence);
    return (low ? m_low : m_high).PopFront().item;
}

void EntryQueue::Append(EntryQueue& other) {
    while (!other.Empty()) {
        // Push stamps the item anew, so it sorts after all items held here, whatever its old
        // number was.
        Push(other.Pop());
    }
    other.Clear();
}

void EntryQueue::Swap(EntryQueue& other) {
    m_low.Swap(other.m_low);
    m_high.Swap(other.m_high);
    // The counter must go with its items, or later ones could get numbers below those already
    // queued.
    std::swap(m_nextSequence, other.m_nextSequence);
}

void EntryQueue::Clear() {
    m_low.Clear();
    m_high.Clear();
}

}  // namespace zub
