// The byte-scanning kernels. The portable paths take the line rules from
// linerules.h; the vector paths compare with the same CR, LF and Ctrl-Z bytes,
// sixteen or 32 at a time, and are held to the portable ones by the tests.
#include "text/bytescan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// The AVX2 paths are compiled for that instruction set alone, whatever the build's
// target, and used only when the processor running the program has it. A build
// may ask for the portable paths alone (the DOS programs, in real mode).
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__)) && !defined(UPLOADCREDIT_SCAN_PORTABLE_ONLY)
#define BYTESCAN_AVX2 1
#include <immintrin.h>
#endif
// The 64-byte paths (AVX-512BW) on 64-bit Linux builds: a Windows build keeps to
// AVX2, since its compiler cannot be relied on to align the stack for 64-byte
// vectors it spills.
#if defined(BYTESCAN_AVX2) && defined(__x86_64__) && !defined(_WIN32)
#define BYTESCAN_AVX512 1
#endif

namespace {

ScanPaths allowedPaths = ScanPaths::best;

#if defined(BYTESCAN_AVX2)
// Looked at once, as the program starts.
const bool avx2Present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

bool processorHasAvx2() { return avx2Present && (allowedPaths == ScanPaths::best || allowedPaths == ScanPaths::upToAvx2); }
#endif

#if defined(BYTESCAN_AVX512)
// AVX-512BW: bytes compared 64 at a time straight into a mask of one bit a byte,
// which is the marks' own form.
const bool avx512Present = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0;
}();

bool processorHasAvx512() { return avx512Present && allowedPaths == ScanPaths::best; }
#endif

// The SSE2 paths, where the build's target has them.
[[maybe_unused]] bool sse2Allowed() { return allowedPaths != ScanPaths::portable; }

// What a block's pass looks for: line starts of one kind, and the places where a
// text may stand, tested on its first, second and last characters.
struct BlockProbe {
    uint8_t letter;
    std::size_t k;  // the text's length; 0: no text
    std::size_t middle;
    uint8_t first;
    uint8_t center;
    uint8_t last;
};

// The marks of the word at `base`, and the word in the list of marked words when
// it holds any. Every word is written to the list and counted only if it holds a
// mark: a branch there would be as hard to foretell as the marks.
// The count is the caller's own, so that a loop over words can keep it in a
// register and store it once.
inline void noteLines(BlockMasks& masks, std::size_t base, uint64_t lines, uint32_t& markedCount) {
    masks.lines[base / 64] = lines;
    masks.markedWords[markedCount] = static_cast<uint16_t>(base / 64);
    markedCount += lines != 0 ? 1u : 0u;
}

// Adds the places of the word at `base` to the list.
inline void notePlaces(BlockMasks& masks, std::size_t base, uint64_t places) {
    masks.placeWords[masks.placeCount] = static_cast<uint16_t>(base / 64);
    masks.placeBits[masks.placeCount] = places;
    ++masks.placeCount;
}

// The marks of the word at `base` (the portable path, and the first and last words
// of every path); true when a Ctrl-Z is among its bytes.
bool markWordByteByByte(const uint8_t* p, std::size_t n, std::size_t base, const BlockProbe& probe, BlockMasks& masks) {
    std::size_t stop = n - base < 64 ? n - base : 64;
    uint64_t lines = 0;
    uint64_t places = 0;
    bool dataEnds = false;
    for (std::size_t j = 0; j < stop; ++j) {
        std::size_t at = base + j;
        uint8_t b = p[at];
        if (b == ctrlZ) dataEnds = true;
        bool start = at == 0 || startsLine(p[at - 1], b);
        if (start && !isLineEnd(b) && b != probe.letter && at + 1 < n && p[at + 1] == probe.letter) lines |= uint64_t{1} << j;
        if (probe.k != 0 && at + probe.k <= n && b == probe.first && p[at + probe.middle] == probe.center &&
            p[at + probe.k - 1] == probe.last)
            places |= uint64_t{1} << j;
    }
    noteLines(masks, base, lines, masks.markedCount);
    if (places != 0) notePlaces(masks, base, places);
    return dataEnds;
}

