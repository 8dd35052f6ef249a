#pragma once

#include <cstdint>

namespace zub {

// Status of a response; the numbers of the wire header's code enum. A
// response may carry a number outside the named ones (a peer's 302), which
// this type holds as it is.
enum class ZubPbResponseCode : int32_t {
    UNKNOWN_RESPONSE = 0,
    OK = 200,
    ACCEPTED = 202,
    BAD_REQUEST = 400,
    UNAUTHORIZED = 401,
    FORBIDDEN = 403,
    NOT_FOUND = 404,
    CONFLICT = 409,
    INTERNAL_ERROR = 500,
    NOT_IMPLEMENTED = 501,
    UNAVAILABLE = 503,
};

}  // namespace zub
