// Checks of a json_parse outcome shared by the randomised test and the fuzz
// target.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "common/json/json.h"

namespace jsoncheck {

// One of json_parse's error texts.
inline bool IsKnownError(const char* text) {
    // The texts are compared in full, so a message changed in the parser must be changed here as
    // well. The argument must not be null.
    static const char* const known[] = {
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
    for (const char* k : known)
        if (std::strcmp(k, text) == 0)
            return true;
    return false;
}

// A NUL-terminated text inside [begin, end).
inline bool InBuffer(const char* p, const char* begin, const char* end) {
    // The range is tested first, which keeps end - p positive for the search. The search stops at
    // end, so a text without a terminator is refused without reading past the buffer.
    return p >= begin && p < end && std::memchr(p, '\0', static_cast<size_t>(end - p)) != nullptr;
}

// Empty when the tree is well formed and every text lies in [begin, end);
// else what is wrong.
inline std::string CheckTree(const json_value* root, const char* begin, const char* end) {
    // The root is read straight away, so callers must rule out a null tree first.
    if (root->type != JSON_OBJECT && root->type != JSON_ARRAY)
        return "the root is no container";
    if (root->parent != nullptr || root->name != nullptr)
        return "the root has a parent or a name";
    // An explicit list of nodes replaces recursion, so a deeply nested document cannot exhaust the
    // call stack.
    std::vector<const json_value*> pending{root};
    while (!pending.empty()) {
        const json_value* node = pending.back();
        pending.pop_back();
        // This relies on JSON_NULL being the lowest and JSON_BOOL the highest of the type values.
        if (node->type < JSON_NULL || node->type > JSON_BOOL)
            return "a node of no type";
        if (node->name && !InBuffer(node->name, begin, end))
            return "a name outside the buffer";
        if (node->type == JSON_STRING && !InBuffer(node->string_value, begin, end))
            return "a string outside the buffer";
        if (node->type == JSON_BOOL && node->int_value != 0 && node->int_value != 1)
            return "a bool that is neither 0 nor 1";
        if (node->type != JSON_OBJECT && node->type != JSON_ARRAY && node->first_child != nullptr)
            return "a value with children";
        // Stays null when there are no children, so an empty container or a plain value must have
        // a null last_child too.
        const json_value* last = nullptr;
        for (const json_value* child = node->first_child; child; child = child->next_sibling) {
            if (child->parent != node)
                return "a child with another parent";
            // Only object members carry names.
            if (node->type != JSON_OBJECT && child->name != nullptr)
                return std::string("an array element named \"") + child->name + "\"";
            // Only the links are checked here; the child's own type, texts and children are
            // checked when it is taken from the list.
            pending.push_back(child);
            last = child;
        }
        if (node->last_child != last)
            return "a wrong last child";
    }
    return std::string();
}

}  // namespace jsoncheck
