// json_parse on any bytes: it stays inside its buffer (the sanitizers check
// every byte) and returns a well-formed tree or one of its error texts.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "common/json/block_allocator.h"
#include "common/json/json.h"
#include "tests/common/json/json_tree_check.h"

namespace {

void Check(bool holds) {
    if (!holds)
        std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // A buffer of exactly size + 1 bytes, so any read past it is caught.
    std::vector<char> buffer(data, data + size);
    buffer.push_back('\0');
    const char* begin = buffer.data();
    const char* end = begin + buffer.size();

    block_allocator arena(1024);
    char* errorPos = nullptr;
    const char* errorDesc = nullptr;
    int errorLine = 0;
    const json_value* root = json_parse(buffer.data(), &errorPos, &errorDesc, &errorLine, &arena);
    if (root) {
        Check(errorDesc == nullptr);
        Check(jsoncheck::CheckTree(root, begin, end).empty());
        return 0;
    }
    if (!errorDesc)
        return 0;  // nothing but white space before the first NUL
    Check(jsoncheck::IsKnownError(errorDesc));
    Check(errorPos >= begin && errorPos < end);
    Check(errorLine >= 1);
    return 0;
}
