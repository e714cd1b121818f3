// Whole lines taken straight from the service layer's read-ahead. A reader of a
// long file takes most of its lines here, each as a view of the bytes, without a
// fill of the 128-byte buffer or a statement per line; every line this cannot take
// whole goes through the file's statements as before.
//
// At a line start the unread bytes of the file's buffer are given back, so the
// bytes shown start where the reader stands. The line breaks of the bytes shown
// are marked in one pass, 64 bytes to a mask. A line is taken only when its line
// end lies among the bytes shown, and, after a CR, the byte that follows it too,
// which tells whether an LF belongs to the same line end. Everything else is left
// to the statements: a line across the end of the bytes shown, a CR as their last
// byte, a Ctrl-Z, the end of the data, a host still writing the last line. The
// bytes shown are never more than the service layer has read ahead, so what is
// read from the system, and when, is what the statements alone would read.
#pragma once

#include <bit>
#include <cstdint>
#include <string_view>

#include "text/textfile.h"

// The most bytes of a look that are used at once: the service layer's block.
inline constexpr uint32_t linesAheadSpan = 64 * 1024;

struct LinesAhead {
    const uint8_t* bytes;
    uint32_t length;  // bytes shown
    uint32_t next;    // where the next line starts
    uint32_t taken;   // bytes the service layer has been told were read
    uint32_t words;   // masks in use
    uint64_t breaks[linesAheadSpan / 64];  // bit j of word i: byte 64 i + j is a CR, an LF or a Ctrl-Z
};

// At a line start of f, a file open for reading through a driver that allows it:
// gives the unread bytes of f's buffer back and shows the bytes read ahead from
// there. False, with f as it was, when nothing is shown (no read-ahead yet, a
// table without the look, a failure pending). After a true, f is not used until
// endLinesAhead.
bool beginLinesAhead(TextFile& f, LinesAhead& ahead);

// The next line, without its line end, when the whole of it and its line end are
// among the bytes shown; false, taking nothing, otherwise.
inline bool nextLineAhead(LinesAhead& ahead, std::string_view& line) {
    uint32_t start = ahead.next;
    uint32_t word = start / 64;
    if (word >= ahead.words) return false;
    uint64_t mask = ahead.breaks[word] & (~uint64_t{0} << (start % 64));
    while (mask == 0) {
        if (++word == ahead.words) return false;
        mask = ahead.breaks[word];
    }
    uint32_t at = word * 64 + static_cast<uint32_t>(std::countr_zero(mask));
    uint8_t found = ahead.bytes[at];
    uint32_t after = at + 1;
    if (found == '\r') {
        if (after == ahead.length) return false;  // an LF may follow in the next block
        if (ahead.bytes[after] == '\n') ++after;
    } else if (found != '\n') {
        return false;  // a Ctrl-Z: the statements end the data
    }
    line = std::string_view(reinterpret_cast<const char*>(ahead.bytes + start), at - start);
    ahead.next = after;
    return true;
}

// Where a line given by nextLineAhead starts among the bytes shown.
inline uint32_t placeAhead(const LinesAhead& ahead, std::string_view line) {
    return static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(line.data()) - ahead.bytes);
}

// Counts the lines taken as read, so f's statements go on after them.
void endLinesAhead(TextFile& f, LinesAhead& ahead);
