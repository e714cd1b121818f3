// WideHalves, the 128-bit unsigned number of the exact products and quotients
// of the credit arithmetic: the compiler's own 128-bit integer where it has one,
// else WideHalves, two 64-bit halves (32-bit x86). WideHalves does what the
// arithmetic and its checks ask of such a number and no more: conversion from and
// to 64 bits, shifts, sum, difference, product, quotient, remainder, mask,
// comparison, all constant expressions, wrapping at 2^128.
#pragma once

#include <cstdint>

struct WideHalves {
    uint64_t high = 0;
    uint64_t low = 0;

    constexpr WideHalves() = default;
    constexpr WideHalves(uint64_t value) : high(0), low(value) {}  // NOLINT: a widening, as for the built-in type
    constexpr explicit operator uint64_t() const { return low; }

    friend constexpr bool operator==(const WideHalves&, const WideHalves&) = default;

    friend constexpr bool operator<(const WideHalves& a, const WideHalves& b) {
        return a.high != b.high ? a.high < b.high : a.low < b.low;
    }
    friend constexpr bool operator>=(const WideHalves& a, const WideHalves& b) { return !(a < b); }
    friend constexpr bool operator>(const WideHalves& a, const WideHalves& b) { return b < a; }
    friend constexpr bool operator<=(const WideHalves& a, const WideHalves& b) { return !(b < a); }

    friend constexpr WideHalves operator<<(const WideHalves& a, int n) {
        WideHalves r;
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

    friend constexpr WideHalves operator>>(const WideHalves& a, int n) {
        WideHalves r;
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

    friend constexpr WideHalves operator&(const WideHalves& a, const WideHalves& b) {
        WideHalves r;
        r.high = a.high & b.high;
        r.low = a.low & b.low;
        return r;
    }

    friend constexpr WideHalves operator+(const WideHalves& a, const WideHalves& b) {
        WideHalves r;
        r.low = a.low + b.low;
        r.high = a.high + b.high + (r.low < a.low ? 1 : 0);
        return r;
    }

    friend constexpr WideHalves operator-(const WideHalves& a, const WideHalves& b) {
        WideHalves r;
        r.low = a.low - b.low;
        r.high = a.high - b.high - (a.low < b.low ? 1 : 0);
        return r;
    }

    // The full product of two 64-bit halves, from four 32-bit products.
    static constexpr WideHalves product64(uint64_t a, uint64_t b) {
        uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
        uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
        uint64_t middle = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
        WideHalves r;
        r.low = (middle << 32) | (p00 & 0xFFFFFFFFu);
        r.high = p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32);
        return r;
    }

    friend constexpr WideHalves operator*(const WideHalves& a, const WideHalves& b) {
        WideHalves r = product64(a.low, b.low);
        r.high += a.high * b.low + a.low * b.high;
        return r;
    }

    // Long division, one quotient bit at a time; b must not be zero.
    friend constexpr WideHalves operator/(const WideHalves& a, const WideHalves& b) {
        WideHalves quotient, remainder;
        for (int bit = 127; bit >= 0; --bit) {
            remainder = remainder << 1;
            remainder.low |= ((a >> bit).low & 1);
            if (remainder >= b) {
                remainder = remainder - b;
                quotient = quotient + (WideHalves(1) << bit);
            }
        }
        return quotient;
    }

    friend constexpr WideHalves operator%(const WideHalves& a, const WideHalves& b) { return a - a / b * b; }

    constexpr WideHalves& operator*=(const WideHalves& b) { return *this = *this * b; }
    constexpr WideHalves& operator/=(const WideHalves& b) { return *this = *this / b; }
    constexpr WideHalves& operator+=(const WideHalves& b) { return *this = *this + b; }
};

#if defined(__SIZEOF_INT128__)
__extension__ typedef unsigned __int128 WideUnsigned;
#else
using WideUnsigned = WideHalves;
#endif
