// The byte-scanning kernels of the text layer: finding the next line break in a
// buffer, and finding a text in a line. Each has a path sixteen bytes at a time
// where the processor offers SSE2 and a portable one beside it.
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

