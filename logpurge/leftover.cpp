// The comparison of a leftover work file with the log, line by line with the rules
// of the copy: a line ends at a CR or an LF, only its first 255 characters count,
// and a Ctrl-Z ends the data.
#include "leftover.h"

#include "text/boundedtext.h"
#include "keep.h"
#include "runtime/runtime.h"

namespace {

void readCutLine(TextFile& f, Text255& line) {
    line.length = readField(f, line.chars, line.capacity);
    readLineEnd(f);
    checkIoStatus();
}

}  // namespace

bool readNextUploadRecord(TextFile& log, Text255& record) {
    for (;;) {
        bool end = atEnd(log);
        checkIoStatus();
        if (end) return false;
        readCutLine(log, record);
        if (isUploadRecord(record.view())) return true;
    }
}

bool workFileHoldsMore(TextFile& work, TextFile& log) {
    openRead(work);
    if (ioStatus == errFileNotFound) {
        ioStatus = 0;
        return false;
    }
    checkIoStatus();
    bool holdsMore = false;
    Text255 copied;
    Text255 record;
    for (;;) {
        bool end = atEnd(work);
        checkIoStatus();
        if (end) break;
        readCutLine(work, copied);
        // A copied line may be shorter than its record: the last one cut by the end
        // of its run, or a line the host had not finished, taken as it stood.
        if (!readNextUploadRecord(log, record) || !record.view().starts_with(copied.view())) {
            holdsMore = true;
            break;
        }
    }
    closeText(work);
    checkIoStatus();
    closeText(log);
    checkIoStatus();
    return holdsMore;
}
