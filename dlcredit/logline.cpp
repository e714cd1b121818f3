// Cutting a transfer log line into its pieces.
#include "logline.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

std::string_view dropFirst(std::string_view t, std::size_t n) { return t.substr(n < t.size() ? n : t.size()); }

}  // namespace

// The first occurrence stands at position 2 exactly when the second character is
// the letter and the first is not: only two characters need looking at.
bool isRecordOfType(std::string_view line, char type) { return line.size() >= 2 && line[1] == type && line[0] != type; }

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

LogLinePieces cutLogLine(std::string_view line) {
    std::string_view t = dropFirst(line, 4);
    std::size_t comma = t.find(',');
    if (comma != std::string_view::npos) t.remove_prefix(comma + 1);
    t = dropFirst(t, 17);
    LogLinePieces pieces;
    comma = t.find(',');
    if (comma != std::string_view::npos) {
        pieces.fileName = t.substr(0, comma);
        t.remove_prefix(comma + 1);
    }
    pieces.tail = dropFirst(t, 4);
    return pieces;
}

std::string_view uploaderField(std::string_view line) {
    std::string_view t = dropFirst(line, 4);
    std::size_t comma = t.find(',');
    if (comma == std::string_view::npos) return {};
    t = t.substr(0, comma);
    return t.substr(0, t.size() < 30 ? t.size() : 30);
}
