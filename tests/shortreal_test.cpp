// The 6-byte real: its layout, the rounding rule, reading decimal text, the
// operations that stop the program, whole numbers as text and the credit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "numbers/shortreal.h"
#include "testsupport.h"

namespace {

// Checks parsing, arithmetic, truncation and formatting of the six-byte real against fixed byte
// patterns and exact decimal values. Operands come from real, which also demands parse code 0, or
// from fromHex where a test needs one exact bit pattern. Results are compared bit for bit through
// hexOf, or by value through expectValue, which relies on the independent conversion in
// exactDecimal. Operations that must stop the program run inside runInChild, so that the test
// survives to read the exit code and, where the site matters, compare the output with stopMessage.
ShortReal fromHex(const char* text) {
    ShortReal r{};
    unsigned b[6];
    if (std::sscanf(text, "%x %x %x %x %x %x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]) != 6) ADD_FAILURE() << text;
    for (int i = 0; i < 6; ++i) r.bytes[i] = static_cast<uint8_t>(b[i]);
    return r;
}

std::string hexOf(ShortReal r) {
    // Six pairs of digits, five blanks and the terminator make exactly 18 characters.
    char text[18];
    std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X %02X", r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3],
                  r.bytes[4], r.bytes[5]);
    return text;
}

// The exact value of r in decimal, as "d.ddd...eN" with every digit and no
// trailing zero ("1.25e1", "-3e0", "0"). Worked out with a plain big integer, so
// it shares nothing with the arithmetic under test.
std::string exactDecimal(ShortReal r) {
    // An exponent byte of zero means zero whatever the other bytes hold. This has to be settled
    // first, because the steps below would add a leading one bit and produce a nonzero value.
    if (r.bytes[0] == 0) return "0";
    uint64_t fraction = 0;
    // The bytes are stored lowest first, so the loop runs from bytes[5] down to build the 40-bit
    // field.
    for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | r.bytes[i];
    // Bit 39 holds the sign. The significand's leading one is not stored, so it can take over that
    // place once the sign has been read.
    bool negative = (fraction >> 39) & 1;
    uint64_t significand = (fraction & ((uint64_t{1} << 39) - 1)) | (uint64_t{1} << 39);
    // The bias is 129 for the power of two plus 39 for reading the significand as a whole number.
    // For 12.5 the exponent byte is 0x84, or 132, giving -36; the significand is 200 * 2^32, and
    // 200 * 2^32 / 2^36 is 12.5.
    int exponent = r.bytes[0] - 168;

    // value = significand * 2^exponent = (significand * 5^-exponent) / 10^-exponent.
    std::vector<uint32_t> limbs;  // base 10^9, least significant first
    // The significand is at least 2^39, so there is always a limb and limbs.back() below is valid.
    for (uint64_t s = significand; s != 0; s /= 1000000000) limbs.push_back(static_cast<uint32_t>(s % 1000000000));
    auto multiplyBy = [&limbs](uint32_t factor) {
        uint64_t carry = 0;
        for (uint32_t& limb : limbs) {
            uint64_t v = uint64_t{limb} * factor + carry;
            limb = static_cast<uint32_t>(v % 1000000000);
            carry = v / 1000000000;
        }
        // The carry stays below the factor, which is 2 or 5 here, so one extra limb is enough.
        if (carry != 0) limbs.push_back(static_cast<uint32_t>(carry));
    };
    int pointShift = 0;
    for (int i = 0; i < exponent; ++i) multiplyBy(2);
    // Halving equals multiplying by 5 and moving the decimal point one place, and pointShift
    // counts those places. Depending on the sign of exponent, at most one of these two loops does
    // any work.
    for (int i = 0; i < -exponent; ++i) multiplyBy(5), ++pointShift;

    std::string digits = std::to_string(limbs.back());
    for (std::size_t i = limbs.size() - 1; i-- > 0;) {
        char chunk[10];
        // Every limb below the top one needs its leading zeros: a limb of 5 stands for 000000005,
        // and dropping the zeros would shift all digits before it.
        std::snprintf(chunk, sizeof chunk, "%09u", limbs[i]);
        digits += chunk;
    }
    // This must be taken before trailing zeros are removed, since that shortens the string without
    // changing the magnitude. For 12.5 there are 38 digits and a pointShift of 36, so the exponent
    // is 38 - 1 - 36 = 1.
    int decimalExponent = static_cast<int>(digits.size()) - 1 - pointShift;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string text = negative ? "-" : "";
    text += digits.substr(0, 1);
    // Appended, not "." + std::string: GCC 12 at -O3 warns falsely (-Wrestrict)
    // about a literal added in front of a temporary string.
    if (digits.size() > 1) {
        text += '.';
        text += digits.substr(1);
    }
    return text + "e" + std::to_string(decimalExponent);
}

// expected is the exact decimal, or "d.ddd...eN" for a value whose exact
// expansion, cut or rounded to the digits shown, gives d.ddd and the exponent N.
void expectValue(ShortReal r, const std::string& expected) {
    std::string actual = exactDecimal(r);
    std::size_t dots = expected.find("...");
    if (dots == std::string::npos) {
        EXPECT_EQ(actual, expected);
        return;
    }
    std::size_t actualE = actual.find('e');
    std::string shown = expected.substr(0, dots);
    std::string digits = actual.substr(0, actualE);
    // Padding guarantees a digit just past the shown ones, even when the exact expansion is
    // shorter than the expected text.
    digits.resize(std::max(digits.size(), shown.size() + 1), '0');
    std::string cut = digits.substr(0, shown.size());
    std::string rounded = cut;
    // Rounds the decimal text by hand, carrying leftwards through nines and stepping over the
    // point and the sign. For 0.1 the digits run 1.0000000000002273 and then 7, so an expected
    // text ending in 2273 matches by cutting and one ending in 2274 by rounding.
    if (digits[shown.size()] >= '5') {
        for (std::size_t i = rounded.size(); i-- > 0;) {
            if (rounded[i] == '.' || rounded[i] == '-') continue;
            if (rounded[i] != '9') {
                ++rounded[i];
                break;
            }
            rounded[i] = '0';
        }
    }
    // The exponent must agree exactly in either case; only the last shown digits have the choice
    // of cut or rounded.
    EXPECT_TRUE((cut == shown || rounded == shown) && actual.substr(actualE) == expected.substr(dots + 3))
        << actual << " is not " << expected;
}

// For texts that must parse in full. A nonzero code fails the test but the value is still
// returned, so tests that expect a rejected text call parseReal directly.
ShortReal real(std::string_view text) {
    ParsedReal parsed = parseReal(text);
    EXPECT_EQ(parsed.code, 0) << text;
    return parsed.value;
}

// Comparing with these bytes is stricter than comparing values, because exactDecimal gives "0" for
// any pattern whose exponent byte is zero, even one with a sign or stray fraction bits.
const std::string allZero = "00 00 00 00 00 00";

// "Runtime error NNN at FFFF:LLLL." for a stop at a test's own site.
std::string stopMessage(int code, const std::source_location& site) {
    char text[48];
    // The module is FFFF for a test file, and the line is printed as four hexadecimal digits, not
    // in decimal.
    std::snprintf(text, sizeof text, "Runtime error %03d at FFFF:%04X.\r\n", code, static_cast<unsigned>(site.line()));
    return text;
}

TEST(ShortRealLayout, ValuesHaveTheirBytes) {
    struct Case {
        const char* text;
        const char* bytes;
        const char* value;
    };
    // In the bytes of -3, 82 scales by 2^1 and C0 combines the sign bit 80 with 40, the half in
    // 1.5, so the value is -(1.5 * 2). The repeating pattern of 0.1 is rounded up in its lowest
    // byte, CD, which is why its exact value lies slightly above 0.1.
    const Case cases[] = {
        {"1", "81 00 00 00 00 00", "1e0"},
        {"10", "84 00 00 00 00 20", "1e1"},
        {"100", "87 00 00 00 00 48", "1e2"},
        {"12.5", "84 00 00 00 00 48", "1.25e1"},
        {"-3", "82 00 00 00 00 C0", "-3e0"},
        {"0.1", "7D CD CC CC CC 4C", "1.0000000000002273...e-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ShortReal r = real(c.text);
        EXPECT_EQ(hexOf(r), c.bytes);
        expectValue(r, c.value);
    }
    // The exact quotient needs a significand of 725677674332.16, so it is rounded down and the
    // result lies just under 0.33.
    ShortReal quotient = divideReal(real("33"), real("100"));
    EXPECT_EQ(hexOf(quotient), "7F 5C 8F C2 F5 28");
    expectValue(quotient, "3.2999999999992724...e-1");
}

TEST(ShortRealLayout, ZeroIsAnyValueWithExponentByteZero) {
    // The fraction bytes are nonzero and the sign bit is set, so an operation that looked beyond
    // the exponent byte, or copied the operand through, would show up.
    ShortReal strayZero = fromHex("00 12 34 56 78 9A");
    EXPECT_EQ(hexOf(multiplyReal(strayZero, real("5"))), allZero);
    EXPECT_EQ(hexOf(divideReal(strayZero, real("5"))), allZero);
    EXPECT_EQ(truncateReal(strayZero), 0);
    EXPECT_EQ(runInChild([&] { divideReal(real("5"), strayZero); }).exitCode, 200);
}

TEST(ShortRealLayout, TenPowersAreTheNearestValues) {
    const char* exact[] = {"1e0", "1e4", "1e8", "1e12", "1e16"};
    // Entry k holds 10^(4k). Up to 10^16 the odd factor 5^(4k) fits in 40 bits, so these entries
    // must be exact; 5^20 needs 47 bits, so from entry 5 on only the nearest value can be asked
    // for.
    for (int k = 0; k < 5; ++k) expectValue(TenPowers[k], exact[k]);
    // Entries 5 to 9 exceed 2^40: their significand times 2^exponent lies within
    // half a unit of the last place from 10^(4k).
    __extension__ typedef __int128 Wide;
    for (int k = 5; k < 10; ++k) {
        SCOPED_TRACE(k);
        const ShortReal& r = TenPowers[k];
        uint64_t fraction = 0;
        for (int i = 5; i >= 1; --i) fraction = (fraction << 8) | r.bytes[i];
        // A clear bit 39 means the entry is positive, and it leaves that place free for the
        // leading one added below.
        ASSERT_EQ(fraction >> 39, 0u);
        int exponent = r.bytes[0] - 168;
        // Both the shift of the significand and the half unit, 2^(exponent - 1), need a positive
        // exponent. For 10^20 the exponent byte is 195, which gives 27.
        ASSERT_GT(exponent, 0);
        Wide value = static_cast<Wide>(fraction | (uint64_t{1} << 39)) << exponent;
        Wide power = 1;
        for (int i = 0; i < 4 * k; ++i) power *= 10;
        Wide distance = value > power ? value - power : power - value;
        EXPECT_LT(distance, Wide{1} << (exponent - 1));
    }
}

TEST(ShortRealRounding, HalfwayGoesAwayFromZero) {
    // Above 2^40 = 1099511627776 neighbouring values are 2 apart, so 1099511627777 lies halfway
    // between ...776 and ...778. Rounding to even would choose ...776, so this case tells the two
    // rules apart; 1099511627779 goes up to ...780 under either rule.
    expectValue(real("1099511627777"), "1.099511627778e12");
    expectValue(real("1099511627779"), "1.09951162778e12");
    // The negative tie shows that halves go away from zero and not simply upwards.
    expectValue(real("-1099511627777"), "-1.099511627778e12");
    expectValue(real("1099511627778"), "1.099511627778e12");
    // 257 * 4278255361 = 2^40 + 1, halfway between two neighbours whose lower one
    // is the even significand.
    expectValue(multiplyReal(real("257"), real("4278255361")), "1.099511627778e12");
    expectValue(multiplyReal(real("-257"), real("4278255361")), "-1.099511627778e12");
}

TEST(ShortRealRounding, OverflowIsJudgedAfterRounding) {
    ShortReal nearlyLargest = fromHex("FF FE FF FF FF 7F");  // (2 - 2^-38) * 2^126
    ShortReal onePlusUlp = fromHex("81 01 00 00 00 00");     // 1 + 2^-39
    // The exact product 2^127 - 2^49 rounds up to 2^127.
    ChildResult child = runInChild([&] { multiplyReal(nearlyLargest, onePlusUlp); });
    // Before rounding the product is still in range. Rounding carries into the exponent, which
    // would have to become 256 and no longer fits its byte.
    EXPECT_EQ(child.exitCode, 205);
    ShortReal largest = fromHex("FF FF FF FF FF 7F");
    // The largest value must itself survive an operation, so an exponent byte of FF alone is not
    // an overflow.
    EXPECT_EQ(hexOf(multiplyReal(largest, real("1"))), "FF FF FF FF FF 7F");
    EXPECT_EQ(runInChild([&] { multiplyReal(largest, real("2")); }).exitCode, 205);
    EXPECT_EQ(runInChild([&] { divideReal(largest, real("0.5")); }).exitCode, 205);
}

TEST(ShortRealRounding, UnderflowIsSilentZeroWithoutSign) {
    ShortReal smallest = fromHex("01 00 00 00 00 00");  // 2^-128
    ShortReal half = fromHex("80 00 00 00 00 00");
    ShortReal minusHalf = fromHex("80 00 00 00 00 80");
    // The result would be 2^-129, whose exponent byte would be 0, the mark of zero. The whole
    // value becomes zero, and the next two checks show that a negative result keeps no sign bit.
    EXPECT_EQ(hexOf(multiplyReal(smallest, half)), allZero);
    EXPECT_EQ(hexOf(multiplyReal(smallest, minusHalf)), allZero);
    EXPECT_EQ(hexOf(divideReal(smallest, real("-2"))), allZero);
    // Just below 2^-128 before rounding, 2^-128 after it: kept.
    ShortReal nearlySmallestTwice = fromHex("01 FE FF FF FF 7F");  // (2 - 2^-38) * 2^-128
    ShortReal halfPlusUlp = fromHex("80 01 00 00 00 00");          // (1 + 2^-39) / 2
    // The exact product is (1 - 2^-78) * 2^-128, so underflow, like overflow, has to be judged on
    // the rounded result.
    EXPECT_EQ(hexOf(multiplyReal(nearlySmallestTwice, halfPlusUlp)), "01 00 00 00 00 00");
    EXPECT_EQ(hexOf(multiplyReal(real("-3"), real("0"))), allZero);
    EXPECT_EQ(hexOf(real("-0")), allZero);
    EXPECT_EQ(hexOf(real("-.0e5")), allZero);
}

TEST(ShortRealParse, TextsAndPositionCodes) {
    struct Case {
        std::string text;
        const char* value;
        // Zero if the text was accepted, otherwise the position, counted from 1, where reading
        // failed. A text that ends too early gives its length plus one: "1e" gives 3. A trailing
        // blank counts as a wrong character, so "12" followed by blanks also gives 3.
        int code;
    };
    // A further exponent digit is refused once the number so far exceeds $0FFFFFFF. In
    // "1e2684354560" the first nine digits make 268435456, one above that, so the digit at
    // position 12 is refused. Hexadecimal exponents are read as signed 32-bit patterns: $FFFFFFC1
    // is -63, and a minus sign before it makes 63, which overflows. A small result is silently
    // zero down to a scale of -63, while -64 is an error reported at the length plus one.
    const Case cases[] = {
        {"12.5", "1.25e1", 0},
        {"  12", "1.2e1", 0},
        {"12  ", "0", 3},
        {"", "0", 1},
        {"   ", "0", 4},
        {"\t5", "0", 1},
        {".", "0", 0},
        {".5", "5e-1", 0},
        {"+.5", "5e-1", 0},
        {"5.", "5e0", 0},
        {"5.e3", "5e3", 0},
        {"-3", "-3e0", 0},
        {"+", "0", 2},
        {"- 5", "0", 2},
        {"1,5", "0", 2},
        {"1.2.3", "0", 4},
        {"E5", "0", 1},
        {"1e2", "1e2", 0},
        {"1E+05", "1e5", 0},
        {"1E$A", "1e10", 0},
        {"1E-$3", "9.9999999999944...e-4", 0},
        {"1E$FFFFFFFF", "1.0000000000002273...e-1", 0},
        {"1e2684354560", "0", 12},
        {"1e", "0", 3},
        {"1e+", "0", 4},
        {"1E+x", "0", 4},
        {"1e38", "9.999999999999182...e37", 0},
        {"2e38", "0", 5},
        {"1e63", "0", 5},
        {"1e64", "0", 5},
        {"1e-38", "9.99999999999168...e-39", 0},
        {"1e-39", "0", 0},
        {"1e-63", "0", 0},
        {"1e-64", "0", 6},
        {std::string(39, '9'), "0", 40},
        {std::string(40, '9'), "0", 40},
        {"1099511627777", "1.099511627778e12", 0},
        {"1099511627779", "1.09951162778e12", 0},
        // Beyond the examples: hexadecimal exponents are 32-bit patterns behind
        // the same digit guard, and "$" alone is no digit.
        {"1E$100000000", "0", 12},
        {"1E$FFFFFFC1", "0", 0},
        {"1E-$FFFFFFC1", "0", 13},
        {"1e$", "0", 4},
        {"1e$g", "0", 4},
        {"1e-0063", "0", 0},
        {"1e0268435456", "0", 13},
        {"1e5x", "0", 4},
        {"-.", "0", 0},
        {".e", "0", 3},
        {"0." + std::string(39, '0') + "1", "0", 0},
        {"0." + std::string(80, '0') + "1", "0", 84},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\"");
        ParsedReal parsed = parseReal(c.text);
        EXPECT_EQ(parsed.code, c.code);
        expectValue(parsed.value, c.value);
        // A rejected or underflowing text must give the plain zero, without a sign or leftover
        // digits, and the value comparison alone cannot see those.
        if (std::string(c.value) == "0") {
            EXPECT_EQ(hexOf(parsed.value), allZero);
        }
    }
    EXPECT_EQ(hexOf(parseReal("1E$FFFFFFFF").value), hexOf(parseReal("0.1").value));
    // $0FFFFFFF is still below the guard, so a ninth digit is taken: $FFFFFFF0 is -16.
    EXPECT_EQ(hexOf(parseReal("1E$0FFFFFFF0").value), hexOf(parseReal("1e-16").value));
}

TEST(ShortRealParse, DeepScalesAreFirstDividedByTenToThe36) {
    // 1e-37 is 1 / 10^36 / 10, each rounded, not 1 / 10^37.
    ShortReal one = real("1");
    ShortReal stepwise = divideReal(divideReal(one, TenPowers[9]), real("10"));
    EXPECT_EQ(hexOf(real("1e-37")), hexOf(stepwise));
    // Makes sure that the two orders really give different bytes; otherwise the check above would
    // pass with either of them.
    EXPECT_NE(hexOf(stepwise), hexOf(divideReal(one, multiplyReal(TenPowers[9], real("10")))));
}

TEST(ShortRealTruncate, WholePartTowardZero) {
    struct Case {
        const char* text;
        int32_t whole;
    };
    // The range is judged on the whole part, so both limits still pass with a fraction attached,
    // and -2147483648 is allowed although its positive counterpart is not. With 31 whole bits,
    // nine bits remain for the fraction, so .9 is stored as 461/512 and does not round up to the
    // next whole number.
    const Case cases[] = {
        {"2147483647.9", 2147483647}, {"-2147483648.5", -2147483648}, {"-0.99", 0}, {"1e-30", 0},
        {"-0.5", 0},                  {"-1.9", -1},                   {"3.5", 3},   {"0", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(truncateReal(real(c.text)), c.whole) << c.text;
}

TEST(ShortRealStops, OutOfRangeArithmeticEndsTheProgram) {
    struct Case {
        const char* name;
        // The site is handed in so that the operation reports the loop's line and not the line of
        // the lambda in the table.
        std::function<void(const std::source_location&)> body;
        int code;
    };
    const Case cases[] = {
        {"truncate 2147483648", [](auto& site) { truncateReal(real("2147483648"), site); }, 207},
        {"truncate -2147483649", [](auto& site) { truncateReal(real("-2147483649"), site); }, 207},
        {"truncate 1e30", [](auto& site) { truncateReal(real("1e30"), site); }, 207},
        {"divide zero by zero", [](auto& site) { divideReal(real("0"), real("0"), site); }, 200},
        {"divide 5 by zero", [](auto& site) { divideReal(real("5"), real("0"), site); }, 200},
        {"multiply 1e38 by 10", [](auto& site) { multiplyReal(real("1e38"), real("10"), site); }, 205},
        {"divide 1e38 by 1e-38", [](auto& site) { divideReal(real("1e38"), real("1e-38"), site); }, 205},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken in the parent and used both by the child and by stopMessage, so the two lines
        // agree without a fixed number in the test.
        const std::source_location site = std::source_location::current();
        ChildResult child = runInChild([&] { c.body(site); });
        EXPECT_EQ(child.exitCode, c.code);
        EXPECT_EQ(child.output, stopMessage(c.code, site));
    }
}

TEST(ShortRealArithmetic, ZeroOperandsAndTinyProducts) {
    EXPECT_EQ(hexOf(divideReal(real("0"), real("5"))), allZero);
    // The product, 1e-40, is below 2^-128, which is about 2.9e-39, so it becomes zero without a
    // stop.
    EXPECT_EQ(hexOf(multiplyReal(real("1e-20"), real("1e-20"))), allZero);
    EXPECT_EQ(hexOf(multiplyReal(real("-2"), real("-3"))), hexOf(real("6")));
    EXPECT_EQ(hexOf(divideReal(real("-1"), real("8"))), hexOf(real("-0.125")));
}

TEST(DecimalText, FormatWhole) {
    struct Case {
        int64_t v;
        uint8_t capacity;
        const char* text;
    };
    // The capacity cuts the finished text from the left end and counts the sign, so -1234 in four
    // characters is "-123" and -7 in one is just "-". INT64_MIN is included because its magnitude
    // does not fit in int64_t, so a plain negation would overflow.
    const Case cases[] = {
        {0, 255, "0"},
        {-5, 255, "-5"},
        {1993, 255, "1993"},
        {7, 255, "7"},
        {-2147483648, 255, "-2147483648"},
        {2147483647, 4, "2147"},
        {12345, 4, "1234"},
        {-1234, 4, "-123"},
        {INT64_MIN, 255, "-9223372036854775808"},
        {INT64_MAX, 255, "9223372036854775807"},
        {-7, 1, "-"},
        {65535, 255, "65535"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatWhole(c.v, c.capacity).view(), c.text) << c.v;
}

TEST(ShortRealCredit, CreditsFromRateAndPoints) {
    struct Case {
        const char* rate;
        const char* points;
        const char* product;
        const char* credit;
    };
    // The credit is the product cut toward zero, so small rounding errors become visible: 61
    // percent of 100 gives 60.99999999999942 and a credit of 60. The text holds four characters at
    // most, which turns 19998 into "1999" and -1998 into "-199". A text that parseReal rejects
    // counts as zero, so a trailing blank or percent sign gives a credit of "0".
    const Case cases[] = {
        {"10", "10", "1e0", "1"},
        {"50", "7", "3.5e0", "3"},
        {"50", "1", "5e-1", "0"},
        {"33", "3", "9.8999999999978...e-1", "0"},
        {"100", "7", "7e0", "7"},
        {"7", "100", "7.0000000000073...e0", "7"},
        {"12.5", "8", "1e0", "1"},
        {"33.34", "3", "1.0002000000022...e0", "1"},
        {"29", "100", "2.9e1", "29"},
        {"35", "180", "6.3e1", "63"},
        {"61", "100", "6.0999999999942...e1", "60"},
        {"53", "1900", "1.0069999999991...e3", "1006"},
        {"57", "1700", "9.6899999999907...e2", "968"},
        {"0.1", "1000", "9.9999999999909...e-1", "0"},
        {"150", "1000", "1.5e3", "1500"},
        {"200", "9999", "1.9998e4", "1999"},
        {"999", "9999", "9.989001000011...e4", "9989"},
        {"10", "-999", "-9.9900000000023...e1", "-99"},
        {"200", "-999", "-1.998e3", "-199"},
        {"10", "-5", "-5e-1", "0"},
        {"-10", "10", "-1e0", "-1"},
        {"100", "  5", "5e0", "5"},
        {"100", "5 ", "0", "0"},
        {"100", "", "0", "0"},
        {"abc", "10", "0", "0"},
        {"10 ", "10", "0", "0"},
        {"10%", "10", "0", "0"},
        {" 10", "10", "1e0", "1"},
        {"100", "1e3", "1e3", "1000"},
        {"100", ".5e1", "5e0", "5"},
    };
    const ShortReal hundred = fromHex("87 00 00 00 00 48");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("rate \"") + c.rate + "\", points \"" + c.points + "\"");
        // The rate is divided by 100 before the multiplication, and the order matters: 61 * 100 /
        // 100 would be exactly 61, while 61 / 100 is rounded first and leads to 60.
        ShortReal product = multiplyReal(parseReal(c.points).value, divideReal(parseReal(c.rate).value, hundred));
        expectValue(product, c.product);
        // The points come first in this call, although the table lists the rate first.
        EXPECT_EQ(computeCredit(c.points, c.rate).view(), c.credit);
    }
}

TEST(ShortRealCredit, OutOfRangeCreditsStopWithTheCallersSite) {
    struct Case {
        const char* rate;
        const char* points;
        int code;
    };
    // The first two products are representable but too large for a 32-bit whole number, so
    // truncation stops with 207: 1e10 / 100 * 9999 is about 1e12. In the last, 1e36 * 9999 already
    // exceeds the largest real, so the multiplication stops with 205.
    const Case cases[] = {{"1e10", "9999", 207}, {"100", "9e9", 207}, {"1e38", "9999", 205}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("rate ") + c.rate + ", points " + c.points);
        const std::source_location site = std::source_location::current();
        // The site passes through computeCredit, so the message must name this caller whichever
        // inner step stops.
        ChildResult child = runInChild([&] { computeCredit(c.points, c.rate, site); });
        EXPECT_EQ(child.exitCode, c.code);
        EXPECT_EQ(child.output, stopMessage(c.code, site));
    }
}

}  // namespace
