// Whole lines taken straight from the service layer's read-ahead. A reader of a
// long file takes most of its lines here, as views of the bytes themselves,
// without a fill of the 128-byte buffer or a statement per line, and need not
// even visit the lines that cannot concern it; every line this cannot take whole
// goes through the file's statements as before.
//
// At a line start the unread bytes of the file's buffer are given back, so the
// bytes shown start where the reader stands. One pass over them finds the end of
// the whole lines, marks the starts of the lines of one kind and the places where
// a text may stand (see markBlock). A line is whole when its whole line end lies
// among the bytes shown (a CR as their last byte may be the first of two, see
// linerules.h). Everything else is left to the statements: a line across the end
// of the bytes shown, a CR as their last byte, a Ctrl-Z, the end of the data, a
// host still writing the last line. The bytes shown are never more than the
// service layer has read ahead, so what is read from the system, and when, is
// what the statements alone would read.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "text/bytescan.h"
#include "text/textfile.h"

struct LinesAhead {
    const uint8_t* bytes;
    uint32_t length;    // bytes shown (at most blockMaskBytes of a longer look)
    uint32_t wholeEnd;  // bytes [0, wholeEnd) are whole lines
    uint8_t letter;     // the second byte of the marked lines
    std::string_view text;
    // nextTextOnward's cursor: the entry of the list of places being gone
    // through, and the places of its word not yet given.
    uint32_t placeEntry;
    uint64_t placesLeft;
    // The marks and places of the bytes shown. After the list of marked words
    // comes the word after the whole lines', given one mark past wholeEnd, and
    // after the list of places an entry of one place past wholeEnd: a cursor goes
    // from one entry to the next without a search, and stops at the last.
    BlockMasks masks;
};

// At a line start of f, a file open for reading through a driver that allows it:
// gives the unread bytes of f's buffer back, shows the bytes read ahead from there
// and marks the lines whose second byte is `letter` and first is not, and the
// places where `text` (which outlives the look; may be empty) may stand. False, with f
// as it was, when there is no whole line to show (nothing read ahead, a table
// without the look, a failure pending). After a true, f is not used until
// endLinesAhead.
bool beginLinesAhead(TextFile& f, LinesAhead& ahead, uint8_t letter, std::string_view text = {});

// The first marked line start at or after `from`, below wholeEnd; wholeEnd when none.
inline uint32_t nextMarkAhead(const LinesAhead& ahead, uint32_t from) {
    if (from >= ahead.wholeEnd) return ahead.wholeEnd;
    uint32_t word = from / 64;
    uint64_t mask = ahead.masks.lines[word] & (~uint64_t{0} << (from % 64));
    const uint32_t lastWord = (ahead.wholeEnd - 1) / 64;
    while (mask == 0) {
        if (word == lastWord) return ahead.wholeEnd;
        mask = ahead.masks.lines[++word];
    }
    uint32_t at = word * 64 + static_cast<uint32_t>(std::countr_zero(mask));
    return at < ahead.wholeEnd ? at : ahead.wholeEnd;
}

// The start of the first line of the kind at or after `from`, or wholeEnd: a
// marked place whose byte is neither a line end (the LF of a CR LF, or an empty
// line) nor the letter itself.
inline uint32_t nextMarkedLine(const LinesAhead& ahead, uint32_t from) {
    for (;;) {
        uint32_t at = nextMarkAhead(ahead, from);
        if (at == ahead.wholeEnd) return at;
        uint8_t b = ahead.bytes[at];
        if (!isLineEnd(b) && b != ahead.letter) return at;
        from = at + 1;
    }
}

// The lines of the kind one after another, for a reader that goes through them in
// order: the answers nextMarkedLine gives from just after each one, found by one
// step in the word of marks being gone through, or in the list of marked words,
// rather than a new search.
struct MarkCursor {
    uint32_t entry;  // the entry of masks.markedWords being gone through
    uint64_t bits;   // the marks of its word not yet given
};

// At the look's start (a look has a whole line).
inline MarkCursor firstMarks(const LinesAhead& ahead) {
    return MarkCursor{0, ahead.masks.lines[ahead.masks.markedWords[0]]};
}

