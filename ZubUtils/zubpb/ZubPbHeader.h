#pragma once

#include <cstdint>
#include <string>

namespace zub {

// The in-memory header of one message on a ZubPb link: which message it is
// (sort and type) and the sender's message id (0 = none). A value class;
// copies are independent.
class ZubPbHeader {
public:
    static const char* const ERROR_MESSAGE_HEADER_FIELD_NOT_PRESENT;  // "Header field not present"

    ZubPbHeader() = default;
    virtual ~ZubPbHeader() = default;
    ZubPbHeader(const ZubPbHeader&) = default;
    ZubPbHeader& operator=(const ZubPbHeader&) = default;

    uint32_t GetSort() const { return m_sort; }
    void SetSort(uint32_t sort) { m_sort = sort; }
    uint32_t GetType() const { return m_type; }
    void SetType(uint32_t type) { m_type = type; }

    virtual uint32_t GetMessageID() const;
    virtual void SetMessageID(uint32_t id);
    // "(sort=%u, type=%u, id=%u)".
    virtual std::string ToString() const;

private:
    uint32_t m_sort = 0;
    uint32_t m_type = 0;
    uint32_t m_messageID = 0;
};

}  // namespace zub
