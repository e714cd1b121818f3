// The byte-scanning kernels.
#include "text/bytescan.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

inline constexpr uint8_t scanCtrlZ = 0x1A;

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

