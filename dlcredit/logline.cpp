// Cutting a transfer log line into its pieces.
#include "logline.h"

#include <cstdint>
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
    auto fitsWhole = [&](std::size_t at) { return std::memcmp(hay + at + 1, needle + 1, k - 2) == 0; };
#if defined(__SSE2__)
    if (places >= 16) {
        // The places whose first and last characters both fit, sixteen at a time,
        // up to 64 places in one go; only those are compared in full. The last
        // sixteen places are looked at in a block that ends with them and may
        // overlap places already looked at.
        const __m128i first = _mm_load_si128(reinterpret_cast<const __m128i*>(first_));
        const __m128i last = _mm_load_si128(reinterpret_cast<const __m128i*>(last_));
        for (std::size_t group = 0; group < places; group += 64) {
            std::size_t count = places - group < 64 ? places - group : 64;
            uint64_t fits = 0;
            for (std::size_t i = 0; i < count; i += 16) {
                std::size_t from = group + i + 16 <= places ? group + i : places - 16;
                __m128i atFirst = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + from)), first);
                __m128i atLast = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(hay + from + k - 1)), last);
                auto bits = static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(atFirst, atLast))));
                fits |= from >= group ? bits << (from - group) : bits >> (group - from);
            }
            for (; fits != 0; fits &= fits - 1) {
                if (fitsWhole(group + static_cast<std::size_t>(__builtin_ctzll(fits)))) return true;
            }
        }
        return false;
    }
#endif
    for (std::size_t i = 0; i < places; ++i) {
        if (hay[i] == needle[0] && hay[i + k - 1] == needle[k - 1] && fitsWhole(i)) return true;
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
