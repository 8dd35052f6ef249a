#pragma once

#include <cstdint>
#include <string>

#include "ZubUtils/zubpb/ZubPbHeader.h"
#include "ZubUtils/zubpb/ZubPbResponseCode.h"

namespace zub {
namespace protocols {
namespace pb {
enum Header_Code : int;
}  // namespace pb
}  // namespace protocols

// Header of a response: the id of the request it answers, the status, an
// optional description and an optional retry-after in seconds. A new header
// has code UNKNOWN_RESPONSE (0) until SetCode is called.
class ZubPbResponseHeader : public ZubPbHeader {
public:
    uint32_t GetReferenceMessageID() const { return m_referenceMessageID; }
    void SetReferenceMessageID(uint32_t id) { m_referenceMessageID = id; }

    ZubPbResponseCode GetCode() const { return m_code; }
    void SetCode(ZubPbResponseCode code) { m_code = code; }
    // The same number, typed as the wire enum (which may not name it).
    protocols::pb::Header_Code GetCodeAsPb() const;
    void SetCodeFromPb(protocols::pb::Header_Code code);

    bool HasDescription() const { return !m_description.empty(); }
    const std::string& GetDescription() const { return m_description; }
    void SetDescription(const std::string& description) { m_description = description; }

    // 200..299, 400..499, and 500 or more compared as signed (so a negative
    // number is no server error).
    bool IsSuccess() const;
    bool IsClientError() const;
    bool IsServerError() const;

    bool HasRetryAfter() const { return m_hasRetryAfter; }
    // Throws InvalidStateError ("Header field not present") when there is none.
    uint32_t GetRetryAfter() const;
    void SetRetryAfter(uint32_t seconds);
    void ClearRetryAfter();

    // "(sort=%u, type=%u, requestId=%u, code=%u%s)", the tail being
    // ", retryAfter=%u" when a retry-after is present.
    std::string ToString() const override;

private:
    uint32_t m_referenceMessageID = 0;
    ZubPbResponseCode m_code = ZubPbResponseCode::UNKNOWN_RESPONSE;
    std::string m_description;
    bool m_hasRetryAfter = false;
    uint32_t m_retryAfterSeconds = 0;
};

}  // namespace zub
