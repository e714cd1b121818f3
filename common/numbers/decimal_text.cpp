// Whole numbers written as decimal text.
#include "numbers/shortreal.h"

Text255 formatWhole(int64_t v, uint8_t capacity) {
    // The magnitude is taken in unsigned arithmetic, so the most negative value
    // needs no larger type.
    uint64_t magnitude = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);

    Text255 text;
    if (v < 0 && text.length < capacity) text.chars[text.length++] = '-';
    while (count > 0 && text.length < capacity) text.chars[text.length++] = digits[--count];
    return text;
}
