// The inside of a ShortReal: unpacking it to sign, significand and binary
// exponent, and the one rounding rule that turns an exact result back into six
// bytes. Shared by the arithmetic, the reading of decimal text and the constant
// table of powers of ten, which is built from it at compile time.
#pragma once

#include <bit>
#include <cstdint>

#include "numbers/shortreal.h"

// Exact products and quotients of two 40-bit significands need up to 81 bits.
#include "numbers/wide_unsigned.h"

// value = (-1)^negative * significand * 2^exponent, significand in [2^39, 2^40),
// or zero when significand is 0.
struct UnpackedReal {
    bool negative;
    int exponent;
    uint64_t significand;
};

// A new value, or the note that its rounded magnitude reached 2^127.
struct RoundedReal {
    ShortReal value;
    bool overflow;
};

inline constexpr int significandBits = 40;
inline constexpr uint64_t hiddenBit = uint64_t{1} << (significandBits - 1);
// The stored exponent byte is the binary exponent of the significand's lowest bit
// plus this bias; bytes 1 to 255 are the only ones a nonzero value can have.
inline constexpr int exponentBias = 168;

constexpr UnpackedReal unpackReal(ShortReal r) {
    if (r.bytes[0] == 0) return UnpackedReal{false, 0, 0};
    uint64_t fraction = uint64_t{r.bytes[1]} | uint64_t{r.bytes[2]} << 8 | uint64_t{r.bytes[3]} << 16 |
                        uint64_t{r.bytes[4]} << 24 | uint64_t{r.bytes[5]} << 32;
    bool negative = (fraction >> 39) != 0;
    fraction &= hiddenBit - 1;
    return UnpackedReal{negative, int{r.bytes[0]} - exponentBias, fraction | hiddenBit};
}

constexpr bool isZero(ShortReal r) { return r.bytes[0] == 0; }

// Rounds magnitude * 2^exponent to 40 significant bits, halfway cases away from
// zero. With ties going away from zero only the first dropped bit decides, so a
// truncated quotient carries all the information rounding needs.
constexpr RoundedReal roundExact(WideUnsigned magnitude, int exponent, bool negative) {
    if (magnitude == 0) return RoundedReal{ShortReal{}, false};
    uint64_t high = static_cast<uint64_t>(magnitude >> 64), low = static_cast<uint64_t>(magnitude);
    int length = static_cast<int>(high != 0 ? 64 + std::bit_width(high) : std::bit_width(low));
    uint64_t significand;
    if (length > significandBits) {
        int drop = length - significandBits;
        WideUnsigned kept = magnitude >> drop;
        bool roundUp = ((magnitude >> (drop - 1)) & 1) != 0;
        significand = static_cast<uint64_t>(kept) + (roundUp ? 1 : 0);
        exponent += drop;
        if (significand == (hiddenBit << 1)) {
            significand >>= 1;
            ++exponent;
        }
    } else {
        significand = static_cast<uint64_t>(magnitude) << (significandBits - length);
        exponent -= significandBits - length;
    }
    int biased = exponent + exponentBias;
    if (biased > 255) return RoundedReal{ShortReal{}, true};
    if (biased < 1) return RoundedReal{ShortReal{}, false};  // below 2^-128: silently zero
    uint64_t fraction = (significand & (hiddenBit - 1)) | (negative ? hiddenBit : 0);
    ShortReal r{{static_cast<uint8_t>(biased), static_cast<uint8_t>(fraction), static_cast<uint8_t>(fraction >> 8),
                 static_cast<uint8_t>(fraction >> 16), static_cast<uint8_t>(fraction >> 24),
                 static_cast<uint8_t>(fraction >> 32)}};
    return RoundedReal{r, false};
}

constexpr RoundedReal exactProduct(ShortReal a, ShortReal b) {
    if (isZero(a) || isZero(b)) return RoundedReal{ShortReal{}, false};
    UnpackedReal x = unpackReal(a), y = unpackReal(b);
    WideUnsigned product = static_cast<WideUnsigned>(x.significand) * y.significand;
    return roundExact(product, x.exponent + y.exponent, x.negative != y.negative);
}

// b must not be zero.
constexpr RoundedReal exactQuotient(ShortReal a, ShortReal b) {
    if (isZero(a)) return RoundedReal{ShortReal{}, false};
    UnpackedReal x = unpackReal(a), y = unpackReal(b);
    // The two significands are within a factor 2 of each other, so 41 extra bits
    // leave at least 41 quotient bits: 40 to keep and the one that rounds them.
    constexpr int extraBits = 41;
    WideUnsigned quotient = (static_cast<WideUnsigned>(x.significand) << extraBits) / y.significand;
    return roundExact(quotient, x.exponent - y.exponent - extraBits, x.negative != y.negative);
}
