// The byte-scanning kernels of the text layer: finding the next line break in a
// buffer, finding a text in a line, and the one pass over a block of lines that
// marks the lines of a kind and the places of a text. Each has a path sixteen
// bytes at a time where the processor offers SSE2 and a portable one beside it;
// the block's pass, the 64-byte masks and the search for a line break past a
// line's first 64 bytes also have one 32 bytes at a time for
// processors with AVX2 and, in 64-bit Linux builds, one 64 bytes at a time for
// processors with AVX-512BW, chosen when the program starts by a look at the
// processor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/linerules.h"

// Which paths the kernels may take: the best the processor offers (the default),
// or, for comparing the paths with one another, no wider than AVX2, no wider than
// SSE2, or the portable one alone.
enum class ScanPaths : uint8_t { best, upToAvx2, upToSse2, portable };
void setScanPaths(ScanPaths paths);

// Index of the first line break (isLineBreak) among the n bytes at p, or n when
// there is none.
std::size_t untilLineBreak(const uint8_t* p, std::size_t n);

// Index of the last line end (isLineEnd) among the n bytes at p, or n when there
// is none.
std::size_t lastLineEnd(const uint8_t* p, std::size_t n);

// The marks of a block of at most blockMaskBytes bytes, one bit a byte, 64 bytes
// to a word: bit j of word i stands for byte 64 i + j. A build whose read-ahead is
// smaller takes blocks of its size (the DOS programs: 4 KiB).
#if defined(UPLOADCREDIT_SCAN_BLOCK_BYTES)
inline constexpr std::size_t blockMaskBytes = UPLOADCREDIT_SCAN_BLOCK_BYTES;
#else
inline constexpr std::size_t blockMaskBytes = 64 * 1024;
#endif
struct BlockMasks {
    // Line starts of the kind asked for (see markBlock); the word after the last
    // is a reader's, for a mark of its own past the block (see linesahead.h).
    uint64_t lines[blockMaskBytes / 64 + 1];
    // The words below the whole lines' end that hold marks, in order; the entry
    // after the last is a reader's, as the word after the lines'.
    uint16_t markedWords[blockMaskBytes / 64 + 1];
    uint32_t markedCount;
    // The places where the text's first, middle and last characters stand: few,
    // so only the words that hold some are kept, in order; the entry after the
    // last is a reader's, as the word after the lines'.
    uint16_t placeWords[blockMaskBytes / 64 + 1];
    uint64_t placeBits[blockMaskBytes / 64 + 1];
    uint32_t placeCount;
};

// One pass over the n bytes at p (at most blockMaskBytes), which begin at a line
// start. Returns the end of the whole lines: bytes [0, end) are lines with their
// line ends, all before the first Ctrl-Z, where a CR as the block's last byte does
// not count as a whole line end (the next byte may complete it). Below that end,
// marks in masks.lines, and lists in masks.markedWords, every line start (the
// block's start, and every place startsLine gives) whose next byte is `letter`;
// among them the lines of the kind are those whose own byte is neither a line end
// nor `letter`, and some paths mark only those. It also lists every place where
// text (when not empty) may start: its first, second and last characters fit (in
// dates the first and last digits alone match often).
std::size_t markBlock(const uint8_t* p, std::size_t n, uint8_t letter, std::string_view text, BlockMasks& masks);

// The 64 bytes at p, one bit a byte: which are line ends (CR, LF) and which are
// `c`. For looking into the first bytes of a whole line at once, whose line end
// comes before any Ctrl-Z. A scan calls it for nearly every line it visits, so the
// path is chosen once (and by setScanPaths), not at every call.
struct WindowMasks {
    uint64_t lineEnds;
    uint64_t matches;
};
using WindowMasksPath = WindowMasks (*)(const uint8_t* p, uint8_t c);
extern WindowMasksPath windowMasksPath;
inline WindowMasks windowMasks(const uint8_t* p, uint8_t c) { return windowMasksPath(p, c); }

// A text looked for in many lines. occursIn gives the answer of occursIn of
// boundedtext.h (the text stands in the line; empty text occurs in nothing), found
// faster in lines of a few dozen characters. The text must outlive the needle.
class LineNeedle {
public:
    void set(std::string_view text);
    bool occursIn(std::string_view line) const;

private:
    std::string_view text_;
    alignas(16) char first_[16];  // the text's first character, in every place
    alignas(16) char last_[16];   // and its last
};

// A needle used once.
bool occursInLine(std::string_view needle, std::string_view line);

