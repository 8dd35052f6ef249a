#include "common/json/json.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__)
#define ALWAYS_INLINE inline __attribute__((always_inline))
#else
#define ALWAYS_INLINE inline
#endif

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

// What a backslash and the byte after it decode to; 0 for no escape ("u"
// is decoded apart).
struct EscapeTable {
    char of[256];
    constexpr EscapeTable() : of() {
        of[static_cast<unsigned char>('"')] = '"';
        of[static_cast<unsigned char>('/')] = '/';
        of[static_cast<unsigned char>('\\')] = '\\';
        of[static_cast<unsigned char>('b')] = '\b';
        of[static_cast<unsigned char>('f')] = '\f';
        of[static_cast<unsigned char>('n')] = '\n';
        of[static_cast<unsigned char>('r')] = '\r';
        of[static_cast<unsigned char>('t')] = '\t';
    }
};

constexpr EscapeTable kEscapes;

// Hexadecimal digit values; -1 for any other byte (the NUL too).
struct HexTable {
    signed char of[256];
    constexpr HexTable() : of() {
        for (int c = 0; c < 256; ++c)
            of[c] = -1;
        for (int c = '0'; c <= '9'; ++c)
            of[c] = static_cast<signed char>(c - '0');
        for (int c = 'a'; c <= 'f'; ++c)
            of[c] = static_cast<signed char>(c - 'a' + 10);
        for (int c = 'A'; c <= 'F'; ++c)
            of[c] = static_cast<signed char>(c - 'A' + 10);
    }
};

constexpr HexTable kHex;

inline int hex_digit(char c) {
    return kHex.of[static_cast<unsigned char>(c)];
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

// The high bit of each byte of the word that is '"', '\\' or below 0x20.
// Bytes above the first such byte may be marked wrongly (by the borrow), the
// lowest mark is always exact.
uint64_t string_stops(uint64_t word) {
    constexpr uint64_t kOnes = 0x0101010101010101ull;
    constexpr uint64_t kHighs = 0x8080808080808080ull;
    const uint64_t quote = word ^ (kOnes * '"');
    const uint64_t backslash = word ^ (kOnes * '\\');
    const uint64_t found =
        ((quote - kOnes) & ~quote) | ((backslash - kOnes) & ~backslash) | ((word - kOnes * 0x20) & ~word);
    return found & kHighs;
}

// Offset in the word of its first stop byte. Requires: stops != 0.
inline size_t first_stop(uint64_t stops) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return static_cast<size_t>(__builtin_ctzll(stops)) / 8;
#else
    return static_cast<size_t>(__builtin_clzll(stops)) / 8;
#endif
}

#if defined(__SSE2__)
// One bit per byte of the 16, set for '"', '\\' and bytes below 0x20.
inline unsigned string_stops16(__m128i bytes) {
    const __m128i quote = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"'));
    const __m128i backslash = _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\\'));
    const __m128i control = _mm_cmpeq_epi8(_mm_max_epu8(bytes, _mm_set1_epi8(0x1F)), _mm_set1_epi8(0x1F));
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(quote, backslash), control)));
}
#endif

// The first '"', '\\' or byte below 0x20 from p on; limit is the text's NUL,
// and nothing past it is read.
ALWAYS_INLINE char* skip_plain(char* p, const char* limit) {
#if defined(__SSE2__)
    for (; limit - p >= 16; p += 16) {
        if (const unsigned stops = string_stops16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))))
            return p + __builtin_ctz(stops);
    }
#endif
    for (; limit - p >= 8; p += 8) {
        if (const uint64_t stops = string_stops(load_word(p)))
            return p + first_stop(stops);
    }
    while ((class_of(*p) & kStringStop) == 0)
        ++p;
    return p;
}

// Moves n (below 16) bytes from p down to out, reading only those bytes:
// every load comes before the stores, so the overlap is harmless.
ALWAYS_INLINE void move_short(const char* p, char* out, size_t n) {
    if (n >= 8) {
        const uint64_t head = load_word(p);
        const uint64_t tail = load_word(p + n - 8);
        store_word(out, head);
        store_word(out + n - 8, tail);
    } else if (n >= 4) {
        uint32_t head;
        uint32_t tail;
        std::memcpy(&head, p, 4);
        std::memcpy(&tail, p + n - 4, 4);
        std::memcpy(out, &head, 4);
        std::memcpy(out + n - 4, &tail, 4);
    } else if (n > 0) {
        const char first = p[0];
        const char middle = p[n / 2];
        const char last = p[n - 1];
        out[0] = first;
        out[n / 2] = middle;
        out[n - 1] = last;
    }
}