// How far past its own bytes a word's vector pass loads: the byte after (the
// letter test) and the text's last character.
[[maybe_unused]] std::size_t reachOf(const BlockProbe& probe) { return probe.k > 2 ? probe.k - 1 : 1; }

#if defined(__SSE2__)
// Whole words from `base` on (base at least 64), sixteen bytes at a time, while
// their loads stay inside the block; returns where it stopped, just after the
// word that holds the first Ctrl-Z if there is one (dataEnds is then set).
template <bool withText, bool centerIsNext>
std::size_t markWordsSse2(const uint8_t* p, std::size_t n, std::size_t base, const BlockProbe& probe, BlockMasks& masks,
                          bool& dataEnds) {
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i z = _mm_set1_epi8(static_cast<char>(ctrlZ));
    const __m128i letter = _mm_set1_epi8(static_cast<char>(probe.letter));
    const __m128i first = _mm_set1_epi8(static_cast<char>(probe.first));
    const __m128i center = _mm_set1_epi8(static_cast<char>(probe.center));
    const __m128i last = _mm_set1_epi8(static_cast<char>(probe.last));
    auto load = [](const uint8_t* at) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at)); };
    const std::size_t reach = reachOf(probe);
    for (; base + 64 + reach <= n; base += 64) {
        uint64_t lines = 0;
        uint64_t places = 0;
        __m128i anyZ = _mm_setzero_si128();
        for (int part = 0; part < 4; ++part) {
            const uint8_t* at = p + base + 16 * part;
            __m128i before = load(at - 1);
            __m128i here = load(at);
            __m128i lfHere = _mm_cmpeq_epi8(here, lf);
            // A line starts after an LF, and after a CR that no LF follows.
            __m128i start = _mm_or_si128(_mm_cmpeq_epi8(before, lf), _mm_andnot_si128(lfHere, _mm_cmpeq_epi8(before, cr)));
            __m128i notOfKind = _mm_or_si128(_mm_or_si128(lfHere, _mm_cmpeq_epi8(here, cr)), _mm_cmpeq_epi8(here, letter));
            __m128i next = load(at + 1);
            __m128i kind = _mm_andnot_si128(notOfKind, _mm_and_si128(start, _mm_cmpeq_epi8(next, letter)));
            lines |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(kind))) << (16 * part);
            anyZ = _mm_or_si128(anyZ, _mm_cmpeq_epi8(here, z));
            if constexpr (withText) {
                __m128i fits = _mm_and_si128(_mm_cmpeq_epi8(here, first), _mm_cmpeq_epi8(centerIsNext ? next : here, center));
                fits = _mm_and_si128(fits, _mm_cmpeq_epi8(load(at + probe.k - 1), last));
                places |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(fits))) << (16 * part);
            }
        }
        noteLines(masks, base, lines, masks.markedCount);
        if (places != 0) notePlaces(masks, base, places);
        if (_mm_movemask_epi8(anyZ) != 0) {
            dataEnds = true;
            return base + 64;
        }
    }
    return base;
}
#endif

#if defined(BYTESCAN_AVX2)
__attribute__((target("avx2"))) inline __m256i load32(const uint8_t* at) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
}

// The table of the wide paths' line-start look-up, one 16-byte lane after another:
// at CR's and LF's low four bits CR and LF themselves, elsewhere a byte that no
// byte with those low bits is (0 must not match itself).
template <std::size_t size>
void fillLineStartTable(uint8_t (&table)[size]) {
    for (std::size_t i = 0; i < size; ++i) table[i] = i % 16 == 0 ? 0xFF : 0;
    for (std::size_t lane = 0; lane < size; lane += 16) {
        table[lane + '\r'] = '\r';
        table[lane + '\n'] = '\n';
    }
}

__attribute__((target("avx2"))) inline uint64_t bitsOf(__m256i low, __m256i high) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(low))) |
           static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(high))) << 32;
}

