#pragma once

#include <string>
#include <vector>

class block_allocator;

enum json_type {
    JSON_NULL = 0,
    JSON_OBJECT = 1,
    JSON_ARRAY = 2,
    JSON_STRING = 3,
    JSON_INT = 4,
    JSON_FLOAT = 5,
    JSON_BOOL = 6,
};

// One node of a parsed document. Nodes live in the parse's arena; texts point
// into the parsed buffer, which must outlive the tree.
struct json_value {
    json_value* parent;  // null for the root
    json_value* next_sibling;
    json_value* first_child;  // objects: members, arrays: elements, in text order
    json_value* last_child;
    // Null for array elements and the root, and for object members that the
    // text gave no name ({"a":1, 2} is accepted): lookups by name must skip
    // nodes whose name is null.
    char* name;
    union {
        char* string_value;  // JSON_STRING: unescaped, NUL-terminated
        int int_value;       // JSON_INT; JSON_BOOL: 0 or 1
        float float_value;   // JSON_FLOAT
    };
    json_type type;
};

// Parses the NUL-terminated text in place: strings are unescaped inside the
// buffer and NUL-terminated there, nodes are taken from allocator. Reads
// nothing past the first NUL.
//
// Returns the root (an object or an array). On an error returns null and sets
// *error_pos (into source), *error_desc (a static text) and *error_line
// (1-based line of error_pos in the original text); nodes already taken stay
// in the allocator and the buffer is left partly rewritten. A text with no
// object or array at all (empty, white space only) returns null and leaves
// the three outputs untouched.
//
// The separators "," and ":" are skipped without checking where they stand.
json_value* json_parse(char* source, char** error_pos, const char** error_desc, int* error_line,
                       block_allocator* allocator);

// Parses a copy of text, made in buffer, which then holds the tree's strings
// and must outlive it; text itself is left as it is. Returns the root or null
// as json_parse does, without the error details.
json_value* json_parse_copy(const std::string& text, std::vector<char>& buffer, block_allocator* allocator);
