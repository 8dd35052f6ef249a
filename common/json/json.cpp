#include "common/json/json.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <new>

#include "common/json/block_allocator.h"

namespace {

const char* const kUnexpectedCharacter = "Unexpected character";
const char* const kSecondRoot = "Second root. Only one root allowed";
const char* const kMismatch = "Mismatch closing brace/bracket";
const char* const kBadUnicode = "Bad unicode codepoint";
const char* const kBadEscape = "Unrecognized escape sequence";
const char* const kControlCharacter = "Control characters not allowed in strings";
const char* const kUnknownIdentifier = "Unknown identifier";
const char* const kBadInteger = "Bad integer number";
const char* const kBadFloat = "Bad float number";
const char* const kNotClosed = "Not all objects/arrays have been properly closed";
const char* const kOutOfMemory = "Out of memory";

// Beyond this decimal exponent every finite non-zero float overflows to
// infinity or underflows to zero (floats span about 1.4e-45 to 3.4e38).
const unsigned kMaxUsefulExponent = 90;

json_value* create_node(block_allocator* allocator, json_type type, char* name) {
    void* memory = allocator->malloc(sizeof(json_value));
    if (!memory) {
        return nullptr;
    }
    json_value* node = new (memory) json_value();
    node->name = name;
    node->type = type;
    return node;
}

void append_child(json_value* parent, json_value* child) {
    child->parent = parent;
    if (parent->last_child) {
        parent->last_child->next_sibling = child;
    } else {
        parent->first_child = child;
    }
    parent->last_child = child;
}

// End of a number or identifier token.
bool is_token_end(char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case ',':
        case ']':
        case '}':
        case '\0':
            return true;
        default:
            return false;
    }
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// Optional sign and decimal digits; wraps in 32 bits.
bool parse_integer(const char* p, const char* end, int* out) {
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    uint32_t value = 0;
    for (; p != end && is_digit(*p); ++p) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
    }
    if (p != end) {
        return false;
    }
    if (negative) {
        value = 0u - value;
    }
    *out = static_cast<int>(value);
    return true;
}

float scale_by_power_of_ten(float value, unsigned exponent, bool negative) {
    if (exponent == 0 || value == 0.0f || std::isinf(value)) {
        return value;
    }
    if (exponent > kMaxUsefulExponent) {
        return negative ? std::copysign(0.0f, value) : std::copysign(INFINITY, value);
    }
    double power = 1.0;
    for (unsigned i = 0; i < exponent; ++i) {
        power *= 10.0;
    }
    const double scaled = negative ? value / power : value * power;
    if (std::fabs(scaled) > FLT_MAX) {
        return std::copysign(INFINITY, value);
    }
    return static_cast<float>(scaled);
}

// Single precision: [sign] digits [. digits] [e|E [sign] digits].
bool parse_float(const char* p, const char* end, float* out) {
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    float value = 0.0f;
    for (; p != end && is_digit(*p); ++p) {
        value = value * 10.0f + static_cast<float>(*p - '0');
    }
    if (p != end && *p == '.') {
        ++p;
        float factor = 0.1f;
        for (; p != end && is_digit(*p); ++p) {
            value += static_cast<float>(*p - '0') * factor;
            factor *= 0.1f;
        }
    }
    if (negative) {
        value = -value;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negativeExponent = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negativeExponent = *p == '-';
            ++p;
        }
        unsigned exponent = 0;
        for (; p != end && is_digit(*p); ++p) {
            if (exponent <= kMaxUsefulExponent) {
                exponent = exponent * 10u + static_cast<unsigned>(*p - '0');
            }
        }
        value = scale_by_power_of_ten(value, exponent, negativeExponent);
    }
    if (p != end) {
        return false;
    }
    *out = value;
    return true;
}

