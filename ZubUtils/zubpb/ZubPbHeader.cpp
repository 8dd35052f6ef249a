/*
 * Implements the header's virtual members; ToString reads the id through GetMessageID, so a
 * subclass that overrides the getter also changes the printed id.
 */
#include "ZubUtils/zubpb/ZubPbHeader.h"

#include "ZubUtils/string/String.h"

namespace zub {

const char* const ZubPbHeader::ERROR_MESSAGE_HEADER_FIELD_NOT_PRESENT = "Header field not present";

uint32_t ZubPbHeader::GetMessageID() const {
    return m_messageID;
}

void ZubPbHeader::SetMessageID(uint32_t id) {
    m_messageID = id;
}

std::string ZubPbHeader::ToString() const {
    return String::Format("(sort=%u, type=%u, id=%u)", GetSort(), GetType(), GetMessageID());
}

}  // namespace zub
