// The byte-scanning kernels.
#include "text/bytescan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 paths are compiled for that instruction set alone, whatever the build's
// target, and used only when the processor running the program has it.
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define BYTESCAN_AVX2 1
#include <immintrin.h>
#endif

inline constexpr uint8_t scanCtrlZ = 0x1A;

namespace {

#if defined(BYTESCAN_AVX2)
bool processorHasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}
#endif

// The breaks of bytes [from, n) of p, 64 to a mask: the portable path, and the
// last, partial mask of every path.
void breakMasksByteByByte(const uint8_t* p, std::size_t from, std::size_t n, uint64_t* masks) {
    for (std::size_t base = from; base < n; base += 64) {
        std::size_t stop = n - base < 64 ? n - base : 64;
        uint64_t mask = 0;
        for (std::size_t j = 0; j < stop; ++j) {
            if (isLineBreak(p[base + j])) mask |= uint64_t{1} << j;
        }
        masks[base / 64] = mask;
    }
}

#if defined(__SSE2__)
// Whole masks, sixteen bytes at a time; returns where the whole ones end.
std::size_t breakMasksSse2(const uint8_t* p, std::size_t n, uint64_t* masks) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i z = _mm_set1_epi8(static_cast<char>(scanCtrlZ));
    auto breaksAt = [&](std::size_t i) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
        return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(lineEnd, _mm_cmpeq_epi8(v, z)))));
    };
    std::size_t base = 0;
    for (; base + 64 <= n; base += 64) {
        masks[base / 64] = breaksAt(base) | breaksAt(base + 16) << 16 | breaksAt(base + 32) << 32 | breaksAt(base + 48) << 48;
    }
    return base;
}
#endif

#if defined(BYTESCAN_AVX2)
__attribute__((target("avx2"))) inline uint64_t breaksOf32(const uint8_t* at) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    __m256i lineEnd = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
    __m256i found = _mm256_or_si256(lineEnd, _mm256_cmpeq_epi8(v, _mm256_set1_epi8(static_cast<char>(scanCtrlZ))));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(found)));
}

__attribute__((target("avx2"))) std::size_t breakMasksAvx2(const uint8_t* p, std::size_t n, uint64_t* masks) {
    std::size_t base = 0;
    for (; base + 64 <= n; base += 64) masks[base / 64] = breaksOf32(p + base) | breaksOf32(p + base + 32) << 32;
    return base;
}
#endif

// The places [from, places) where text may start, tested W at a time on three of
// its characters; kept in the three kernels' common shape.
struct TextProbe {
    const uint8_t* p;
    const char* text;
    std::size_t k;
    std::size_t middle;
    bool fullMatch(std::size_t at) const { return std::memcmp(p + at, text, k) == 0; }
};

std::size_t findTextByteByByte(const TextProbe& t, std::size_t from, std::size_t places, std::size_t none) {
    const auto first = static_cast<uint8_t>(t.text[0]);
    const auto last = static_cast<uint8_t>(t.text[t.k - 1]);
    const auto middle = static_cast<uint8_t>(t.text[t.middle]);
    for (std::size_t i = from; i < places; ++i) {
        if (t.p[i] == first && t.p[i + t.k - 1] == last && t.p[i + t.middle] == middle && t.fullMatch(i)) return i;
    }
    return none;
}

#if defined(__SSE2__)
std::size_t findTextSse2(const TextProbe& t, std::size_t& from, std::size_t places) {
    const __m128i first = _mm_set1_epi8(t.text[0]);
    const __m128i last = _mm_set1_epi8(t.text[t.k - 1]);
    const __m128i middle = _mm_set1_epi8(t.text[t.middle]);
    for (; from + 16 <= places; from += 16) {
        const uint8_t* at = t.p + from;
        __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), first);
        __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + t.k - 1)), last);
        __m128i c = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at + t.middle)), middle);
        auto fits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_and_si128(a, b), c)));
        for (; fits != 0; fits &= fits - 1) {
            std::size_t place = from + static_cast<std::size_t>(__builtin_ctz(fits));
            if (t.fullMatch(place)) return place;
        }
    }
    return SIZE_MAX;
}
#endif

#if defined(BYTESCAN_AVX2)
__attribute__((target("avx2"))) std::size_t findTextAvx2(const TextProbe& t, std::size_t& from, std::size_t places) {
    const __m256i first = _mm256_set1_epi8(t.text[0]);
    const __m256i last = _mm256_set1_epi8(t.text[t.k - 1]);
    const __m256i middle = _mm256_set1_epi8(t.text[t.middle]);
    for (; from + 32 <= places; from += 32) {
        const uint8_t* at = t.p + from;
        __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), first);
        __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + t.k - 1)), last);
        __m256i c = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + t.middle)), middle);
        auto fits = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_and_si256(_mm256_and_si256(a, b), c)));
        for (; fits != 0; fits &= fits - 1) {
            std::size_t place = from + static_cast<std::size_t>(__builtin_ctz(fits));
            if (t.fullMatch(place)) return place;
        }
    }
    return SIZE_MAX;
}
#endif

}  // namespace

