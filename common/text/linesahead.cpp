// Taking whole lines from the service layer's read-ahead.
#include "text/linesahead.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The list of the words that hold marks, and the mark past the whole lines that
// ends it. Every word is listed, and counted only if it holds a mark: a branch
// there would be as hard to foretell as the marks.
void listMarkedWords(LinesAhead& ahead) {
    const uint32_t words = (ahead.wholeEnd - 1) / 64 + 1;
    uint32_t count = 0;
    for (uint32_t word = 0; word < words; ++word) {
        ahead.markedWords[count] = static_cast<uint16_t>(word);
        count += ahead.masks.lines[word] != 0 ? 1 : 0;
    }
    ahead.masks.lines[words] = 1;
    ahead.markedWords[count] = static_cast<uint16_t>(words);
}

}  // namespace

bool beginLinesAhead(TextFile& f, LinesAhead& ahead, uint8_t letter, std::string_view text) {
    if (ioStatus != 0 || f.mode != modeInput || !f.linesAhead || dos->readAhead == nullptr) return false;
    // The unread bytes of the buffer are the last ones the fill was served, so
    // they can go back, unless the read-ahead has moved on past them.
    auto unread = static_cast<int32_t>(f.bufferEnd - f.bufferPos);
    DosReadAhead view{nullptr, 0};
    if (dos->readAhead(f.handle, -unread, &view) != 0 || view.length == 0) return false;
    ahead.bytes = view.bytes;
    ahead.length = view.length < blockMaskBytes ? view.length : static_cast<uint32_t>(blockMaskBytes);
    ahead.letter = letter;
    ahead.text = text;
    ahead.placeCursor = 0;
    // Inside one long line there is nothing to mark: one look from the end tells.
    bool lineEndShown = lastLineEnd(ahead.bytes, ahead.length) < ahead.length;
    ahead.wholeEnd = lineEndShown ? static_cast<uint32_t>(markBlock(ahead.bytes, ahead.length, letter, text, ahead.masks)) : 0;
    if (ahead.wholeEnd == 0) {
        // Not one whole line: the buffer's bytes are served again as they were.
        dos->readAhead(f.handle, unread, &view);
        return false;
    }
    listMarkedWords(ahead);
    f.bufferPos = 0;
    f.bufferEnd = 0;
    return true;
}

void endLinesAhead(TextFile& f, LinesAhead& ahead) {
    DosReadAhead view{nullptr, 0};
    uint16_t code = dos->readAhead(f.handle, static_cast<int32_t>(ahead.wholeEnd), &view);
    if (code != 0 && ioStatus == 0) ioStatus = code;
}

namespace {

// Whether the text stands whole at `at`, below wholeEnd. A text of 8 to 16
// characters (a date) is compared as two words that may overlap.
bool textStandsAt(const LinesAhead& ahead, uint32_t at) {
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

// The first place in the list at or after `from`, looked for from list entry i
// on; i is left at the entry that holds it.
uint32_t placeFrom(const LinesAhead& ahead, uint32_t from, uint32_t& i) {
    const BlockMasks& m = ahead.masks;
    for (; i < m.placeCount; ++i) {
        if (m.placeWords[i] < from / 64) continue;
        uint64_t bits = m.placeBits[i];
        if (m.placeWords[i] == from / 64) bits &= ~uint64_t{0} << (from % 64);
        for (; bits != 0; bits &= bits - 1) {
            uint32_t at = m.placeWords[i] * 64u + static_cast<uint32_t>(std::countr_zero(bits));
            if (at >= ahead.wholeEnd) return ahead.wholeEnd;
            if (textStandsAt(ahead, at)) return at;
        }
    }
    return ahead.wholeEnd;
}

}  // namespace

uint32_t nextTextAhead(const LinesAhead& ahead, uint32_t from) {
    const BlockMasks& m = ahead.masks;
    if (ahead.text.empty() || from >= ahead.wholeEnd) return ahead.wholeEnd;
    auto i = static_cast<uint32_t>(std::lower_bound(m.placeWords, m.placeWords + m.placeCount, from / 64) - m.placeWords);
    return placeFrom(ahead, from, i);
}

uint32_t nextTextOnward(LinesAhead& ahead, uint32_t from) {
    if (ahead.text.empty() || from >= ahead.wholeEnd) return ahead.wholeEnd;
    return placeFrom(ahead, from, ahead.placeCursor);
}
