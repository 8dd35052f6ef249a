/*
 * Converts integers to text and compares text without regard to case, using the C library.
 */
#include "MorviaRudp/threading/RudpTextHelpers.h"

#include <strings.h>

#include <algorithm>

namespace MorviaRudp {

char* Itoa(int value, char* result, int base) {
    if (base < 2 || base > 16) {
        *result = '\0';
        return result;
    }
    static const char digits[] = "0123456789abcdef";
    char* out = result;
    int rest = value;
    do {
        // Digits come lowest first and are reversed at the end: -120 gives 0, 2, 1, '-'. Negating
        // each remainder, not the value, keeps INT_MIN from overflowing.
        const int remainder = rest % base;
        *out++ = digits[remainder < 0 ? -remainder : remainder];
        rest /= base;
    } while (rest != 0);
    if (value < 0 && base == 10) {
        *out++ = '-';
    }
    *out = '\0';
    std::reverse(result, out);
    return result;
}

int _stricmp(const char* a, const char* b) {
    return strcasecmp(a, b);
}

int _strnicmp(const char* a, const char* b, unsigned long n) {
    return strncasecmp(a, b, n);
}

}  // namespace MorviaRudp
