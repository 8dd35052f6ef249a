#pragma once

#include <string>

#include "ZubUtils/string/IStringProvider.h"
#include "ZubUtils/threading/Mutex.h"

namespace zub {

// A settable text. Get and Set may run on different threads; Get returns
// either the whole old or the whole new text.
class ZubStringProvider : public IStringProvider {
public:
    explicit ZubStringProvider(std::string text);
    ~ZubStringProvider() override = default;

    std::string Get() const override;
    void Set(const std::string& text);

private:
    mutable Mutex m_mutex;
    std::string m_text GUARDED_BY(m_mutex);
};

}  // namespace zub