// markWordsSse2, 32 bytes at a time, except that every whole word is marked and
// a Ctrl-Z is only noted (the caller finds the first). A line start is told by
// one table look-up of the byte before by its low four bits and one comparison:
// the table holds, at CR's and LF's low bits, CR and LF themselves. The marks may
// also fall on a line end or the letter itself at a line start; nextMarkedLine
// passes over those.
template <bool withText, bool centerIsNext>
__attribute__((target("avx2"))) std::size_t markWordsAvx2(const uint8_t* p, std::size_t n, std::size_t base,
                                                           const BlockProbe& probe, BlockMasks& masks, bool& dataEnds) {
    alignas(32) uint8_t lineEnds[32];
    fillLineStartTable(lineEnds);
    const __m256i ends = _mm256_load_si256(reinterpret_cast<const __m256i*>(lineEnds));
    const __m256i z = _mm256_set1_epi8(static_cast<char>(ctrlZ));
    const __m256i letter = _mm256_set1_epi8(static_cast<char>(probe.letter));
    const __m256i first = _mm256_set1_epi8(static_cast<char>(probe.first));
    const __m256i center = _mm256_set1_epi8(static_cast<char>(probe.center));
    const __m256i last = _mm256_set1_epi8(static_cast<char>(probe.last));
    const std::size_t reach = reachOf(probe);
    __m256i anyZ = _mm256_setzero_si256();
    uint32_t markedCount = masks.markedCount;
    for (; base + 64 + reach <= n; base += 64) {
        __m256i kind[2];
        __m256i fits[2];
        for (int half = 0; half < 2; ++half) {
            const uint8_t* at = p + base + 32 * half;
            __m256i before = load32(at - 1);
            __m256i here = load32(at);
            __m256i start = _mm256_cmpeq_epi8(_mm256_shuffle_epi8(ends, before), before);
            __m256i next = load32(at + 1);
            kind[half] = _mm256_and_si256(start, _mm256_cmpeq_epi8(next, letter));
            anyZ = _mm256_or_si256(anyZ, _mm256_cmpeq_epi8(here, z));
            if constexpr (withText) {
                __m256i f = _mm256_and_si256(_mm256_cmpeq_epi8(here, first), _mm256_cmpeq_epi8(centerIsNext ? next : here, center));
                fits[half] = _mm256_and_si256(f, _mm256_cmpeq_epi8(load32(at + probe.k - 1), last));
            } else {
                fits[half] = _mm256_setzero_si256();
            }
        }
        noteLines(masks, base, bitsOf(kind[0], kind[1]), markedCount);
        if constexpr (withText) {
            // Most words hold no place: one test tells, before the masks are made.
            __m256i any = _mm256_or_si256(fits[0], fits[1]);
            if (!_mm256_testz_si256(any, any)) notePlaces(masks, base, bitsOf(fits[0], fits[1]));
        }
    }
    masks.markedCount = markedCount;
    if (!_mm256_testz_si256(anyZ, anyZ)) dataEnds = true;
    return base;
}
#endif

#if defined(BYTESCAN_AVX512)
__attribute__((target("avx512bw"))) inline __m512i load64(const uint8_t* at) { return _mm512_loadu_si512(at); }

