// The 6-byte real of the credit arithmetic, reading decimal text into it, and
// writing whole numbers as decimal text. All of it is integer work on a 40-bit
// significand and an 8-bit exponent, so every result is the same bit for bit on
// any machine.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/stopsite.h"
#include "values/boundedtext.h"

// Byte 0: exponent biased by 129 (0 means zero). Bytes 1 to 5: the 39-bit
// fraction, least significant byte first; the top bit of byte 5 is the sign.
struct ShortReal {
    uint8_t bytes[6];
    bool operator==(const ShortReal&) const = default;
};

// TenPowers[k] is 10^(4k) rounded to a ShortReal.
extern const ShortReal TenPowers[10];

struct ParsedReal {
    ShortReal value;
    uint16_t code;  // 0 when the text is accepted, else the position where reading stopped
};

ParsedReal parseReal(std::string_view text);

// Overflow stops the program with 205, a zero divisor with 200.
STOP_SITE_TAKER ShortReal multiplyReal(ShortReal a, ShortReal b, const StopSite& site = StopSite::current());
STOP_SITE_TAKER ShortReal divideReal(ShortReal a, ShortReal b, const StopSite& site = StopSite::current());
// The whole part toward zero; outside the signed 32-bit range stops with 207.
STOP_SITE_TAKER int32_t truncateReal(ShortReal a, const StopSite& site = StopSite::current());

// The decimal digits of v, with "-" when negative, cut to capacity (1 to 255).
Text255 formatWhole(int64_t v, uint8_t capacity);

// An uploader's credit: formatWhole(truncateReal(multiplyReal(parseReal(points),
// divideReal(parseReal(creditRate), 100))), 4).
STOP_SITE_TAKER Text4 computeCredit(std::string_view points, std::string_view creditRate,
                    const StopSite& site = StopSite::current());
