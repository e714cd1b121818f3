// The byte-scanning kernels of the text layer: finding the next line break in a
// buffer, marking every line break of a block, and finding a text in a line or a
// block. Each has a path sixteen bytes at a time where the processor offers SSE2
// and a portable one beside it; the two block kernels also have one 32 bytes at a
// time for processors with AVX2, chosen when the program starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// A line ends at a CR, at an LF, or at a CR LF, which is one line end; a Ctrl-Z
// ends the data. So the bytes that stop a field are these three.
inline bool isLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }
inline bool isLineBreak(uint8_t b) { return isLineEnd(b) || b == 0x1A; }

// Index of the first CR, LF or Ctrl-Z among the n bytes at p, or n when there is none.
std::size_t untilLineBreak(const uint8_t* p, std::size_t n);

// Marks the line breaks (CR, LF, Ctrl-Z) of the n bytes at p in 64-bit masks, one
// for each 64 bytes: bit j of masks[i] is set when byte 64 i + j is a break. The
// bits past n in the last mask are clear; masks holds (n + 63) / 64 words.
void lineBreakMasks(const uint8_t* p, std::size_t n, uint64_t* masks);

// Where text (at least one character) first stands in the n bytes at p at or after
// `from`, or n when it stands nowhere there. Candidate places are tested on the
// text's first, last and middle characters before a full comparison: in dates the
// first and last digits match often.
std::size_t findText(const uint8_t* p, std::size_t n, std::size_t from, std::string_view text);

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