// markWordsAvx2, a word at a time: each comparison gives the word's bits at once.
template <bool withText, bool centerIsNext>
__attribute__((target("avx512bw"))) std::size_t markWordsAvx512(const uint8_t* p, std::size_t n, std::size_t base,
                                                               const BlockProbe& probe, BlockMasks& masks, bool& dataEnds) {
    alignas(64) uint8_t lineEnds[64];
    fillLineStartTable(lineEnds);
    const __m512i ends = _mm512_load_si512(lineEnds);
    const __m512i z = _mm512_set1_epi8(static_cast<char>(ctrlZ));
    const __m512i letter = _mm512_set1_epi8(static_cast<char>(probe.letter));
    const __m512i first = _mm512_set1_epi8(static_cast<char>(probe.first));
    const __m512i center = _mm512_set1_epi8(static_cast<char>(probe.center));
    const __m512i last = _mm512_set1_epi8(static_cast<char>(probe.last));
    const std::size_t reach = reachOf(probe);
    __mmask64 anyZ = 0;
    uint32_t markedCount = masks.markedCount;
    for (; base + 64 + reach <= n; base += 64) {
        const uint8_t* at = p + base;
        __m512i before = load64(at - 1);
        __m512i here = load64(at);
        __m512i next = load64(at + 1);
        __mmask64 start = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(ends, before), before);
        noteLines(masks, base, _mm512_mask_cmpeq_epi8_mask(start, next, letter), markedCount);
        anyZ |= _mm512_cmpeq_epi8_mask(here, z);
        if constexpr (withText) {
            __mmask64 fits = _mm512_cmpeq_epi8_mask(here, first);
            fits = _mm512_mask_cmpeq_epi8_mask(fits, centerIsNext ? next : here, center);
            fits = _mm512_mask_cmpeq_epi8_mask(fits, load64(at + probe.k - 1), last);
            if (fits != 0) notePlaces(masks, base, fits);
        }
    }
    masks.markedCount = markedCount;
    if (anyZ != 0) dataEnds = true;
    return base;
}
#endif

}  // namespace

std::size_t markBlock(const uint8_t* p, std::size_t n, uint8_t letter, std::string_view text, BlockMasks& masks) {
    BlockProbe probe{letter, text.size(), 0, 0, 0, 0};
    masks.placeCount = 0;
    masks.markedCount = 0;
    if (!text.empty()) {
        // The third character tested is the second: its load is the one the line
        // starts are marked with. Dates (today's key) match often on their first
        // and last digits, rarely on the first two and the last.
        probe.middle = text.size() > 1 ? 1 : 0;
        probe.first = static_cast<uint8_t>(text.front());
        probe.center = static_cast<uint8_t>(text[probe.middle]);
        probe.last = static_cast<uint8_t>(text.back());
    }
    // The first word by itself (its first byte has none before it), then whole
    // words by a vector path, then the rest, up to the word with the first Ctrl-Z.
    bool dataEnds = n > 0 && markWordByteByByte(p, n, 0, probe, masks);
    std::size_t base = 64;
    if (!dataEnds && base < n) {
#if defined(BYTESCAN_AVX512)
        if (processorHasAvx512()) {
            base = probe.k > 1    ? markWordsAvx512<true, true>(p, n, base, probe, masks, dataEnds)
                   : probe.k == 1 ? markWordsAvx512<true, false>(p, n, base, probe, masks, dataEnds)
                                  : markWordsAvx512<false, false>(p, n, base, probe, masks, dataEnds);
        }
#endif
#if defined(BYTESCAN_AVX2)
        if (!dataEnds && processorHasAvx2() && base + 64 + reachOf(probe) <= n) {
            base = probe.k > 1    ? markWordsAvx2<true, true>(p, n, base, probe, masks, dataEnds)
                   : probe.k == 1 ? markWordsAvx2<true, false>(p, n, base, probe, masks, dataEnds)
                                  : markWordsAvx2<false, false>(p, n, base, probe, masks, dataEnds);
        }
#endif
#if defined(__SSE2__)
        if (!dataEnds && sse2Allowed() && base + 64 + reachOf(probe) <= n)
            base = probe.k > 1    ? markWordsSse2<true, true>(p, n, base, probe, masks, dataEnds)
                   : probe.k == 1 ? markWordsSse2<true, false>(p, n, base, probe, masks, dataEnds)
                                  : markWordsSse2<false, false>(p, n, base, probe, masks, dataEnds);
#endif
    }
    for (; !dataEnds && base < n; base += 64) dataEnds = markWordByteByByte(p, n, base, probe, masks);
    // A Ctrl-Z ends the data: nothing from the first one on is a line. Every word
    // before it is marked.
    std::size_t dataEnd = n;
    if (dataEnds) dataEnd = static_cast<std::size_t>(static_cast<const uint8_t*>(std::memchr(p, ctrlZ, n)) - p);
    // The whole lines end at the last line end before the data's end, unless it is
    // a CR that ends the block, whose line end the next byte may lengthen.
    auto lineEndBefore = [p](std::size_t end) -> std::size_t {  // the place, or SIZE_MAX
        std::size_t at = lastLineEnd(p, end);
        return at == end ? SIZE_MAX : at;
    };
    std::size_t last = lineEndBefore(dataEnd);
    if (last != SIZE_MAX && lineEndLength(p + last, n - last) == needOneMoreByte) last = lineEndBefore(last);
    const std::size_t wholeEnd = last == SIZE_MAX ? 0 : last + 1;
    // The words marked past the whole lines leave the list.
    const std::size_t words = (wholeEnd + 63) / 64;
    while (masks.markedCount > 0 && masks.markedWords[masks.markedCount - 1] >= words) --masks.markedCount;
    return wholeEnd;
}

