// Taking whole lines from the service layer's read-ahead.
#include "text/linesahead.h"

#include "runtime/runtime.h"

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
    ahead.next = 0;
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
    if (ahead.text.empty()) return ahead.wholeEnd;
    for (uint32_t at = nextMarkAhead(ahead, ahead.masks.places, from); at < ahead.wholeEnd;
         at = nextMarkAhead(ahead, ahead.masks.places, at + 1)) {
        if (at + ahead.text.size() <= ahead.wholeEnd && std::memcmp(ahead.bytes + at, ahead.text.data(), ahead.text.size()) == 0)
            return at;
    }
    return ahead.wholeEnd;
}
