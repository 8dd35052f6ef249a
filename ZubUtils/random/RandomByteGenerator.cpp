/*
 * Fills a buffer the size of T from OpenSSL and copies it into a T. The template body lives here,
 * so other sources link against the explicit instantiations at the end.
 */
#include "ZubUtils/random/RandomByteGenerator.h"

#include <cstring>
#include <type_traits>

#include <openssl/err.h>
#include <openssl/rand.h>

#include "ZubUtils/error/Error.h"

namespace zub {

template <class T>
T RandomByteGenerator<T>::operator()() const {
    static_assert(std::is_integral<T>::value, "integer types only");
    unsigned char bytes[sizeof(T)];
    // RAND_bytes returns 1 only on success, so both 0 and -1 lead to the throw.
    if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) {
        char text[1024];
        ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
        throw RuntimeError("%s", text);
    }
    T value;
    // Copying the bytes avoids the alignment and aliasing trouble of a pointer cast.
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

template class RandomByteGenerator<char>;
template class RandomByteGenerator<signed char>;
template class RandomByteGenerator<unsigned char>;
template class RandomByteGenerator<short>;
template class RandomByteGenerator<unsigned short>;
template class RandomByteGenerator<int>;
template class RandomByteGenerator<unsigned int>;
template class RandomByteGenerator<long>;
template class RandomByteGenerator<unsigned long>;
template class RandomByteGenerator<long long>;
template class RandomByteGenerator<unsigned long long>;

}  // namespace zub
