#include "common/json/json.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Nodes are taken from the arena in runs that fill one of the overlay's
// 1024-byte blocks (32 bytes of it are the block's header), so a document
// costs one arena call per run and the heap sees the same blocks as before.
class node_source {
public:
    explicit node_source(block_allocator* allocator) : allocator_(allocator) {}

    json_value* create(json_type type, char* name) {
        if (next_ == end_ && !refill()) {
            return nullptr;
        }
        json_value* node = new (next_++) json_value();
        node->name = name;
        node->type = type;
        return node;
    }

private:
    static constexpr size_t kRun = (1024 - 32) / sizeof(json_value);

    bool refill() {
        void* memory = allocator_->malloc(kRun * sizeof(json_value));
        size_t got = kRun;
        if (!memory) {
            memory = allocator_->malloc(sizeof(json_value));
            got = 1;
        }
        if (!memory) {
            return false;
        }
        next_ = static_cast<json_value*>(memory);
        end_ = next_ + got;
        return true;
    }

    block_allocator* allocator_;
    json_value* next_ = nullptr;
    json_value* end_ = nullptr;
};

void append_child(json_value* parent, json_value* child) {
    child->parent = parent;
    if (parent->last_child) {
        parent->last_child->next_sibling = child;
    } else {
        parent->first_child = child;
    }
    parent->last_child = child;
}

// End of a number or identifier token: blank, ',', ']', '}' or the NUL.
bool is_token_end(char c);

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

// Byte classes, one table lookup each.
enum : unsigned char {
    kPlain = 0,
    kSpace = 1,  // ' ', '\t', '\r' ('\n' is kLineFeed)
    kLineFeed = 2,
    kStringStop = 4,  // ends a plain run of a string body: '"', '\\', below 0x20
    kTokenEnd = 8,    // ends a number or an identifier
};

struct ByteClasses {
    unsigned char of[256];
    constexpr ByteClasses() : of() {
        for (int c = 0; c < 0x20; ++c)
            of[c] = kStringStop;
        of[static_cast<unsigned char>('"')] = kStringStop;
        of[static_cast<unsigned char>('\\')] = kStringStop;
        of[static_cast<unsigned char>(' ')] = kSpace | kTokenEnd;
        of[static_cast<unsigned char>('\t')] |= kSpace | kTokenEnd;
        of[static_cast<unsigned char>('\r')] |= kSpace | kTokenEnd;
        of[static_cast<unsigned char>('\n')] |= kLineFeed | kTokenEnd;
        of[0] |= kTokenEnd;
        of[static_cast<unsigned char>(',')] = kTokenEnd;
        of[static_cast<unsigned char>(']')] = kTokenEnd;
        of[static_cast<unsigned char>('}')] = kTokenEnd;
    }
};

constexpr ByteClasses kClasses;

inline unsigned char class_of(char c) {
    return kClasses.of[static_cast<unsigned char>(c)];
}

bool is_token_end(char c) {
    return (class_of(c) & kTokenEnd) != 0;
}

// Eight bytes at a time through the plain part of string bodies. Only whole
// words before the terminating NUL are read.
uint64_t load_word(const char* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof(word));
    return word;
}

void store_word(char* p, uint64_t word) {
    std::memcpy(p, &word, sizeof(word));
}

// True when a byte of the word is '"', '\\' or below 0x20.
bool has_string_stop(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    const uint64_t found =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
    return (found & kHighs) != 0;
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
    node_source nodes(allocator);
    // The terminating NUL: string bodies are scanned in words up to it.
    const char* const limit = source + std::strlen(source);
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

    // After a value or a name inside a container: the blanks and one
    // separator that follow are taken at once (a separator is valid there,
    // so this only spares a turn of the loop).
    auto take_separator = [&]() {
        for (unsigned char c = class_of(*it); (c & (kSpace | kLineFeed)) != 0; c = class_of(*++it))
            line += (c & kLineFeed) != 0;
        if (*it == ',' || (*it == ':' && top->type == JSON_OBJECT)) {
            ++it;
        }
    };

    for (;;) {
        // Blanks between tokens, counting the line feeds.
        for (unsigned char c = class_of(*it); (c & (kSpace | kLineFeed)) != 0; c = class_of(*++it))
            line += (c & kLineFeed) != 0;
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
                json_value* node = nodes.create(*it == '{' ? JSON_OBJECT : JSON_ARRAY, name);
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
                // Up to the first escape nothing moves: skip the plain run.
                while (limit - it >= 8 && !has_string_stop(load_word(it)))
                    it += 8;
                while ((class_of(*it) & kStringStop) == 0)
                    ++it;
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
                        // A plain run after an escape moves down.
                        uint64_t word;
                        while (limit - it >= 8 && !has_string_stop(word = load_word(it))) {
                            store_word(out, word);
                            out += 8;
                            it += 8;
                        }
                        while ((class_of(*it) & kStringStop) == 0)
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
                    take_separator();
                    break;
                }
                json_value* node = nodes.create(JSON_STRING, name);
                if (!node) {
                    return fail(first, kOutOfMemory);
                }
                name = nullptr;
                node->string_value = first;
                append_child(top, node);
                take_separator();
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
                    node = nodes.create(JSON_BOOL, name);
                    if (node)
                        node->int_value = *first == 't' ? 1 : 0;
                } else if (matches_word(first, end, "null")) {
                    node = nodes.create(JSON_NULL, name);
                } else {
                    return fail(first, kUnknownIdentifier);
                }
                if (!node) {
                    return fail(first, kOutOfMemory);
                }
                name = nullptr;
                append_child(top, node);
                it = end;
                take_separator();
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
                // One pass for the common integer; anything else is looked
                // at again as a whole token.
                char* p = it;
                bool negative = false;
                if (*p == '-') {
                    negative = true;
                    ++p;
                }
                uint32_t value = 0;
                while (is_digit(*p)) {
                    value = value * 10u + static_cast<uint32_t>(*p - '0');
                    ++p;
                }
                bool isFloat = false;
                bool badInteger = false;
                char* end = p;
                if (!is_token_end(*p)) {
                    while (!is_token_end(*end)) {
                        isFloat = isFloat || *end == '.' || *end == 'e' || *end == 'E';
                        ++end;
                    }
                    badInteger = !isFloat;
                }
                json_value* node = nodes.create(isFloat ? JSON_FLOAT : JSON_INT, name);
                if (!node) {
                    return fail(first, kOutOfMemory);
                }
                if (badInteger) {
                    return fail(first, kBadInteger);
                }
                if (isFloat) {
                    if (!parse_float(first, end, &node->float_value)) {
                        return fail(first, kBadFloat);
                    }
                } else {
                    node->int_value = static_cast<int>(negative ? 0u - value : value);
                }
                name = nullptr;
                append_child(top, node);
                it = end;
                take_separator();
                break;
            }

            default:
                return fail(it, kUnexpectedCharacter);
        }
    }
}

json_value* json_parse_copy(const std::string& text, std::vector<char>& buffer, block_allocator* allocator) {
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    char* errorPos = nullptr;
    const char* errorDesc = nullptr;
    int errorLine = 0;
    return json_parse(buffer.data(), &errorPos, &errorDesc, &errorLine, allocator);
}
