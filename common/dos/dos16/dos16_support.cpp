// The few routines of a C library that the compiler and the shared code call,
// for a program that links none: copying and comparing memory and texts, 64-bit
// division, a text formatter for %s, and the ends of a run that cannot go on.
// Written plainly: the programs' time is spent in DOS, not here.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

extern "C" {

void* memcpy(void* destination, const void* source, size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    while (n-- > 0) *d++ = *s++;
    return destination;
}

void* memmove(void* destination, const void* source, size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    const auto* s = static_cast<const unsigned char*>(source);
    if (d < s) {
        while (n-- > 0) *d++ = *s++;
    } else {
        while (n-- > 0) d[n] = s[n];
    }
    return destination;
}

void* memset(void* destination, int c, size_t n) {
    auto* d = static_cast<unsigned char*>(destination);
    while (n-- > 0) *d++ = static_cast<unsigned char>(c);
    return destination;
}

int memcmp(const void* a, const void* b, size_t n) {
    const auto* p = static_cast<const unsigned char*>(a);
    const auto* q = static_cast<const unsigned char*>(b);
    for (; n > 0; --n, ++p, ++q) {
        if (*p != *q) return *p < *q ? -1 : 1;
    }
    return 0;
}

void* memchr(const void* s, int c, size_t n) {
    const auto* p = static_cast<const unsigned char*>(s);
    for (; n > 0; --n, ++p) {
        if (*p == static_cast<unsigned char>(c)) return const_cast<unsigned char*>(p);
    }
    return nullptr;
}

size_t strlen(const char* s) {
    size_t n = 0;
    while (s[n] != 0) ++n;
    return n;
}

int strncmp(const char* a, const char* b, size_t n) {
    for (; n > 0; --n, ++a, ++b) {
        auto p = static_cast<unsigned char>(*a), q = static_cast<unsigned char>(*b);
        if (p != q) return p < q ? -1 : 1;
        if (p == 0) return 0;
    }
    return 0;
}

int strcmp(const char* a, const char* b) { return strncmp(a, b, static_cast<size_t>(-1)); }

char* strcpy(char* destination, const char* source) {
    char* d = destination;
    while ((*d++ = *source++) != 0) {
    }
    return destination;
}

char* strncpy(char* destination, const char* source, size_t n) {
    size_t i = 0;
    for (; i < n && source[i] != 0; ++i) destination[i] = source[i];
    for (; i < n; ++i) destination[i] = 0;
    return destination;
}

char* strchr(const char* s, int c) {
    for (;; ++s) {
        if (*s == static_cast<char>(c)) return const_cast<char*>(s);
        if (*s == 0) return nullptr;
    }
}

size_t strcspn(const char* s, const char* reject) {
    size_t n = 0;
    while (s[n] != 0 && strchr(reject, s[n]) == nullptr) ++n;
    return n;
}

char* strrchr(const char* s, int c) {
    const char* found = nullptr;
    for (;; ++s) {
        if (*s == static_cast<char>(c)) found = s;
        if (*s == 0) return const_cast<char*>(found);
    }
}

// Formats %s, %d and %u (an int or unsigned int) and %% into the buffer, cut to
// its size; any other conversion is copied as it stands. The result is the
// length the whole text would have.
int vsnprintf(char* buffer, size_t size, const char* format, va_list arguments) {
    size_t length = 0;
    auto put = [&](char c) {
        if (length + 1 < size) buffer[length] = c;
        ++length;
    };
    auto putNumber = [&](unsigned value) {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n > 0) put(digits[--n]);
    };
    for (const char* f = format; *f != 0; ++f) {
        char conversion = f[0] == '%' ? f[1] : 0;
        if (conversion == 's') {
            for (const char* s = va_arg(arguments, const char*); *s != 0; ++s) put(*s);
        } else if (conversion == 'u') {
            putNumber(va_arg(arguments, unsigned));
        } else if (conversion == 'd') {
            int value = va_arg(arguments, int);
            if (value < 0) put('-');
            putNumber(value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value));
        } else if (conversion == '%') {
            put('%');
        } else {
            put(*f);
            continue;
        }
        ++f;
    }
    if (size > 0) buffer[length < size ? length : size - 1] = 0;
    return static_cast<int>(length);
}

