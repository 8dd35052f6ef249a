#pragma once

namespace zub {

// One value of the integer type T made of fresh bytes from OpenSSL's
// cryptographic generator. Throws RuntimeError with OpenSSL's text when the
// generator fails. Instantiated for the standard integer types.
template <class T>
class RandomByteGenerator {
public:
    T operator()() const;
};

extern template class RandomByteGenerator<char>;
extern template class RandomByteGenerator<signed char>;
extern template class RandomByteGenerator<unsigned char>;
extern template class RandomByteGenerator<short>;
extern template class RandomByteGenerator<unsigned short>;
extern template class RandomByteGenerator<int>;
extern template class RandomByteGenerator<unsigned int>;
extern template class RandomByteGenerator<long>;
extern template class RandomByteGenerator<unsigned long>;
extern template class RandomByteGenerator<long long>;
extern template class RandomByteGenerator<unsigned long long>;

}  // namespace zub
