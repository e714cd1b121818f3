// The constant powers of ten and the three operations of the credit arithmetic
// that can end the program: multiply, divide and truncate.
#include "numbers/shortreal.h"

#include "runtime/runtime.h"
#include "numbers/shortreal_exact.h"

namespace {

constexpr ShortReal tenToThe4k(int k) {
    WideUnsigned power = 1;
    for (int i = 0; i < 4 * k; ++i) power *= 10;
    return roundExact(power, 0, false).value;
}

constexpr uint16_t stopDivisionByZero = 200;
constexpr uint16_t stopOverflow = 205;
constexpr uint16_t stopTruncation = 207;

}  // namespace

constinit const ShortReal TenPowers[10] = {
    tenToThe4k(0), tenToThe4k(1), tenToThe4k(2), tenToThe4k(3), tenToThe4k(4),
    tenToThe4k(5), tenToThe4k(6), tenToThe4k(7), tenToThe4k(8), tenToThe4k(9),
};

ShortReal multiplyReal(ShortReal a, ShortReal b, const StopSite& site) {
    RoundedReal product = exactProduct(a, b);
    if (product.overflow) runTimeStop(stopOverflow, STOP_SITE(site));
    return product.value;
}

ShortReal divideReal(ShortReal a, ShortReal b, const StopSite& site) {
    if (isZero(b)) runTimeStop(stopDivisionByZero, STOP_SITE(site));
    RoundedReal quotient = exactQuotient(a, b);
    if (quotient.overflow) runTimeStop(stopOverflow, STOP_SITE(site));
    return quotient.value;
}

int32_t truncateReal(ShortReal a, const StopSite& site) {
    UnpackedReal x = unpackReal(a);
    if (x.significand == 0) return 0;
    // Shifted more than 24 places up, the 40-bit significand no longer fits 64
    // bits; such a value is far outside the 32-bit range anyway.
    if (x.exponent > 24) runTimeStop(stopTruncation, STOP_SITE(site));
    uint64_t whole = x.exponent >= 0    ? x.significand << x.exponent
                     : x.exponent > -64 ? x.significand >> -x.exponent
                                        : 0;
    constexpr uint64_t positiveLimit = 2147483647u;
    if (whole > positiveLimit + (x.negative ? 1 : 0)) runTimeStop(stopTruncation, STOP_SITE(site));
    // The magnitude is cut first and the sign applied after, so -0.5 gives 0.
    return x.negative ? static_cast<int32_t>(-static_cast<int64_t>(whole)) : static_cast<int32_t>(whole);
}
