/*
 * Keeps the response status as a plain number: the casts to and from the wire enum check nothing,
 * and the class tests compare ranges, so a 302 survives and is neither success, client error nor
 * server error.
 */
#include "ZubUtils/zubpb/ZubPbResponseHeader.h"

#include "MorviaProtocols/proto/zub_pb.pb.h"
#include "ZubUtils/error/Error.h"
#include "ZubUtils/string/String.h"

namespace zub {

protocols::pb::Header_Code ZubPbResponseHeader::GetCodeAsPb() const {
    // The wire enum has int as its fixed underlying type, so it can hold a number it does not
    // name.
    return static_cast<protocols::pb::Header_Code>(static_cast<int32_t>(m_code));
}

void ZubPbResponseHeader::SetCodeFromPb(protocols::pb::Header_Code code) {
    m_code = static_cast<ZubPbResponseCode>(static_cast<int32_t>(code));
}

bool ZubPbResponseHeader::IsSuccess() const {
    const int32_t code = static_cast<int32_t>(m_code);
    return code >= 200 && code <= 299;
}

bool ZubPbResponseHeader::IsClientError() const {
    const int32_t code = static_cast<int32_t>(m_code);
    return code >= 400 && code <= 499;
}

bool ZubPbResponseHeader::IsServerError() const {
    // There is no upper bound, so 600 counts as well.
    return static_cast<int32_t>(m_code) >= 500;
}

uint32_t ZubPbResponseHeader::GetRetryAfter() const {
    // The flag decides, not the value: a retry-after of 0 seconds counts as present.
    if (!m_hasRetryAfter) {
        throw InvalidStateError("%s", ERROR_MESSAGE_HEADER_FIELD_NOT_PRESENT);
    }
    return m_retryAfterSeconds;
}

void ZubPbResponseHeader::SetRetryAfter(uint32_t seconds) {
    m_retryAfterSeconds = seconds;
    m_hasRetryAfter = true;
}

void ZubPbResponseHeader::ClearRetryAfter() {
    m_retryAfterSeconds = 0;
    m_hasRetryAfter = false;
}

std::string ZubPbResponseHeader::ToString() const {
    const std::string tail = m_hasRetryAfter ? String::Format(", retryAfter=%u", m_retryAfterSeconds) : "";
    // The code prints as unsigned, so -1 shows as 4294967295.
    return String::Format("(sort=%u, type=%u, requestId=%u, code=%u%s)", GetSort(), GetType(),
                          m_referenceMessageID, static_cast<uint32_t>(m_code), tail.c_str());
}

}  // namespace zub
