// Broad checks of the 6-byte real: every whole-number rate against every point
// value of four digits, and products and quotients of many significands against
// the exact results they round.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "numbers/shortreal.h"
#include "numbers/wide_unsigned.h"

namespace {

using Wide = WideUnsigned;

// The credit for whole-number rates 1 to 100 and points 0 to 9999, the way the
// credit is computed, compared with the same steps in IEEE double precision and
// with exact decimal arithmetic. The texts are read once each; the arithmetic
// then runs a million times.
TEST(ShortRealSweep, CreditsDifferFromDoubleAndExactArithmetic) {
    const ShortReal hundred{{0x87, 0x00, 0x00, 0x00, 0x00, 0x48}};
    std::vector<ShortReal> points(10000);
    for (int p = 0; p < 10000; ++p) points[p] = parseReal(std::to_string(p)).value;

    int differFromDouble = 0, differFromExact = 0;
    for (int rate = 1; rate <= 100; ++rate) {
        ShortReal dividedRate = divideReal(parseReal(std::to_string(rate)).value, hundred);
        // Stored values, so that a processor with wider registers (the x87 of 32-bit
        // x86) rounds every step to double precision too.
        volatile double doubleRate = rate / 100.0;
        for (int p = 0; p < 10000; ++p) {
            int32_t credit = truncateReal(multiplyReal(points[p], dividedRate));
            volatile double product = p * doubleRate;
            if (credit != static_cast<int32_t>(std::trunc(product))) ++differFromDouble;
            if (credit != p * rate / 100) ++differFromExact;
        }
    }
    EXPECT_EQ(differFromDouble, 590);
    EXPECT_EQ(differFromExact, 226);
}

struct Operand {
    uint64_t significand;  // 40 bits, top bit set
    int exponentByte;
};

ShortReal pack(Operand x, bool negative) {
    uint64_t fraction = (x.significand & ((uint64_t{1} << 39) - 1)) | (negative ? uint64_t{1} << 39 : 0);
    ShortReal r{};
    r.bytes[0] = static_cast<uint8_t>(x.exponentByte);
    for (int i = 1; i <= 5; ++i, fraction >>= 8) r.bytes[i] = static_cast<uint8_t>(fraction & 0xFF);
    return r;
}

Operand unpack(ShortReal r) {
    uint64_t fraction = 0;
    for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | r.bytes[i];
    return Operand{(fraction & ((uint64_t{1} << 39) - 1)) | (uint64_t{1} << 39), r.bytes[0]};
}

bool isNegative(ShortReal r) { return (r.bytes[5] & 0x80) != 0; }

// Significands with long runs of ones and zeros as well as plain random ones,
// since those are where carries and halfway cases live.
std::vector<uint64_t> testSignificands() {
    std::vector<uint64_t> values = {uint64_t{1} << 39, (uint64_t{1} << 40) - 1, (uint64_t{1} << 39) + 1,
                                    (uint64_t{1} << 40) - 2, 0xCCCCCCCCCCull, 0x8000000001ull, 0xAAAAAAAAAAull};
    uint64_t state = 0x2545F4914F6CDD1Dull;
    for (int i = 0; i < 300; ++i) {
        state ^= state << 13, state ^= state >> 7, state ^= state << 17;
        values.push_back((state & ((uint64_t{1} << 39) - 1)) | (uint64_t{1} << 39));
    }
    return values;
}

// Exponent bytes 129 (values in [1, 2)) keep every result well inside the range.
TEST(ShortRealSweep, ProductsAreTheNearestValueTiesAway) {
    std::vector<uint64_t> significands = testSignificands();
    for (uint64_t a : significands) {
        for (uint64_t b : significands) {
            bool negative = (a ^ b) & 1;
            ShortReal product = multiplyReal(pack({a, 129}, negative), pack({b, 129}, false));
            Operand r = unpack(product);
            ASSERT_EQ(isNegative(product), negative);
            // a * b * 2^-78 = r * 2^(e - 168): compare at the scale of a * b.
            Wide exact = static_cast<Wide>(a) * b;
            int shift = r.exponentByte - 168 + 78;
            ASSERT_TRUE(shift == 39 || shift == 40) << a << " " << b;
            Wide rounded = static_cast<Wide>(r.significand) << shift;
            Wide half = Wide{1} << (shift - 1);
            // Nearest, and a halfway product goes to the larger magnitude.
            if (rounded >= exact) {
                ASSERT_LE(rounded - exact, half) << a << " " << b;
            } else {
                ASSERT_LT(exact - rounded, half) << a << " " << b;
            }
        }
    }
}

TEST(ShortRealSweep, QuotientsAreTheNearestValue) {
    std::vector<uint64_t> significands = testSignificands();
    for (uint64_t a : significands) {
        for (uint64_t b : significands) {
            ShortReal quotient = divideReal(pack({a, 129}, true), pack({b, 129}, false));
            Operand r = unpack(quotient);
            ASSERT_TRUE(isNegative(quotient));
            // a / b = r * 2^(e - 168), so |a * 2^t - r * b| < b / 2 with t = 168 - e.
            int t = 168 - r.exponentByte;
            ASSERT_TRUE(t == 39 || t == 40) << a << " " << b;
            Wide scaledA = static_cast<Wide>(a) << t;
            Wide rb = static_cast<Wide>(r.significand) * b;
            Wide distance = scaledA > rb ? scaledA - rb : rb - scaledA;
            ASSERT_LT(2 * distance, static_cast<Wide>(b)) << a << " " << b;
        }
    }
}

}  // namespace