namespace {

WindowMasks windowMasksByteByByte(const uint8_t* p, uint8_t c) {
    WindowMasks m{0, 0};
    for (int j = 0; j < 64; ++j) {
        if (isLineEnd(p[j])) m.lineEnds |= uint64_t{1} << j;
        if (p[j] == c) m.matches |= uint64_t{1} << j;
    }
    return m;
}

}  // namespace

#if defined(BYTESCAN_AVX2)
namespace {

__attribute__((target("avx2"))) inline __m256i lineEndsOf(__m256i v) {
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')), _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n')));
}

__attribute__((target("avx2"))) WindowMasks windowMasksAvx2(const uint8_t* p, uint8_t c) {
    __m256i low = load32(p);
    __m256i high = load32(p + 32);
    const __m256i wanted = _mm256_set1_epi8(static_cast<char>(c));
    return WindowMasks{bitsOf(lineEndsOf(low), lineEndsOf(high)), bitsOf(_mm256_cmpeq_epi8(low, wanted), _mm256_cmpeq_epi8(high, wanted))};
}

}  // namespace
#endif

#if defined(BYTESCAN_AVX512)
namespace {

__attribute__((target("avx512bw"))) WindowMasks windowMasksAvx512(const uint8_t* p, uint8_t c) {
    __m512i v = load64(p);
    __mmask64 ends = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r')) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    return WindowMasks{ends, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(static_cast<char>(c)))};
}

}  // namespace
#endif

#if defined(__SSE2__)
namespace {

WindowMasks windowMasksSse2(const uint8_t* p, uint8_t c) {
    WindowMasks m{0, 0};
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(c));
    for (int part = 0; part < 4; ++part) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * part));
        __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
        m.lineEnds |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(ends))) << (16 * part);
        m.matches |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)))) << (16 * part);
    }
    return m;
}

}  // namespace
#endif

namespace {

// The widest path allowed.
WindowMasksPath bestWindowMasks() {
#if defined(BYTESCAN_AVX512)
    if (processorHasAvx512()) return windowMasksAvx512;
#endif
#if defined(BYTESCAN_AVX2)
    if (processorHasAvx2()) return windowMasksAvx2;
#endif
#if defined(__SSE2__)
    if (sse2Allowed()) return windowMasksSse2;
#endif
    return windowMasksByteByByte;
}

}  // namespace

WindowMasksPath windowMasksPath = bestWindowMasks();

void setScanPaths(ScanPaths paths) {
    allowedPaths = paths;
    windowMasksPath = bestWindowMasks();
}

// Index of the last line end among the n bytes at p, or n when there is none: from
// the end backwards, sixteen bytes at a time where the processor allows it, so
// that a block inside one long line costs one quick look.
std::size_t lastLineEnd(const uint8_t* p, std::size_t n) {
    std::size_t end = n;
#if defined(__SSE2__)
    if (sse2Allowed()) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        for (; end >= 16; end -= 16) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + end - 16));
            auto ends = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf))));
            if (ends != 0) return end - 16 + static_cast<std::size_t>(31 - __builtin_clz(ends));
        }
    }
