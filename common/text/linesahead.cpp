// Taking whole lines from the service layer's read-ahead.
#include "text/linesahead.h"

#include "runtime/runtime.h"

#include <algorithm>
#include <bit>
#include <cstring>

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
    ahead.wholeEnd = static_cast<uint32_t>(markBlock(ahead.bytes, ahead.length, letter, text, ahead.masks));
    if (ahead.wholeEnd == 0) {
        // Not one whole line: the buffer's bytes are served again as they were.
        dos->readAhead(f.handle, unread, &view);
        return false;
    }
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
    const uint16_t* words = std::lower_bound(m.placeWords, m.placeWords + m.placeCount, from / 64);
    for (auto i = static_cast<uint32_t>(words - m.placeWords); i < m.placeCount; ++i) {
        uint64_t bits = m.placeBits[i];
        if (m.placeWords[i] == from / 64) bits &= ~uint64_t{0} << (from % 64);
        for (; bits != 0; bits &= bits - 1) {
            uint32_t at = m.placeWords[i] * 64u + static_cast<uint32_t>(std::countr_zero(bits));
            if (at >= ahead.wholeEnd) return ahead.wholeEnd;
            if (at + ahead.text.size() <= ahead.wholeEnd &&
                std::memcmp(ahead.bytes + at, ahead.text.data(), ahead.text.size()) == 0)
                return at;
        }
    }
    return ahead.wholeEnd;
}
