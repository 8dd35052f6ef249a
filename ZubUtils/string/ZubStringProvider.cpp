/*
 * Guards one string with a mutex; Get copies it before the lock is released, so callers hold no
 * reference into guarded state.
 */
#include "ZubUtils/string/ZubStringProvider.h"

#include <utility>

namespace zub {

ZubStringProvider::ZubStringProvider(std::string text) : m_text(std::move(text)) {}

std::string ZubStringProvider::Get() const {
    MutexLock lock(m_mutex);
    return m_text;
}

void ZubStringProvider::Set(const std::string& text) {
    MutexLock lock(m_mutex);
    m_text = text;
}

}  // namespace zub
