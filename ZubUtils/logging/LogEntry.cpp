/*
 * Builds log entries and their time text. One constructor makes the text at once; the
 * TimeTextLater one leaves it to the first GetTimeText, which calls MakeTimeText. There an atomic
 * state picks one reader to make the text while others wait, and a cache per thread spares the
 * calendar work within a second.
 */
#include "ZubUtils/logging/LogEntry.h"

#include <string_view>
#include <thread>
#include <utility>

#include "ZubUtils/error/Error.h"
#include "ZubUtils/time/TimeHelper.h"

namespace zub {
namespace {

// The text ToISO8601WithFractionString makes (empty when the time cannot be
// printed), with the calendar part made once per second per thread.
class TimeTextCache {
public:
    void Text(Time time, std::string& text) {
        constexpr uint64_t kMicros = TimeHelper::NUMBER_OF_MICROSECONDS_IN_ONE_SECOND;
        const uint64_t micros = time.GetMicroseconds();
        const uint64_t second = micros / kMicros;
        // m_filled is needed because second 0 equals the initial m_second.
        if (!m_filled || second != m_second) {
            m_filled = true;
            m_second = second;
            try {
                m_prefix = Time(second * kMicros).ToISO8601String();
                // The zone is cut off so that the fraction can go before it.
                m_prefix.resize(m_prefix.size() - kZone.size());
                m_printable = true;
            } catch (const IError&) {
                // Remembered too, so further entries of this second don't throw again.
                m_printable = false;
            }
        }
        // Must come before the return: a refilled entry still holds its old text.
        text.clear();
        if (!m_printable) {
            return;
        }
        text += m_prefix;
        uint64_t fraction = micros % kMicros;
        if (fraction != 0) {
            // No terminator, hence the explicit length below. Filled from the right, so a fraction
            // of 1500 gives ".001500".
            char digits[7] = {'.'};
            for (int i = 6; i > 0; --i) {
                digits[i] = static_cast<char>('0' + fraction % 10);
                fraction /= 10;
            }
            text.append(digits, sizeof digits);
        }
        text += kZone;
    }

private:
    static constexpr std::string_view kZone{"+00:00"};
    bool m_filled = false;
    bool m_printable = false;
    uint64_t m_second = 0;
    std::string m_prefix;  // up to the seconds
};

}  // namespace

LogEntry::LogEntry(LogLevel level, Time time, std::string rootName, std::string className,
                   std::string message, bool raw)
    : m_level(level),
      m_time(time),
      m_rootName(std::move(rootName)),
      m_className(std::move(className)),
      m_message(std::move(message)),
      m_raw(raw) {
    try {
        m_timeText = m_time.ToISO8601WithFractionString();
    } catch (const IError&) {
        // A time beyond the calendar: no text rather than a lost entry.
    }
}

LogEntry::LogEntry(LogLevel level, Time time, std::string rootName, std::string className,
                   std::string message, bool raw, TimeTextLater)
    : m_level(level),
      m_time(time),
      m_timeTextState(TIME_TEXT_LATER),
      m_rootName(std::move(rootName)),
      m_className(std::move(className)),
      m_message(std::move(message)),
      m_raw(raw) {}

void LogEntry::MakeTimeText() const {
    uint8_t expected = TIME_TEXT_LATER;
    // The strong form matters: a spurious failure would send the only reader into the wait below,
    // with nobody making the text.
    if (m_timeTextState.compare_exchange_strong(expected, TIME_TEXT_MAKING, std::memory_order_acquire)) {
        static thread_local TimeTextCache cache;
        cache.Text(m_time, m_timeText);
        // Release pairs with the acquire loads, so whoever sees MADE also sees the finished text.
        m_timeTextState.store(TIME_TEXT_MADE, std::memory_order_release);
        return;
    }
    // Another reader is making it: a few instructions away.
    while (m_timeTextState.load(std::memory_order_acquire) != TIME_TEXT_MADE) {
        std::this_thread::yield();
    }
}

}  // namespace zub
