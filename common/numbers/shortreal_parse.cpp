// Reading a decimal text as a ShortReal. The digits are gathered into one
// accumulator, each step rounded as the arithmetic rounds, and the decimal scale
// is applied at the end with the table of powers of ten, so a text always reads
// as the same six bytes.
#include <cstddef>
#include <cstdint>

#include "numbers/shortreal.h"
#include "numbers/shortreal_exact.h"

namespace {

constexpr ShortReal realTen = roundExact(10, 0, false).value;

// Exponents beyond this range are refused before any scaling.
constexpr int64_t exponentLimit = 63;
// The scale the table and three extra factors of ten can reach.
constexpr int64_t scaleLimit = 38;
// Below this scale the accumulator is first divided by the last table entry.
constexpr int64_t deepScale = -36;
// Once an exponent's value has reached this, a further digit is refused.
constexpr int64_t exponentDigitGuard = int64_t{1} << 28;

// The characters taken so far; a rejected text reports the position just past them.
struct Reader {
    std::string_view text;
    std::size_t taken = 0;

    bool atEnd() const { return taken >= text.size(); }
    char next() const { return atEnd() ? '\0' : text[taken]; }
    bool nextIs(char c) const { return !atEnd() && text[taken] == c; }
    bool nextIsDigit() const { return !atEnd() && next() >= '0' && next() <= '9'; }
    void take() { ++taken; }
};

ParsedReal rejectedAt(const Reader& reader) {
    return ParsedReal{ShortReal{}, static_cast<uint16_t>(reader.taken + 1)};
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// accumulator := accumulator * 10 + digit, the product and the sum each rounded.
// False when the product overflows.
bool appendDigit(ShortReal& accumulator, int digit) {
    RoundedReal product = exactProduct(accumulator, realTen);
    if (product.overflow) return false;
    UnpackedReal x = unpackReal(product.value);
    // The accumulator only ever holds whole numbers, so a negative exponent
    // drops nothing but zero bits; the largest exponent (87) still fits 128 bits.
    WideUnsigned whole = x.exponent >= 0 ? static_cast<WideUnsigned>(x.significand) << x.exponent
                                              : x.significand >> -x.exponent;
    accumulator = roundExact(whole + static_cast<unsigned>(digit), 0, false).value;
    return true;
}

// Takes decimal digits as long as they come. False when one overflows the accumulator.
bool takeDigits(Reader& reader, ShortReal& accumulator, int64_t& count) {
    while (reader.nextIsDigit()) {
        int digit = reader.next() - '0';
        reader.take();
        ++count;
        if (!appendDigit(accumulator, digit)) return false;
    }
    return true;
}

// The exponent after "E": an optional sign, then decimal digits or "$" and
// hexadecimal digits. False when there is no digit or a digit follows once the
// value has reached the guard.
bool takeExponent(Reader& reader, int64_t& exponent) {
    bool negative = false;
    if (reader.nextIs('+') || reader.nextIs('-')) {
        negative = reader.nextIs('-');
        reader.take();
    }
    bool hexadecimal = reader.nextIs('$');
    if (hexadecimal) reader.take();
    int64_t value = 0;
    int digits = 0;
    for (;;) {
        int digit = hexadecimal ? hexDigitValue(reader.next()) : (reader.nextIsDigit() ? reader.next() - '0' : -1);
        if (reader.atEnd() || digit < 0) break;
        if (value >= exponentDigitGuard) return false;
        value = value * (hexadecimal ? 16 : 10) + digit;
        reader.take();
        ++digits;
    }
    if (digits == 0) return false;
    // Hexadecimal digits are a 32-bit pattern: $FFFFFFFF is -1.
    if (hexadecimal && value >= (int64_t{1} << 31)) value -= int64_t{1} << 32;
    exponent = negative ? -value : value;
    return true;
}

// 10^|scale| as the table entry for the multiple of 4 times 10 for the rest,
// each factor rounded. |scale| is at most 38, so this never overflows.
ShortReal powerOfTen(int64_t magnitude) {
    ShortReal power = TenPowers[magnitude / 4];
    for (int64_t i = 0; i < magnitude % 4; ++i) power = exactProduct(power, realTen).value;
    return power;
}

}  // namespace

ParsedReal parseReal(std::string_view text) {
    Reader reader{text};
    while (reader.nextIs(' ')) reader.take();
    if (reader.atEnd()) return rejectedAt(reader);

    bool negative = false;
    if (reader.nextIs('+') || reader.nextIs('-')) {
        negative = reader.nextIs('-');
        reader.take();
    }

    ShortReal accumulator{};
    int64_t integerDigits = 0;
    if (!takeDigits(reader, accumulator, integerDigits)) return rejectedAt(reader);

    int64_t scale = 0;
    if (integerDigits == 0 && !reader.nextIs('.')) return rejectedAt(reader);
    if (reader.nextIs('.')) {
        reader.take();
        int64_t fractionDigits = 0;
        if (!takeDigits(reader, accumulator, fractionDigits)) return rejectedAt(reader);
        scale = -fractionDigits;
    }

    if (reader.nextIs('E') || reader.nextIs('e')) {
        reader.take();
        int64_t exponent = 0;
        if (!takeExponent(reader, exponent)) return rejectedAt(reader);
        if (exponent < -exponentLimit || exponent > exponentLimit) return rejectedAt(reader);
        scale += exponent;
    }

    if (scale < deepScale) {
        accumulator = exactQuotient(accumulator, TenPowers[9]).value;
        scale += 36;
    }
    if (scale < -scaleLimit || scale > scaleLimit) return rejectedAt(reader);
    if (scale >= 0) {
        RoundedReal scaled = exactProduct(accumulator, powerOfTen(scale));
        if (scaled.overflow) return rejectedAt(reader);
        accumulator = scaled.value;
    } else {
        // Dividing by at least 1 cannot overflow; an underflow is a zero.
        accumulator = exactQuotient(accumulator, powerOfTen(-scale)).value;
    }

    if (negative && !isZero(accumulator)) accumulator.bytes[5] = static_cast<uint8_t>(accumulator.bytes[5] | 0x80);
    if (!reader.atEnd()) return rejectedAt(reader);
    return ParsedReal{accumulator, 0};
}
