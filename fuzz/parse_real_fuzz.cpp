// parseReal over any text, and the arithmetic on what it reads. Properties:
// - a rejected text gives zero and a position within the text (or just past it);
//   every zero is six zero bytes;
// - a text outside the accepted forms is rejected; so is one whose exponent has a
//   digit after its value has reached 2^28 or lies outside -63..63, or whose scale
//   is out of range, at the position where reading stops; a number of at most 30
//   digits, below 10^37, is accepted; a blank in front changes nothing but the
//   position;
// - a whole number n written by formatWhole reads back as exactly the six bytes of
//   n built from the integer, and truncates back to n;
// - multiplyReal, divideReal and truncateReal agree with the same operations in
//   wider binary arithmetic, and stop with 200, 205 or 207 exactly when they must,
//   through the run-time stop and its message.
//
// Input: one byte k, then a text of k bytes (cut to what is there) and a second
// text of the rest, each cut to 255 characters.
#include <bit>
#include <cmath>
#include <cstring>

#include "fuzz_support.h"
#include "memory_files.h"
#include "runtime/runtime.h"
#include "numbers/shortreal.h"

namespace {

using Wide = long double;  // 64 significant bits: every ShortReal exactly
__extension__ typedef unsigned __int128 WideUnsigned;

// magnitude * 2^power as six bytes; magnitude has at most 40 significant bits.
ShortReal fromBinary(uint64_t magnitude, int power, bool negative) {
    ShortReal r{};
    if (magnitude == 0) return r;
    int length = static_cast<int>(std::bit_width(magnitude));
    uint64_t significand = magnitude << (40 - length);
    uint64_t fraction = significand & ((uint64_t{1} << 39) - 1);
    r.bytes[0] = static_cast<uint8_t>(128 + length + power);
    for (int i = 0; i < 5; ++i) r.bytes[1 + i] = static_cast<uint8_t>(fraction >> (8 * i));
    if (negative) r.bytes[5] = static_cast<uint8_t>(r.bytes[5] | 0x80);
    return r;
}

// n as six bytes, from the integer alone.
ShortReal fromWhole(int64_t n) {
    uint64_t magnitude = n < 0 ? uint64_t{0} - static_cast<uint64_t>(n) : static_cast<uint64_t>(n);
    return fromBinary(magnitude, 0, n < 0);
}

Wide toWide(ShortReal r) {
    if (r.bytes[0] == 0) return 0;
    uint64_t fraction = 0;
    for (int i = 0; i < 5; ++i) fraction |= uint64_t{r.bytes[1 + i]} << (8 * i);
    bool negative = (fraction >> 39) != 0;
    uint64_t significand = (fraction & ((uint64_t{1} << 39) - 1)) | (uint64_t{1} << 39);
    Wide magnitude = std::ldexp(static_cast<Wide>(significand), r.bytes[0] - 168);
    return negative ? -magnitude : magnitude;
}

bool allZero(ShortReal r) {
    for (uint8_t b : r.bytes) {
        if (b != 0) return false;
    }
    return true;
}

std::string hexOf(ShortReal r) {
    char s[24];
    std::snprintf(s, sizeof s, "%02X %02X %02X %02X %02X %02X", r.bytes[0], r.bytes[1], r.bytes[2], r.bytes[3],
                  r.bytes[4], r.bytes[5]);
    return s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

int hexValue(char c) { return isDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

struct Form {
    bool accepted = false;  // blanks, sign, digits and point, exponent, nothing more
    bool exponent = false;  // it has an exponent
    std::size_t digits = 0;       // digits before the exponent
    std::size_t significant = 0;  // of them, those from the first one that is not 0
    // For a short decimal exponent: the digits as a number (while below 2^40), the
    // power of ten the text puts after them, and the sign.
    uint64_t number = 0;
    int64_t scale = 0;
    bool negative = false;
    bool exact = true;  // number holds all the digits
    // The position code of a rejection by the exponent's own rules or by the scale's
    // range, 0 when none applies. Reading stops there unless the digits themselves
    // overflowed first, which takes at least 39 of them.
    std::size_t rejectedAt = 0;
};

Form formOf(std::string_view t) {
    Form form;
    std::size_t i = 0;
    auto at = [&](std::size_t k) { return k < t.size() ? t[k] : '\0'; };
    auto digit = [&](char c) {
        ++form.digits;
        if (form.significant > 0 || c != '0') ++form.significant;
        if (!form.exact) return;
        form.number = form.number * 10 + static_cast<uint64_t>(c - '0');
        if (form.number >= uint64_t{1} << 40) form.exact = false;
    };
    while (at(i) == ' ') ++i;
    if (at(i) == '+' || at(i) == '-') form.negative = t[i++] == '-';
    while (isDigit(at(i))) digit(t[i++]);
    if (at(i) == '.') {
        ++i;
        while (isDigit(at(i))) digit(t[i++]), --form.scale;
    } else if (form.digits == 0) {
        return form;
    }
    if (at(i) == 'e' || at(i) == 'E') {
        form.exponent = true;
        ++i;
        bool negative = false;
        if (at(i) == '+' || at(i) == '-') negative = t[i++] == '-';
        bool hexadecimal = at(i) == '$';
        if (hexadecimal) ++i;
        std::size_t start = i;
        uint64_t value = 0;
        while (hexadecimal ? isHexDigit(at(i)) : isDigit(at(i))) {
            // A further digit once the value has reached 2^28 is not taken.
            if (value >= 268435456) {
                form.rejectedAt = i + 1;
                return form;
            }
            value = value * (hexadecimal ? 16 : 10) + static_cast<uint64_t>(hexValue(t[i]));
            ++i;
        }
        if (i == start) return form;
        // Hexadecimal digits are a 32-bit pattern, read as a signed number.
        int64_t exponent = hexadecimal ? static_cast<int32_t>(static_cast<uint32_t>(value)) : static_cast<int64_t>(value);
        if (negative) exponent = -exponent;
        if (exponent < -63 || exponent > 63) {
            form.rejectedAt = i + 1;
            return form;
        }
        form.scale += exponent;
    }
    // Below -36 the scale is first brought up by 36; then it must lie within -38..38.
    int64_t scale = form.scale < -36 ? form.scale + 36 : form.scale;
    if (scale < -38 || scale > 38) form.rejectedAt = i + 1;
    form.accepted = i == t.size();
    return form;
}

// The value of a text whose digits read without rounding (below 2^40) and whose
// scale the exact powers of ten reach (10^17 at most), when that value is a
// ShortReal itself: then reading it must give exactly that value.
bool exactValue(const Form& form, ShortReal& value) {
    if (!form.accepted || form.rejectedAt != 0 || !form.exact || form.scale < -17 || form.scale > 17) return false;
    WideUnsigned magnitude = form.number;
    int power = 0;
    for (int64_t k = 0; k < form.scale; ++k) magnitude *= 10;
    for (int64_t k = 0; k < -form.scale; ++k) {
        if (magnitude % 5 != 0) return false;  // no finite binary fraction
        magnitude /= 5;
        --power;
    }
    while (magnitude != 0 && magnitude % 2 == 0) magnitude /= 2, ++power;
    if (magnitude >= WideUnsigned{1} << 40) return false;
    value = fromBinary(static_cast<uint64_t>(magnitude), power, form.negative);
    return true;
}

// The stop an operation ended with: 0 when it returned, and then its result.
struct Stopped {
    int code = 0;
    ShortReal value{};
    int32_t whole = 0;
};

template <typename Body>
Stopped catchStop(Body body) {
    Stopped s;
    s.code = memfs::runToEnd([&] { body(s); });
    if (s.code == -1) {
        s.code = 0;
        FUZZ_CHECK(memfs::console().empty(), "output without a stop: %s", shown(memfs::console()).c_str());
        return s;
    }
    // "Runtime error NNN at XXXX:XXXX." and CR LF.
    const std::string& message = memfs::console();
    char expected[32];
    std::snprintf(expected, sizeof expected, "Runtime error %03d at ", s.code);
    bool wellFormed = message.size() == 33 && message.compare(0, 21, expected) == 0 && message[25] == ':' &&
                      message.compare(30, 3, ".\r\n") == 0;
    for (std::size_t i : {21u, 22u, 23u, 24u, 26u, 27u, 28u, 29u}) {
        wellFormed = wellFormed && i < message.size() && std::strchr("0123456789ABCDEF", message[i]) != nullptr;
    }
    FUZZ_CHECK(wellFormed, "stop message \"%s\"", shown(message).c_str());
    memfs::reset();
    return s;
}

constexpr Wide largest = 0x1p127L;    // a rounded magnitude of this or more overflows
constexpr Wide smallest = 0x1p-128L;  // a rounded magnitude below this is zero

// A product or quotient r of the operands, whose exact value is near `exact`
// (the wide result, off by at most 2^-63 of itself): the stop or the value must be
// what 40-bit rounding gives. Results too close to a limit to tell are let pass.
void checkRounded(const char* what, const Stopped& s, Wide exact, ShortReal a, ShortReal b) {
    Wide magnitude = std::fabs(exact);
    const Wide slack = 0x1p-60L;
    if (magnitude >= largest * (1 + slack)) {
        FUZZ_CHECK(s.code == 205, "%s of %s and %s: stop %d, expected 205", what, hexOf(a).c_str(), hexOf(b).c_str(),
                   s.code);
        return;
    }
    if (magnitude < largest * (1 - 0x1p-39L)) {
        FUZZ_CHECK(s.code == 0, "%s of %s and %s: stop %d", what, hexOf(a).c_str(), hexOf(b).c_str(), s.code);
    }
    if (s.code != 0) return;
    Wide got = toWide(s.value);
    if (magnitude < smallest * (1 - 0x1p-39L)) {
        FUZZ_CHECK(allZero(s.value), "%s of %s and %s: %s, expected zero", what, hexOf(a).c_str(), hexOf(b).c_str(),
                   hexOf(s.value).c_str());
        return;
    }
    if (magnitude < smallest * (1 + slack)) return;
    // Within half a unit in the last of 40 places, and of the right sign.
    FUZZ_CHECK(std::fabs(got - exact) <= magnitude * (0x1p-40L + slack) && (got < 0) == (exact < 0),
               "%s of %s and %s: %s (%Lg), expected %Lg", what, hexOf(a).c_str(), hexOf(b).c_str(),
               hexOf(s.value).c_str(), got, exact);
}

void checkTruncate(ShortReal a) {
    Stopped s = catchStop([&](Stopped& out) { out.whole = truncateReal(a); });
    Wide whole = std::trunc(toWide(a));
    if (whole < -2147483648.0L || whole > 2147483647.0L) {
        FUZZ_CHECK(s.code == 207, "truncate %s: stop %d, expected 207", hexOf(a).c_str(), s.code);
        return;
    }
    FUZZ_CHECK(s.code == 0 && static_cast<Wide>(s.whole) == whole, "truncate %s: stop %d, %d, expected %Lg",
               hexOf(a).c_str(), s.code, s.whole, whole);
}

// formatWhole of n, read back, is n; at a smaller capacity it is the first part.
void checkWhole(int64_t n, uint8_t capacity) {
    Text255 text = formatWhole(n, 255);
    ParsedReal back = parseReal(text.view());
    FUZZ_CHECK(back.code == 0 && back.value == fromWhole(n), "\"%s\" reads as %s code %d, expected %s",
               shown(text.view()).c_str(), hexOf(back.value).c_str(), back.code, hexOf(fromWhole(n)).c_str());
    Stopped t = catchStop([&](Stopped& out) { out.whole = truncateReal(back.value); });
    FUZZ_CHECK(t.code == 0 && t.whole == n, "truncate of %lld gives %d (stop %d)", static_cast<long long>(n), t.whole,
               t.code);
    if (capacity == 0) capacity = 1;
    Text255 cut = formatWhole(n, capacity);
    FUZZ_CHECK(text.view().substr(0, capacity) == cut.view(), "formatWhole(%lld, %d) is \"%s\"",
               static_cast<long long>(n), capacity, shown(cut.view()).c_str());
}

void checkParse(std::string_view text) {
    ParsedReal parsed = parseReal(text);
    FUZZ_CHECK(parsed.code <= text.size() + 1, "\"%s\": position %d", shown(text).c_str(), parsed.code);
    FUZZ_CHECK(parsed.code == 0 || allZero(parsed.value), "\"%s\" rejected at %d with the value %s",
               shown(text).c_str(), parsed.code, hexOf(parsed.value).c_str());
    FUZZ_CHECK(parsed.value.bytes[0] != 0 || allZero(parsed.value), "\"%s\": a zero with bytes %s",
               shown(text).c_str(), hexOf(parsed.value).c_str());
    Form form = formOf(text);
    FUZZ_CHECK(form.accepted || parsed.code != 0, "\"%s\" is no number but reads as %s", shown(text).c_str(),
               hexOf(parsed.value).c_str());
    if (form.rejectedAt != 0) {
        FUZZ_CHECK(parsed.code == form.rejectedAt || (form.digits > 38 && parsed.code != 0),
                   "\"%s\" reads as %s code %d, expected a rejection at %zu", shown(text).c_str(),
                   hexOf(parsed.value).c_str(), parsed.code, form.rejectedAt);
    }
    // Up to 30 digits, with a value below 10^37, fit: nothing can overflow.
    FUZZ_CHECK(!form.accepted || form.rejectedAt != 0 || form.digits > 30 ||
                   static_cast<int64_t>(form.significant) + form.scale > 37 || parsed.code == 0,
               "\"%s\" rejected at %d", shown(text).c_str(), parsed.code);
    ShortReal exact;
    if (exactValue(form, exact)) {
        FUZZ_CHECK(parsed.code == 0 && parsed.value == exact, "\"%s\" reads as %s code %d, exactly it is %s",
                   shown(text).c_str(), hexOf(parsed.value).c_str(), parsed.code, hexOf(exact).c_str());
    }
    if (text.size() < 255) {
        // Appended, not " " + std::string: GCC 12 at -O3 warns falsely (-Wrestrict)
        // about a literal added in front of a temporary string.
        std::string blank = " ";
        blank += text;
        ParsedReal shifted = parseReal(blank);
        FUZZ_CHECK(shifted.value == parsed.value && shifted.code == (parsed.code == 0 ? 0 : parsed.code + 1),
                   "\"%s\": %s code %d, with a blank in front %s code %d", shown(text).c_str(),
                   hexOf(parsed.value).c_str(), parsed.code, hexOf(shifted.value).c_str(), shifted.code);
    }
}

uint64_t hashOf(const uint8_t* data, std::size_t size) {
    uint64_t h = 14695981039346656037u;
    for (std::size_t i = 0; i < size; ++i) h = (h ^ data[i]) * 1099511628211u;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    memfs::reset();
    memfs::install();
    FuzzInput input(data, size);
    std::string first = input.bytes(input.byte()).substr(0, 255);
    std::string second = input.rest().substr(0, 255);

    checkParse(first);
    checkParse(second);
    ShortReal a = parseReal(first).value;
    ShortReal b = parseReal(second).value;

    // Whole numbers: one of any size, a small one, and what the first text truncates to.
    uint64_t h = hashOf(data, size);
    checkWhole(static_cast<int32_t>(static_cast<uint32_t>(h)), static_cast<uint8_t>(h >> 32));
    checkWhole(static_cast<int64_t>((h >> 40) & 0xFFFF) - 0x8000, static_cast<uint8_t>(h >> 56));
    Stopped whole = catchStop([&](Stopped& out) { out.whole = truncateReal(a); });
    if (whole.code == 0) checkWhole(whole.whole, 255);

    Stopped product = catchStop([&](Stopped& out) { out.value = multiplyReal(a, b); });
    checkRounded("product", product, toWide(a) * toWide(b), a, b);
    Stopped quotient = catchStop([&](Stopped& out) { out.value = divideReal(a, b); });
    if (allZero(b)) {
        FUZZ_CHECK(quotient.code == 200, "division of %s by zero: stop %d", hexOf(a).c_str(), quotient.code);
    } else {
        checkRounded("quotient", quotient, toWide(a) / toWide(b), a, b);
    }
    checkTruncate(a);
    checkTruncate(b);
    if (product.code == 0) checkTruncate(product.value);
    return 0;
}