int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    int length = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    return length;
}

// 64-bit shifts, which the compiler calls where it saves code: done on the two
// 32-bit halves.
uint64_t __ashldi3(uint64_t a, int b) {
    auto low = static_cast<uint32_t>(a), high = static_cast<uint32_t>(a >> 32);
    if (b >= 32) return static_cast<uint64_t>(low << (b - 32)) << 32;
    if (b == 0) return a;
    return static_cast<uint64_t>(high << b | low >> (32 - b)) << 32 | static_cast<uint32_t>(low << b);
}

uint64_t __lshrdi3(uint64_t a, int b) {
    auto low = static_cast<uint32_t>(a), high = static_cast<uint32_t>(a >> 32);
    if (b >= 32) return high >> (b - 32);
    if (b == 0) return a;
    return static_cast<uint64_t>(high >> b) << 32 | (low >> b | high << (32 - b));
}

int64_t __ashrdi3(int64_t a, int b) {
    auto low = static_cast<uint32_t>(a);
    auto high = static_cast<int32_t>(static_cast<uint64_t>(a) >> 32);
    if (b >= 32) return static_cast<int64_t>(high >> (b - 32));
    if (b == 0) return a;
    uint32_t newLow = low >> b | static_cast<uint32_t>(high) << (32 - b);
    return static_cast<int64_t>(static_cast<uint64_t>(static_cast<uint32_t>(high >> b)) << 32 | newLow);
}

// 64-bit division, by shifting and subtracting: the 386 divides 32 bits at most.
uint64_t __udivmoddi4(uint64_t dividend, uint64_t divisor, uint64_t* remainder) {
    uint64_t quotient = 0;
    uint64_t rest = 0;
    if (divisor == 0) {
        // As the processor would: the division fault.
        volatile uint32_t zero = 0;
        quotient = 1 / zero;
    }
    for (int bit = 63; bit >= 0; --bit) {
        rest = rest << 1 | (dividend >> bit & 1);
        if (rest >= divisor) {
            rest -= divisor;
            quotient |= uint64_t{1} << bit;
        }
    }
    if (remainder) *remainder = rest;
    return quotient;
}

uint64_t __udivdi3(uint64_t a, uint64_t b) { return __udivmoddi4(a, b, nullptr); }

uint64_t __umoddi3(uint64_t a, uint64_t b) {
    uint64_t rest;
    __udivmoddi4(a, b, &rest);
    return rest;
}

int64_t __divdi3(int64_t a, int64_t b) {
    uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    uint64_t q = __udivmoddi4(ua, ub, nullptr);
    return static_cast<int64_t>((a < 0) != (b < 0) ? 0 - q : q);
}

int64_t __moddi3(int64_t a, int64_t b) {
    uint64_t ua = a < 0 ? 0 - static_cast<uint64_t>(a) : static_cast<uint64_t>(a);
    uint64_t ub = b < 0 ? 0 - static_cast<uint64_t>(b) : static_cast<uint64_t>(b);
    uint64_t rest;
    __udivmoddi4(ua, ub, &rest);
    return static_cast<int64_t>(a < 0 ? 0 - rest : rest);
}

// A run that cannot go on (a check of the library that must never fail): said on
// standard error, and ended with 255 through the table, which hands over what it
// holds back first.
[[noreturn]] void abort() {
    dos->errorOut("abnormal end of the program");
    dos->exitProcess(255);
    for (;;) {
    }
}

// Destructors of globals are never run: a run ends through the table's exit.
int __cxa_atexit(void (*)(void*), void*, void*) { return 0; }
void* __dso_handle = nullptr;

}  // extern "C"

// The bounds check of the library's string views: a fault of the program itself.
namespace std {
void __throw_out_of_range_fmt(const char*, ...) { abort(); }
}  // namespace std
