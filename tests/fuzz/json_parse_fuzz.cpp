// json_parse on any bytes: it stays inside its buffer (the sanitizers check
// every byte) and returns a well-formed tree or one of its error texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/json/block_allocator.h"
#include "common/json/json.h"

namespace {

const char* const kErrors[] = {
    "Unexpected character",
    "Second root. Only one root allowed",
    "Mismatch closing brace/bracket",
    "Bad unicode codepoint",
    "Unrecognized escape sequence",
    "Control characters not allowed in strings",
    "Unknown identifier",
    "Bad integer number",
    "Bad float number",
    "Not all objects/arrays have been properly closed",
    "Out of memory",
};

void Check(bool holds) {
    if (!holds)
        std::abort();
}

bool InBuffer(const char* p, const char* begin, const char* end) {
    return p >= begin && p < end && std::memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr;
}

void CheckTree(const json_value* root, const char* begin, const char* end) {
    Check(root->type == JSON_OBJECT || root->type == JSON_ARRAY);
    Check(root->parent == nullptr && root->name == nullptr);
    std::vector<const json_value*> pending{root};
    while (!pending.empty()) {
        const json_value* node = pending.back();
        pending.pop_back();
        Check(node->type >= JSON_NULL && node->type <= JSON_BOOL);
        if (node->name)
            Check(InBuffer(node->name, begin, end));
        if (node->type == JSON_STRING)
            Check(InBuffer(node->string_value, begin, end));
        if (node->type == JSON_BOOL)
            Check(node->int_value == 0 || node->int_value == 1);
        if (node->type != JSON_OBJECT && node->type != JSON_ARRAY)
            Check(node->first_child == nullptr);
        const json_value* last = nullptr;
        for (const json_value* child = node->first_child; child; child = child->next_sibling) {
            Check(child->parent == node);
            // Only object members carry names.
            if (node->type != JSON_OBJECT)
                Check(child->name == nullptr);
            pending.push_back(child);
            last = child;
        }
        Check(node->last_child == last);
    }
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
        CheckTree(root, begin, end);
        return 0;
    }
    if (!errorDesc)
        return 0;  // nothing but white space before the first NUL
    bool known = false;
    for (const char* text : kErrors)
        known = known || std::strcmp(text, errorDesc) == 0;
    Check(known);
    Check(errorPos >= begin && errorPos < end);
    Check(errorLine >= 1);
    return 0;
}
