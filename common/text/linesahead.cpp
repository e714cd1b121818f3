// Taking whole lines from the service layer's read-ahead.
#include "text/linesahead.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

// The ends of both lists, in the word after the whole lines': after the marked
// words that word, given one mark (past wholeEnd), and after the places an entry
// of one place there; and the places' cursor at the list's first entry.
void endTheLists(LinesAhead& ahead) {
    BlockMasks& m = ahead.masks;
    const auto after = static_cast<uint16_t>((ahead.wholeEnd - 1) / 64 + 1);
    m.lines[after] = 1;
    m.markedWords[m.markedCount] = after;
    m.placeWords[m.placeCount] = after;
    m.placeBits[m.placeCount] = 1;
    ahead.placeEntry = 0;
    ahead.placesLeft = m.placeBits[0];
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
    // Inside one long line there is nothing to mark: one look from the end tells.
    bool lineEndShown = lastLineEnd(ahead.bytes, ahead.length) < ahead.length;
    ahead.wholeEnd = lineEndShown ? static_cast<uint32_t>(markBlock(ahead.bytes, ahead.length, letter, text, ahead.masks)) : 0;
    if (ahead.wholeEnd == 0) {
        // Not one whole line: the buffer's bytes are served again as they were.
        dos->readAhead(f.handle, unread, &view);
        return false;
    }
    endTheLists(ahead);
    f.bufferPos = 0;
    f.bufferEnd = 0;
    return true;
}

void endLinesAhead(TextFile& f, LinesAhead& ahead) {
    DosReadAhead view{nullptr, 0};
    uint16_t code = dos->readAhead(f.handle, static_cast<int32_t>(ahead.wholeEnd), &view);
    if (code != 0 && ioStatus == 0) ioStatus = code;
}

uint32_t nextTextAhead(const LinesAhead& ahead, uint32_t from) {
    const BlockMasks& m = ahead.masks;
    if (ahead.text.empty() || from >= ahead.wholeEnd) return ahead.wholeEnd;
    auto i = static_cast<uint32_t>(std::lower_bound(m.placeWords, m.placeWords + m.placeCount, from / 64) - m.placeWords);
    for (; i < m.placeCount; ++i) {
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