void lineBreakMasks(const uint8_t* p, std::size_t n, uint64_t* masks) {
    std::size_t whole = 0;  // the bytes of the whole masks done by a vector path
#if defined(BYTESCAN_AVX2) && defined(__SSE2__)
    whole = processorHasAvx2() ? breakMasksAvx2(p, n, masks) : breakMasksSse2(p, n, masks);
#elif defined(BYTESCAN_AVX2)
    if (processorHasAvx2()) whole = breakMasksAvx2(p, n, masks);
#elif defined(__SSE2__)
    whole = breakMasksSse2(p, n, masks);
#endif
    breakMasksByteByByte(p, whole, n, masks);
}

std::size_t findText(const uint8_t* p, std::size_t n, std::size_t from, std::string_view text) {
    std::size_t k = text.size();
    if (k == 0 || k > n || from > n - k) return n;
    std::size_t places = n - k + 1;
    TextProbe probe{p, text.data(), k, k / 2};
    std::size_t found = SIZE_MAX;
#if defined(BYTESCAN_AVX2)
    if (processorHasAvx2()) found = findTextAvx2(probe, from, places);
#endif
#if defined(__SSE2__)
    if (found == SIZE_MAX) found = findTextSse2(probe, from, places);
#endif
    if (found != SIZE_MAX) return found;
    return findTextByteByByte(probe, from, places, n);
}

// Index of the first line break (CR, LF) or Ctrl-Z among the n bytes at p, or n
// when there is none: one pass over the bytes, sixteen at a time where the
// processor allows it.
std::size_t untilLineBreak(const uint8_t* p, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i z = _mm_set1_epi8(static_cast<char>(scanCtrlZ));
        auto breaksAt = [&](std::size_t i) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(lineEnd, _mm_cmpeq_epi8(v, z))));
        };
        std::size_t i = 0;
        for (; i + 16 <= n; i += 16) {
            if (unsigned found = breaksAt(i)) return i + static_cast<std::size_t>(__builtin_ctz(found));
        }
        if (i == n) return n;
        // The last bytes, in a block that ends with them and so overlaps the one before.
        std::size_t last = n - 16;
        unsigned found = breaksAt(last) >> (i - last);
        return found ? i + static_cast<std::size_t>(__builtin_ctz(found)) : n;
    }
#endif
    for (std::size_t i = 0; i < n; ++i) {
        if (isLineBreak(p[i])) return i;
    }
    return n;
}

void LineNeedle::set(std::string_view text) {
    text_ = text;
    if (text.empty()) return;
    std::memset(first_, text.front(), sizeof first_);
    std::memset(last_, text.back(), sizeof last_);
}

bool LineNeedle::occursIn(std::string_view line) const {
    std::size_t k = text_.size();
    if (k == 0 || k > line.size()) return false;
    const char* hay = line.data();
    const char* needle = text_.data();
    if (k == 1) return std::memchr(hay, needle[0], line.size()) != nullptr;
    std::size_t places = line.size() - k + 1;  // where the text may start
    std::size_t i = 0;
#if defined(__SSE2__)
    // The places whose first and last characters both fit, sixteen at a time; only
    // those are compared in full.
    const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(first_));
    const __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(last_));
    auto fitsAt = [&](std::size_t from) {
        __m128i atFirst = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + from)), first);
        __m128i atLast = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + from + k - 1)), last);
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(atFirst, atLast)));
    };
    auto anyOccurs = [&](std::size_t from, unsigned fits) {
        for (; fits != 0; fits &= fits - 1) {
            std::size_t at = from + static_cast<std::size_t>(__builtin_ctz(fits));
            if (std::memcmp(hay + at + 1, needle + 1, k - 2) == 0) return true;
        }
        return false;
    };
    if (places >= 16) {
        for (; i + 16 <= places; i += 16) {
            if (anyOccurs(i, fitsAt(i))) return true;
        }
        if (i == places) return false;
        // The last places, in a block that ends with them and overlaps the one before.
        std::size_t tail = places - 16;
        return anyOccurs(i, fitsAt(tail) >> (i - tail));
    }
#endif
    for (; i < places; ++i) {
        if (hay[i] == needle[0] && hay[i + k - 1] == needle[k - 1] && std::memcmp(hay + i + 1, needle + 1, k - 2) == 0)
            return true;
    }
    return false;
}

bool occursInLine(std::string_view needle, std::string_view line) {
    LineNeedle n;
    n.set(needle);
    return n.occursIn(line);
}

