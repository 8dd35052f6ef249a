// Internal: the count of CefParseURL calls, read by the test driver.
#pragma once

#include <atomic>
#include <cstddef>

namespace cefstub {
namespace internal {

std::atomic<size_t>& UrlParseCalls();

}  // namespace internal
}  // namespace cefstub
