// The rules of lines and records, stated once. Every reader and writer of lines,
// and the portable path of every byte-scanning kernel, takes them from here; the
// vector paths of bytescan.cpp compare bytes with these same values, and the
// sweep of the kernel paths in the tests holds them to these rules.
//
// A line that is written ends with CR LF. A line that is read ends at a CR, at an
// LF, or at a CR LF, which is one line end: so LF CR is two line ends, and where
// a CR is the last byte at hand, its line end is known only with the byte after
// it. A Ctrl-Z ends the data of a file being read; none is ever written.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr uint8_t ctrlZ = 0x1A;

// The line end every written line gets.
inline constexpr std::string_view lineEndBytes = "\r\n";

constexpr bool isLineEnd(uint8_t b) { return b == '\r' || b == '\n'; }

// What stops a field: a line end, or the end of the data.
constexpr bool isLineBreak(uint8_t b) { return isLineEnd(b) || b == ctrlZ; }

// The byte after a CR that belongs to the same line end.
constexpr bool completesCrLf(uint8_t next) { return next == '\n'; }

// The length of the line end that begins at p, of the n bytes at hand (n at least
// 1): 0 when p[0] is no line end, else 1 or 2; needOneMoreByte when p[0] is a CR
// and the last byte at hand, whose line end the next byte may lengthen.
inline constexpr int needOneMoreByte = -1;
constexpr int lineEndLength(const uint8_t* p, std::size_t n) {
    if (!isLineEnd(p[0])) return 0;
    if (p[0] != '\r') return 1;
    if (n < 2) return needOneMoreByte;
    return completesCrLf(p[1]) ? 2 : 1;
}

// Whether a line starts at the byte b that follows the byte before: after an LF,
// and after a CR that b does not complete.
constexpr bool startsLine(uint8_t before, uint8_t b) {
    return before == '\n' || (before == '\r' && !completesCrLf(b));
}

// The record types of the transfer log. A line is a record of a type when the
// first occurrence of the type's letter stands at its second position: the second
// character is the letter and the first is not (a line beginning "UU" is none).
inline constexpr char uploadRecord = 'U';
inline constexpr char downloadRecord = 'D';
constexpr bool isRecordOfType(std::string_view line, char type) {
    return line.size() >= 2 && line[1] == type && line[0] != type;
}
