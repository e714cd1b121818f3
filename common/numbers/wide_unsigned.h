// A 128-bit unsigned number of two 64-bit halves, for the exact products and
// quotients of the credit arithmetic on targets whose compiler has no 128-bit
// integer (32-bit x86). It does what the arithmetic asks of one and no more:
// conversion from and to 64 bits, shifts, sum, product, quotient, mask, equality,
// all constant expressions, wrapping at 2^128.
#pragma once

#include <cstdint>

struct WideUnsigned {
    uint64_t high = 0;
    uint64_t low = 0;

    constexpr WideUnsigned() = default;
    constexpr WideUnsigned(uint64_t value) : high(0), low(value) {}  // NOLINT: a widening, as for the built-in type
    constexpr explicit operator uint64_t() const { return low; }

    friend constexpr bool operator==(const WideUnsigned&, const WideUnsigned&) = default;

    friend constexpr bool operator<(const WideUnsigned& a, const WideUnsigned& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
    friend constexpr bool operator>=(const WideUnsigned& a, const WideUnsigned& b) { return !(a < b); }

    friend constexpr WideUnsigned operator<<(const WideUnsigned& a, int n) {
        WideUnsigned r;
        if (n <= 0) return n == 0 ? a : r;
        if (n >= 128) return r;
        if (n >= 64) {
            r.high = a.low << (n - 64);
        } else {
            r.high = a.high << n | a.low >> (64 - n);
            r.low = a.low << n;
        }
        return r;
    }

    friend constexpr WideUnsigned operator>>(const WideUnsigned& a, int n) {
        WideUnsigned r;
        if (n <= 0) return n == 0 ? a : r;
        if (n >= 128) return r;
        if (n >= 64) {
            r.low = a.high >> (n - 64);
        } else {
            r.low = a.low >> n | a.high << (64 - n);
            r.high = a.high >> n;
        }
        return r;
    }

    friend constexpr WideUnsigned operator&(const WideUnsigned& a, const WideUnsigned& b) {
        WideUnsigned r;
        r.high = a.high & b.high;
        r.low = a.low & b.low;
        return r;
    }

    friend constexpr WideUnsigned operator+(const WideUnsigned& a, const WideUnsigned& b) {
        WideUnsigned r;
        r.low = a.low + b.low;
        r.high = a.high + b.high + (r.low < a.low ? 1 : 0);
        return r;
    }

    friend constexpr WideUnsigned operator-(const WideUnsigned& a, const WideUnsigned& b) {
        WideUnsigned r;
        r.low = a.low - b.low;
        r.high = a.high - b.high - (a.low < b.low ? 1 : 0);
        return r;
    }

    // The full product of two 64-bit halves, from four 32-bit products.
    static constexpr WideUnsigned product64(uint64_t a, uint64_t b) {
        uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        WideUnsigned r;
        r.low = (middle << 32) | (p00 & 0xFFFFFFFFu);
        r.high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return r;
    }

    friend constexpr WideUnsigned operator*(const WideUnsigned& a, const WideUnsigned& b) {
        WideUnsigned r = product64(a.low, b.low);
        r.high += a.high * b.low + a.low * b.high;
        return r;
    }

    // Long division, one quotient bit at a time; b must not be zero.
    friend constexpr WideUnsigned operator/(const WideUnsigned& a, const WideUnsigned& b) {
        WideUnsigned quotient, remainder;
        for (int bit = 127; bit >= 0; --bit) {
            remainder = remainder << 1;
            remainder.low |= ((a >> bit).low & 1);
            if (remainder >= b) {
                remainder = remainder - b;
                quotient = quotient + (WideUnsigned(1) << bit);
            }
        }
        return quotient;
    }

    constexpr WideUnsigned& operator*=(const WideUnsigned& b) { return *this = *this * b; }
    constexpr WideUnsigned& operator+=(const WideUnsigned& b) { return *this = *this + b; }
};
