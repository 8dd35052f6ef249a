/*
 * Converts between raw bytes and hex text, so that tests can write binary data readably. Hex
 * strips blanks and then joins digits in pairs; ToHex goes the other way.
 */
#include "tests/support/HexBytes.h"

#include <cctype>
#include <stdexcept>

namespace testsupport {

namespace {

int Digit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    // The cast matters: tolower is undefined for negative values other than EOF, which a plain
    // char may hold.
    const int lower = std::tolower(static_cast<unsigned char>(c));
    if (lower >= 'a' && lower <= 'f') {
        return lower - 'a' + 10;
    }
    throw std::invalid_argument(std::string("not a hex digit: ") + c);
}

}  // namespace

std::string Hex(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (c != ' ') {
            digits.push_back(c);
        }
    }
    // Checked before pairing, so digits[i + 1] below exists.
    if (digits.size() % 2 != 0) {
        throw std::invalid_argument("odd number of hex digits: " + text);
    }
    std::string bytes;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // The first digit is the high half: "4B" gives 4 * 16 + 11 = 75.
        bytes.push_back(static_cast<char>(Digit(digits[i]) * 16 + Digit(digits[i + 1])));
    }
    return bytes;
}

std::string ToHex(const std::string& bytes) {
    static const char* const DIGITS = "0123456789ABCDEF";
    std::string text;
    // Read as unsigned, since a negative char would give a negative index into DIGITS.
    for (unsigned char b : bytes) {
        text.push_back(DIGITS[b >> 4]);
        text.push_back(DIGITS[b & 0x0F]);
    }
    return text;
}

}  // namespace testsupport
