// Taking whole lines from the service layer's read-ahead.
#include "text/linesahead.h"

#include "runtime/runtime.h"
#include "text/bytescan.h"

bool beginLinesAhead(TextFile& f, LinesAhead& ahead) {
    if (ioStatus != 0 || f.mode != modeInput || !f.linesAhead || dos->readAhead == nullptr) return false;
    // The unread bytes of the buffer are the last ones the fill was served, so
    // they can go back, unless the read-ahead has moved on past them.
    uint32_t unread = static_cast<uint32_t>(f.bufferEnd - f.bufferPos);
    DosReadAhead view{nullptr, 0};
    if (dos->readAhead(f.handle, -static_cast<int32_t>(unread), &view) != 0 || view.length == 0) return false;
    f.bufferPos = 0;
    f.bufferEnd = 0;
    ahead.bytes = view.bytes;
    ahead.length = view.length < linesAheadSpan ? view.length : linesAheadSpan;
    ahead.next = 0;
    ahead.taken = 0;
    ahead.words = (ahead.length + 63) / 64;
    lineBreakMasks(ahead.bytes, ahead.length, ahead.breaks);
    return true;
}

void endLinesAhead(TextFile& f, LinesAhead& ahead) {
    DosReadAhead view{nullptr, 0};
    uint16_t code = dos->readAhead(f.handle, static_cast<int32_t>(ahead.next - ahead.taken), &view);
    ahead.taken = ahead.next;
    if (code != 0 && ioStatus == 0) ioStatus = code;
}
