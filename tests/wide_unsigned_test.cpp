// The two-halves 128-bit number of 32-bit targets against the compiler's own
// 128-bit integer, on random operands of the sizes the credit arithmetic makes.
#include <gtest/gtest.h>

#include <random>

#include "numbers/wide_unsigned.h"

#if defined(__SIZEOF_INT128__)

namespace {

__extension__ typedef unsigned __int128 Native;

Native native(WideHalves w) { return static_cast<Native>(w.high) << 64 | w.low; }

WideHalves wide(Native n) {
    WideHalves w;
    w.high = static_cast<uint64_t>(n >> 64);
    w.low = static_cast<uint64_t>(n);
    return w;
}

TEST(WideHalves, EveryOperationGivesWhatTheCompilersIntegerGives) {
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 20000; ++i) {
        // Operands of every length up to 128 bits, and divisors up to 64.
        Native a = (static_cast<Native>(random()) << 64 | random()) >> (random() % 128);
        Native b = (static_cast<Native>(random()) << 64 | random()) >> (random() % 128);
        uint64_t divisor = random() >> (random() % 64) | 1;
        int shift = static_cast<int>(random() % 130);
        WideHalves x = wide(a), y = wide(b);
        ASSERT_EQ(native(x * y), a * b);
        ASSERT_EQ(native(x + y), a + b);
        ASSERT_EQ(native(x - y), a - b);
        ASSERT_EQ(native(x & y), a & b);
        ASSERT_EQ(native(x / divisor), a / divisor);
        if (b != 0) {
            ASSERT_EQ(native(x / y), a / b);
            ASSERT_EQ(native(x % y), a % b);
        }
        ASSERT_EQ(native(x << shift), shift >= 128 ? Native{0} : a << shift);
        ASSERT_EQ(native(x >> shift), shift >= 128 ? Native{0} : a >> shift);
        ASSERT_EQ(x == y, a == b);
        ASSERT_EQ(x < y, a < b);
        ASSERT_EQ(x > y, a > b);
        ASSERT_EQ(x <= y, a <= b);
        ASSERT_EQ(x >= y, a >= b);
        ASSERT_EQ(static_cast<uint64_t>(x), static_cast<uint64_t>(a));
    }
}

}  // namespace

#endif