// The next line of the kind, or wholeEnd (and then wholeEnd again: the cursor stays
// at the mark past the whole lines).
inline uint32_t nextMarkedLine(const LinesAhead& ahead, MarkCursor& cursor) {
    for (;;) {
        // Whether the word has marks left varies from line to line, and a branch on
        // it would be mispredicted about once a line: the next marked word's marks
        // are fetched either way, and one of the two is taken without a branch.
        const bool left = cursor.bits != 0;
        const uint32_t entry = cursor.entry + (left ? 0u : 1u);
        const uint32_t word = ahead.masks.markedWords[entry];
        const uint64_t fresh = ahead.masks.lines[word];
        const uint64_t bits = left ? cursor.bits : fresh;
        uint32_t at = word * 64 + static_cast<uint32_t>(std::countr_zero(bits));
        if (at >= ahead.wholeEnd) {
            cursor = MarkCursor{entry, bits};
            return ahead.wholeEnd;
        }
        cursor = MarkCursor{entry, bits & (bits - 1)};
        uint8_t b = ahead.bytes[at];
        if (!isLineEnd(b) && b != ahead.letter) return at;
    }
}

// The first place at or after `from` where the text stands whole below wholeEnd, or wholeEnd.
uint32_t nextTextAhead(const LinesAhead& ahead, uint32_t from);

// Whether the text stands whole at `at`, below wholeEnd. A text of 8 to 16
// characters (a date) is compared as two words that may overlap.
inline bool textStandsAt(const LinesAhead& ahead, uint32_t at) {
    std::size_t k = ahead.text.size();
    if (at + k > ahead.wholeEnd) return false;
    const uint8_t* p = ahead.bytes + at;
    const char* t = ahead.text.data();
    if (k >= 8 && k <= 16) {
        uint64_t head = 0, tail = 0, textHead = 0, textTail = 0;
        std::memcpy(&head, p, 8);
        std::memcpy(&tail, p + k - 8, 8);
        std::memcpy(&textHead, t, 8);
        std::memcpy(&textTail, t + k - 8, 8);
        return head == textHead && tail == textTail;
    }
    return std::memcmp(p, t, k) == 0;
}

// The same as nextTextAhead, for places asked for in increasing order, as a scan
// asks for them: the places are given one after another from where the last
// answer was found, as MarkCursor gives the marks, and those before `from` are
// passed over. The list ends with an entry of one place past the whole lines.
inline uint32_t nextTextOnward(LinesAhead& ahead, uint32_t from) {
    if (ahead.text.empty() || from >= ahead.wholeEnd) return ahead.wholeEnd;
    const BlockMasks& m = ahead.masks;
    uint32_t entry = ahead.placeEntry;
    uint64_t bits = ahead.placesLeft;
    for (;;) {
        const bool left = bits != 0;
        entry += left ? 0u : 1u;
        const uint64_t fresh = m.placeBits[entry];
        bits = left ? bits : fresh;
        uint32_t at = m.placeWords[entry] * 64u + static_cast<uint32_t>(std::countr_zero(bits));
        if (at >= ahead.wholeEnd) {
            ahead.placeEntry = entry;
            ahead.placesLeft = bits;
            return ahead.wholeEnd;
        }
        bits &= bits - 1;
        if (at >= from && textStandsAt(ahead, at)) {
            ahead.placeEntry = entry;
            ahead.placesLeft = bits;
            return at;
        }
    }
}

// The line that starts at `start` (a line start below wholeEnd), without its line end.
inline std::string_view lineAhead(const LinesAhead& ahead, uint32_t start) {
    std::size_t length = untilLineBreak(ahead.bytes + start, ahead.wholeEnd - start);
    return std::string_view(reinterpret_cast<const char*>(ahead.bytes + start), length);
}

// Where the line after `line` (given by lineAhead) starts: past its line end. The
// bytes shown hold the byte after the line end of every whole line (a CR as their
// last byte ends none), so its length is always known.
inline uint32_t lineAfter(const LinesAhead& ahead, std::string_view line) {
    auto end = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(line.data() + line.size()) - ahead.bytes);
    return end + static_cast<uint32_t>(lineEndLength(ahead.bytes + end, ahead.length - end));
}

// The start of the line that holds byte `at` (below wholeEnd).
inline uint32_t lineHolding(const LinesAhead& ahead, uint32_t at) {
    while (at > 0 && !isLineEnd(ahead.bytes[at - 1])) --at;
    return at;
}

// Counts every whole line shown as read, so f's statements go on after them.
void endLinesAhead(TextFile& f, LinesAhead& ahead);
