#pragma once

#include <string>
#include <utility>

namespace zub {

// One ZubPb message: a header (ZubPbHeader, ZubPbRequestHeader or
// ZubPbResponseHeader) and its content, the serialised protocol message
// (empty for none). Shared by std::shared_ptr; incoming messages are handed
// on as pointers to const.
template <class H>
class BasicZubPbMessage : public H {
public:
    const std::string& GetContent() const { return m_content; }
    std::string& GetContent() { return m_content; }
    void SetContent(std::string content) { m_content = std::move(content); }

private:
    std::string m_content;
};

}  // namespace zub