#endif
    while (end > 0) {
        if (isLineEnd(p[--end])) return end;
    }
    return n;
}

#if defined(__SSE2__)
namespace {

// A line break looked for through a long stretch (the rest of a line longer than is
// kept, up to 64 KiB): whole chunks of 64 or 32 bytes from i on, by the widest path
// the processor has. Where a chunk holds a break, its place; otherwise the first
// byte not looked at, with found false.
struct StretchLook {
    std::size_t at;
    bool found;
};

#if defined(BYTESCAN_AVX512)
__attribute__((target("avx512bw"))) StretchLook lineBreakInStretchAvx512(const uint8_t* p, std::size_t i, std::size_t n) {
    const __m512i cr = _mm512_set1_epi8('\r');
    const __m512i lf = _mm512_set1_epi8('\n');
    const __m512i z = _mm512_set1_epi8(static_cast<char>(ctrlZ));
    for (; i + 64 <= n; i += 64) {
        __m512i v = load64(p + i);
        __mmask64 breaks = _mm512_cmpeq_epi8_mask(v, cr) | _mm512_cmpeq_epi8_mask(v, lf) | _mm512_cmpeq_epi8_mask(v, z);
        if (breaks != 0) return StretchLook{i + static_cast<std::size_t>(std::countr_zero(static_cast<uint64_t>(breaks))), true};
    }
    return StretchLook{i, false};
}
#endif

#if defined(BYTESCAN_AVX2)
__attribute__((target("avx2"))) StretchLook lineBreakInStretchAvx2(const uint8_t* p, std::size_t i, std::size_t n) {
    const __m256i cr = _mm256_set1_epi8('\r');
    const __m256i lf = _mm256_set1_epi8('\n');
    const __m256i z = _mm256_set1_epi8(static_cast<char>(ctrlZ));
    for (; i + 32 <= n; i += 32) {
        __m256i v = load32(p + i);
        __m256i breaks = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, cr), _mm256_cmpeq_epi8(v, lf)), _mm256_cmpeq_epi8(v, z));
        if (auto bits = static_cast<uint32_t>(_mm256_movemask_epi8(breaks))) return StretchLook{i + static_cast<std::size_t>(std::countr_zero(bits)), true};
    }
    return StretchLook{i, false};
}
#endif

StretchLook lineBreakInStretch([[maybe_unused]] const uint8_t* p, std::size_t i, [[maybe_unused]] std::size_t n) {
#if defined(BYTESCAN_AVX512)
    if (processorHasAvx512()) return lineBreakInStretchAvx512(p, i, n);
#endif
#if defined(BYTESCAN_AVX2)
    if (processorHasAvx2()) return lineBreakInStretchAvx2(p, i, n);
#endif
    return StretchLook{i, false};
}

}  // namespace
#endif

// Index of the first line break among the n bytes at p, or n when there is none:
// one pass over the bytes, sixteen at a time where the processor allows
// it, and past the first 64 bytes by the widest path.
std::size_t untilLineBreak(const uint8_t* p, std::size_t n) {
#if defined(__SSE2__)
    if (n >= 16 && sse2Allowed()) {
        const __m128i cr = _mm_set1_epi8('\r');
        const __m128i lf = _mm_set1_epi8('\n');
        const __m128i z = _mm_set1_epi8(static_cast<char>(ctrlZ));
        auto breaksAt = [&](std::size_t i) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
            __m128i lineEnd = _mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, lf));
            return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(lineEnd, _mm_cmpeq_epi8(v, z))));
        };
        // Most lines end within their first 64 bytes; past them, a long stretch
        // goes by the widest path, and what it leaves by sixteen bytes at a time.
        std::size_t i = 0;
        for (; i + 16 <= n && i < 64; i += 16) {
            if (unsigned found = breaksAt(i)) return i + static_cast<std::size_t>(__builtin_ctz(found));
        }
        if (n - i >= 256) {
            StretchLook look = lineBreakInStretch(p, i, n);
            if (look.found) return look.at;
            i = look.at;
        }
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
    if (places >= 16 && sse2Allowed()) {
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