// Appends the UTF-8 form of a code point below 0x10000 (surrogates as they are).
char* write_utf8(char* out, unsigned codePoint) {
    if (codePoint < 0x80) {
        *out++ = static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        *out++ = static_cast<char>(0xC0 | (codePoint >> 6));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        *out++ = static_cast<char>(0xE0 | (codePoint >> 12));
        *out++ = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        *out++ = static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

bool matches_word(const char* begin, const char* end, const char* word) {
    for (; begin != end; ++begin, ++word) {
        if (*word == '\0' || *begin != *word) {
            return false;
        }
    }
    return *word == '\0';
}

}  // namespace

json_value* json_parse(char* source, char** error_pos, const char** error_desc, int* error_line,
                       block_allocator* allocator) {
    json_value* root = nullptr;
    json_value* top = nullptr;
    char* name = nullptr;
    // Raw line feeds can only stand between tokens (inside strings they are
    // refused), so counting the skipped ones gives the line in the original
    // text, whatever escapes were decoded before.
    int line = 1;
    char* it = source;

    auto fail = [&](char* position, const char* description) -> json_value* {
        if (error_pos)
            *error_pos = position;
        if (error_desc)
            *error_desc = description;
        if (error_line)
            *error_line = line;
        return nullptr;
    };

    for (;;) {
        switch (static_cast<unsigned char>(*it)) {
            case '\0':
                if (top) {
                    return fail(it, kNotClosed);
                }
                return root;

            case '\n':
                ++line;
                ++it;
                break;
            case ' ':
            case '\t':
            case '\r':
                ++it;
                break;

            case '{':
            case '[': {
                if (!top && root) {
                    return fail(it + 1, kSecondRoot);
                }
                json_value* node = create_node(allocator, *it == '{' ? JSON_OBJECT : JSON_ARRAY, name);
                if (!node) {
                    return fail(it, kOutOfMemory);
                }
                name = nullptr;
                if (top) {
                    append_child(top, node);
                } else {
                    root = node;
                }
                top = node;
                ++it;
                break;
            }

            case '}':
            case ']':
                if (!top || top->type != (*it == '}' ? JSON_OBJECT : JSON_ARRAY)) {
                    return fail(it, kMismatch);
                }
                // A name that got no value belongs to the closed container only.
                name = nullptr;
                top = top->parent;
                ++it;
                break;

            case ',':
                if (!top) {
                    return fail(it, kUnexpectedCharacter);
                }
                ++it;
                break;

            case ':':
                if (!top || top->type != JSON_OBJECT) {
                    return fail(it, kUnexpectedCharacter);
                }
                ++it;
                break;

            case '"': {
                if (!top) {
                    return fail(it, kUnexpectedCharacter);
                }
                char* const first = ++it;
                char* out = it;
                for (;;) {
                    const unsigned char c = static_cast<unsigned char>(*it);
                    if (c == '"') {
                        break;
                    }
                    if (c < 32) {
                        return fail(first, kControlCharacter);
                    }
                    if (c != '\\') {
                        *out++ = *it++;
                        continue;
                    }
                    switch (it[1]) {
                        case '"':
                            *out++ = '"';
                            break;
                        case '/':
                            *out++ = '/';
                            break;
                        case '\\':
                            *out++ = '\\';
                            break;
                        case 'b':
                            *out++ = '\b';
                            break;
                        case 'f':
                            *out++ = '\f';
                            break;
                        case 'n':
                            *out++ = '\n';
                            break;
                        case 'r':
                            *out++ = '\r';
                            break;
                        case 't':
                            *out++ = '\t';
                            break;
                        case 'u': {
                            unsigned codePoint = 0;
                            // Stops at the first non-hex character, so never past the NUL.
                            for (int i = 2; i < 6; ++i) {
                                const int digit = hex_digit(it[i]);
                                if (digit < 0) {
                                    return fail(it, kBadUnicode);
                                }
                                codePoint = codePoint * 16 + static_cast<unsigned>(digit);
                            }
                            out = write_utf8(out, codePoint);
                            it += 4;
                            break;
                        }
                        default:
                            return fail(first, kBadEscape);
                    }
                    it += 2;
                }
                *out = '\0';
                ++it;

                if (top->type == JSON_OBJECT && !name) {
                    name = first;
                    break;
                }
                json_value* node = create_node(allocator, JSON_STRING, name);
                if (!node) {
                    return fail(first, kOutOfMemory);
                }
                name = nullptr;
                node->string_value = first;
                append_child(top, node);
                break;
            }

            case 't':
            case 'f':
            case 'n': {
                if (!top) {
                    return fail(it, kUnexpectedCharacter);
                }
                char* const first = it;
                char* end = it;
                while (!is_token_end(*end)) {
                    ++end;
                }
                json_value* node;
                if (matches_word(first, end, "true") || matches_word(first, end, "false")) {
                    node = create_node(allocator, JSON_BOOL, name);
                    if (node)
                        node->int_value = *first == 't' ? 1 : 0;
                } else if (matches_word(first, end, "null")) {
                    node = create_node(allocator, JSON_NULL, name);
                } else {
                    return fail(first, kUnknownIdentifier);
                }
                if (!node) {
                    return fail(first, kOutOfMemory);
                }
                name = nullptr;
                append_child(top, node);
                it = end;
                break;
            }

            case '-':
            case '0':
            case '1':
            case '2':
            case '3':
            case '4':
            case '5':
            case '6':
            case '7':
            case '8':
            case '9': {
                if (!top) {
                    return fail(it, kUnexpectedCharacter);
                }
                char* const first = it;
                char* end = it;
                bool isFloat = false;
                while (!is_token_end(*end)) {
                    isFloat = isFloat || *end == '.' || *end == 'e' || *end == 'E';
                    ++end;
                }
                json_value* node = create_node(allocator, isFloat ? JSON_FLOAT : JSON_INT, name);
                if (!node) {
                    return fail(first, kOutOfMemory);
                }
                if (isFloat ? !parse_float(first, end, &node->float_value)
                            : !parse_integer(first, end, &node->int_value)) {
                    return fail(first, isFloat ? kBadFloat : kBadInteger);
                }
                name = nullptr;
                append_child(top, node);
                it = end;
                break;
            }

            default:
                return fail(it, kUnexpectedCharacter);
        }
    }
}
