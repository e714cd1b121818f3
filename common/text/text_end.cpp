// Where appended text begins. A text file ends at its first Ctrl-Z; one is looked
// for among the last 128 bytes only, where a program that ended its text with one
// would have left it.
#include "text/text_end.h"

#include <cstring>

#include "text/textfile.h"

DosError seekTextEnd(DosHandle handle) {
    int64_t end = 0;
    if (DosError code = dos->movePointer(handle, 0, seekFromEnd, &end)) return code;
    if (end == 0) return 0;
    int64_t start = end > textBufferSize ? end - textBufferSize : 0;
    int64_t position = 0;
    if (DosError code = dos->movePointer(handle, start, seekFromStart, &position)) return code;
    uint8_t block[textBufferSize];
    uint16_t got = 0;
    if (DosError code = dos->readFile(handle, block, static_cast<uint16_t>(end - start), &got)) return code;
    const void* z = std::memchr(block, ctrlZ, got);
    int64_t resume = z ? start + (static_cast<const uint8_t*>(z) - block) : end;
    if (DosError code = dos->movePointer(handle, resume, seekFromStart, &position)) return code;
    if (resume == end) return 0;
    uint16_t written = 0;
    return dos->writeFile(handle, block, 0, &written);  // a write of no bytes ends the file here
}