// Moves the plain run at p down to out (out trails p), advancing both. Only
// whole plain chunks are stored at once: a wider store could reach input not
// read yet.
ALWAYS_INLINE void move_plain(char*& p, char*& out, const char* limit) {
#if defined(__SSE2__)
    for (; limit - p >= 16; p += 16, out += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        if (const unsigned stops = string_stops16(bytes)) {
            const unsigned n = static_cast<unsigned>(__builtin_ctz(stops));
            move_short(p, out, n);
            p += n;
            out += n;
            return;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
    }
#endif
    for (; limit - p >= 8; p += 8, out += 8) {
        const uint64_t word = load_word(p);
        if (const uint64_t stops = string_stops(word)) {
            const size_t n = first_stop(stops);
            move_short(p, out, n);
            p += n;
            out += n;
            return;
        }
        store_word(out, word);
    }
    while ((class_of(*p) & kStringStop) == 0)
        *out++ = *p++;
}

// 10 to the power of 0 .. kMaxUsefulExponent, each by repeated multiplication.
struct PowersOfTen {
    double of[kMaxUsefulExponent + 1];
    constexpr PowersOfTen() : of() {
        double power = 1.0;
        for (unsigned i = 0; i <= kMaxUsefulExponent; ++i) {
            of[i] = power;
            power *= 10.0;
        }
    }
};

constexpr PowersOfTen kPowersOfTen;

float scale_by_power_of_ten(float value, unsigned exponent, bool negative) {
    if (exponent == 0 || value == 0.0f || std::isinf(value)) {
        return value;
    }
    if (exponent > kMaxUsefulExponent) {
        return negative ? std::copysign(0.0f, value) : std::copysign(INFINITY, value);
    }
    const double power = kPowersOfTen.of[exponent];
    const double scaled = negative ? value / power : value * power;
    if (std::fabs(scaled) > FLT_MAX) {
        return std::copysign(INFINITY, value);
    }
    return static_cast<float>(scaled);
}

// A floating-point token in single precision, [sign] digits [. digits]
// [e|E [sign] digits], from just after its integer digits: `value` is what
// those digits gave (value x 10 + digit, in float). Returns where it stopped;
// the token is good when that is its end.
const char* parse_float_rest(const char* p, float value, bool negative, float* out) {
    if (*p == '.') {
        ++p;
        float factor = 0.1f;
        for (; is_digit(*p); ++p) {
            value += static_cast<float>(*p - '0') * factor;
            factor *= 0.1f;
        }
    }
    if (negative) {
        value = -value;
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool negativeExponent = false;
        if (*p == '+' || *p == '-') {
            negativeExponent = *p == '-';
            ++p;
        }
        unsigned exponent = 0;
        for (; is_digit(*p); ++p) {
            if (exponent <= kMaxUsefulExponent) {
                exponent = exponent * 10u + static_cast<unsigned>(*p - '0');
            }
        }
        value = scale_by_power_of_ten(value, exponent, negativeExponent);
    }
    *out = value;
    return p;
}

// Appends the UTF-8 form of a code point below 0x10000 (surrogates as they are).
ALWAYS_INLINE char* write_utf8(char* out, unsigned codePoint) {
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

// Decodes the string whose opening quote is at it, in place (limit: the
// text's NUL), and leaves it after the closing quote. Returns null, or the
// error with its position in *errorAt.
ALWAYS_INLINE const char* read_string(char*& it, const char* limit, char** errorAt) {
    char* const first = ++it;
    // Up to the first escape nothing moves: skip the plain run.
    it = skip_plain(it, limit);
    char* out = it;
    for (;;) {
        const unsigned char c = static_cast<unsigned char>(*it);
        if (c == '"') {
            break;
        }
        if (c < 32) {
            *errorAt = first;
            return kControlCharacter;
        }
        if (c != '\\') {
            move_plain(it, out, limit);
            continue;
        }
        if (it[1] == 'u') {
            unsigned codePoint = 0;
            // Stops at the first non-hex character, so never past the NUL.
            for (int i = 2; i < 6; ++i) {
                const int digit = hex_digit(it[i]);
                if (digit < 0) {
                    *errorAt = it;
                    return kBadUnicode;
                }
                codePoint = codePoint * 16 + static_cast<unsigned>(digit);
            }
            out = write_utf8(out, codePoint);
            it += 6;
            continue;
        }
        const char decoded = kEscapes.of[static_cast<unsigned char>(it[1])];
        if (decoded == 0) {
            *errorAt = first;
            return kBadEscape;
        }
        *out++ = decoded;
        it += 2;
    }
    *out = '\0';
    ++it;
    return nullptr;
}

// One parse over the text in place: the state the value cases share. Each
// step returns false on an error, which fail() has recorded.
class parser {
public:
    parser(char* source, block_allocator* allocator)
        : nodes(allocator), limit(source + std::strlen(source)), it(source) {}

    json_value* run(char** error_pos, const char** error_desc, int* error_line);

private:
    node_source nodes;
    // The terminating NUL: string bodies are scanned in words up to it.
    const char* const limit;
    char* it;
    json_value* root = nullptr;
    json_value* top = nullptr;
    // top is an object (kept apart: it is asked about at every separator).
    bool inObject = false;
    char* name = nullptr;
    // Raw line feeds can only stand between tokens (inside strings they are
    // refused), so counting the skipped ones gives the line in the original
    // text, whatever escapes were decoded before.
    int line = 1;
    char* errorPosition = nullptr;
    const char* errorDescription = nullptr;

    ALWAYS_INLINE bool fail(char* position, const char* description) {
        errorPosition = position;
        errorDescription = description;
        return false;
    }

    ALWAYS_INLINE void skip_blanks() {
        // Mostly there are none: every blank is at most ' '.
        if (static_cast<unsigned char>(*it) > ' ')
            return;
        for (unsigned char c = class_of(*it); (c & (kSpace | kLineFeed)) != 0; c = class_of(*++it))
            line += (c & kLineFeed) != 0;
    }
    // After a value or a name inside a container: the blanks, one separator
    // and the blanks after it are taken at once (a separator is valid there,
    // so this only spares turns of the loop).
    ALWAYS_INLINE void take_separator() {
        skip_blanks();
        if (*it == ',' || (*it == ':' && inObject)) {
            ++it;
            skip_blanks();
        }
    }
    ALWAYS_INLINE void add(json_value* node) {
        name = nullptr;
        append_child(top, node);
    }

    // Up to the end of the text (true) or the first error.
    ALWAYS_INLINE bool parse();
    ALWAYS_INLINE bool open_container();
    ALWAYS_INLINE bool close_container();
    ALWAYS_INLINE bool strings();
    ALWAYS_INLINE bool member_name();
    ALWAYS_INLINE bool string_value();
    ALWAYS_INLINE bool literal(json_type type, int value, size_t length, bool known);
    ALWAYS_INLINE bool number();
};

json_value* parser::run(char** error_pos, const char** error_desc, int* error_line) {
    if (parse()) {
        return root;
    }
    if (error_pos)
        *error_pos = errorPosition;
    if (error_desc)
        *error_desc = errorDescription;
    if (error_line)
        *error_line = line;
    return nullptr;
}

bool parser::parse() {
    for (;;) {
        // Blanks between tokens, counting the line feeds.
        skip_blanks();
        switch (static_cast<unsigned char>(*it)) {
            case '\0':
                return top ? fail(it, kNotClosed) : true;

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
            case '[':
                if (!open_container())
                    return false;
                break;

            case '}':
            case ']':
                if (!close_container())
                    return false;
                break;

            case ',':
                if (!top)
                    return fail(it, kUnexpectedCharacter);
                ++it;
                break;

            case ':':
                if (!inObject)
                    return fail(it, kUnexpectedCharacter);
                ++it;
                break;

            case '"':
                if (!top)
                    return fail(it, kUnexpectedCharacter);
                // Read below, with the strings that follow it.
                break;

            // true, false and null; the first byte has chosen the word. Read
            // byte by byte, so nothing past a NUL is read.
            case 't':
                if (!literal(JSON_BOOL, 1, 4, it[1] == 'r' && it[2] == 'u' && it[3] == 'e'))
                    return false;
                break;
            case 'f':
                if (!literal(JSON_BOOL, 0, 5, it[1] == 'a' && it[2] == 'l' && it[3] == 's' && it[4] == 'e'))
                    return false;
                break;
            case 'n':
                if (!literal(JSON_NULL, 0, 4, it[1] == 'u' && it[2] == 'l' && it[3] == 'l'))
                    return false;
                break;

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
            case '9':
                if (!number())
                    return false;
                break;

            default:
                return fail(it, kUnexpectedCharacter);
        }
        // A quote in a container starts a member's name or a string value;
        // after a value it is read at once, without a turn of the loop.
        if (*it == '"' && top && !strings())
            return false;
    }
}

bool parser::open_container() {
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
    inObject = node->type == JSON_OBJECT;
    ++it;
    skip_blanks();
    return true;
}

bool parser::close_container() {
    if (!top || top->type != (*it == '}' ? JSON_OBJECT : JSON_ARRAY)) {
        return fail(it, kMismatch);
    }
    // A name that got no value belongs to the closed container only.
    name = nullptr;
    top = top->parent;
    inObject = top && top->type == JSON_OBJECT;
    ++it;
    if (top) {
        take_separator();
    }
    return true;
}

bool parser::strings() {
    // At a quote in a container. A member's name and its string value, and
    // every name and string that follows at once, are read here; any other
    // value is left to the loop.
    for (;;) {
        if (inObject && !name) {
            if (!member_name()) {
                return false;
            }
            if (*it != '"') {
                return true;
            }
        }
        if (!string_value()) {
            return false;
        }
        if (*it != '"') {
            return true;
        }
    }
}

bool parser::member_name() {
    // In an object with no name pending, at the opening quote.
    char* const first = it + 1;
    char* errorAt = nullptr;
    if (const char* error = read_string(it, limit, &errorAt)) {
        return fail(errorAt, error);
    }
    name = first;
    take_separator();
    return true;
}

bool parser::string_value() {
    // A string value in a container, at the opening quote.
    char* const first = it + 1;
    char* errorAt = nullptr;
    if (const char* error = read_string(it, limit, &errorAt)) {
        return fail(errorAt, error);
    }
    json_value* node = nodes.create(JSON_STRING, name);
    if (!node) {
        return fail(first, kOutOfMemory);
    }
    node->string_value = first;
    add(node);
    take_separator();
    return true;
}

bool parser::literal(json_type type, int value, size_t length, bool known) {
    if (!top) {
        return fail(it, kUnexpectedCharacter);
    }
    if (!known || !is_token_end(it[length])) {
        return fail(it, kUnknownIdentifier);
    }
    json_value* node = nodes.create(type, name);
    if (!node) {
        return fail(it, kOutOfMemory);
    }
    node->int_value = value;
    add(node);
    it += length;
    take_separator();
    return true;
}

bool parser::number() {
    if (!top) {
        return fail(it, kUnexpectedCharacter);
    }
    char* const first = it;
    // One pass: the integer digits, then (for a float) the rest.
    char* p = it;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    const char* const digits = p;
    uint32_t value = 0;
    while (is_digit(*p)) {
        value = value * 10u + static_cast<uint32_t>(*p - '0');
        ++p;
    }
    if (is_token_end(*p)) {
        json_value* node = nodes.create(JSON_INT, name);
        if (!node) {
            return fail(first, kOutOfMemory);
        }
        node->int_value = static_cast<int>(negative ? 0u - value : value);
        add(node);
        it = p;
        take_separator();
        return true;
    }
    // Any ".", "e" or "E" in the token makes it a float.
    bool isFloat = *p == '.' || *p == 'e' || *p == 'E';
    char* end = p;
    if (!isFloat) {
        for (; !is_token_end(*end); ++end)
            isFloat = isFloat || *end == '.' || *end == 'e' || *end == 'E';
    }
    json_value* node = nodes.create(isFloat ? JSON_FLOAT : JSON_INT, name);
    if (!node) {
        return fail(first, kOutOfMemory);
    }
    if (!isFloat) {
        return fail(first, kBadInteger);
    }
    if (end != p) {
        // Something other than a digit, "." or an exponent follows the
        // integer digits.
        return fail(first, kBadFloat);
    }
    // Up to 7 digits the float steps are exact: the integer is it.
    float integerPart = static_cast<float>(value);
    if (p - digits > 7) {
        integerPart = 0.0f;
        for (const char* d = digits; d != p; ++d)
            integerPart = integerPart * 10.0f + static_cast<float>(*d - '0');
    }
    end = const_cast<char*>(parse_float_rest(p, integerPart, negative, &node->float_value));
    if (!is_token_end(*end)) {
        return fail(first, kBadFloat);
    }
    add(node);
    it = end;
    take_separator();
    return true;
}

}  // namespace

json_value* json_parse(char* source, char** error_pos, const char** error_desc, int* error_line,
                       block_allocator* allocator) {
    return parser(source, allocator).run(error_pos, error_desc, error_line);
}

json_value* json_parse_copy(const std::string& text, std::vector<char>& buffer, block_allocator* allocator) {
    buffer.assign(text.begin(), text.end());
    buffer.push_back('\0');
    char* errorPos = nullptr;
    const char* errorDesc = nullptr;
    int errorLine = 0;
    return json_parse(buffer.data(), &errorPos, &errorDesc, &errorLine, allocator);
}
