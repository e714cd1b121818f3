// The copy of kept lines. Lines are cut exactly as readLine cuts them, by the
// rules of text/linerules.h, and only their first 255 characters count. Unlike
// readLine, a line is finished only when its end has been seen, so a line the
// host writes in pieces is never taken for two.
#include "logcopy.h"

#include "keep.h"
#include "runtime/runtime.h"
#include "text/linesahead.h"

namespace {

// The byte at the read position; atEnd has just made one available.
uint8_t nextByte(const TextFile& f) { return f.bufferPtr[f.bufferPos]; }
void consumeByte(TextFile& f) { ++f.bufferPos; }

// Takes the line end at the read position, if one is there: the whole of it, or a
// CR that ends the bytes read so far, which the next byte may complete
// (lfMayFollow). There is a byte at the read position.
bool takeLineEnd(LogCopy& copy, TextFile& log) {
    int length = lineEndLength(log.bufferPtr + log.bufferPos, log.bufferEnd - log.bufferPos);
    if (length == 0) return false;
    copy.lfMayFollow = length == needOneMoreByte;
    log.bufferPos = static_cast<uint16_t>(log.bufferPos + (copy.lfMayFollow ? 1 : length));
    return true;
}

// atEnd is true either with no byte left or with a Ctrl-Z waiting.
bool ctrlZWaiting(const TextFile& f) { return f.bufferPos < f.bufferEnd; }

// A kept line goes to the work file, or once the log has been replaced, where the
// copy says.
void keepLine(const LogCopy& copy, TextFile& work, std::string_view line) {
    if (copy.keep != nullptr) copy.keep(line);
    else writeLine(work, line);
}

void finishLine(LogCopy& copy, TextFile& work) {
    if (isUploadRecord(copy.line.view())) keepLine(copy, work, copy.line.view());
    copy.line.length = 0;
}

// Reads the characters of the open line up to the next line end, Ctrl-Z or the end
// of the data; what goes beyond 255 characters is passed over.
void readLineCharacters(LogCopy& copy, TextFile& log) {
    Text255& line = copy.line;
    if (line.length < line.capacity) {
        uint8_t room = static_cast<uint8_t>(line.capacity - line.length);
        uint8_t got = readField(log, line.chars + line.length, room);
        checkIoStatus();
        line.length = static_cast<uint8_t>(line.length + got);
        return;
    }
    // At any length, in one statement.
    skipToLineBreak(log);
    checkIoStatus();
}

LinesAhead logAhead;

// The lines that lie whole in the log's read-ahead, taken as the bytes themselves
// when no line is open: nearly all of a long log. Only the kept ones are visited,
// and they are written as every kept line is, through the work file's buffer, so a
// stop leaves what it would.
void copyLinesAhead(const LogCopy& copy, TextFile& log, TextFile& work) {
    if (!beginLinesAhead(log, logAhead, uploadRecord)) return;
    // The pass over the block has marked the upload records: only they are visited.
    for (uint32_t start = nextMarkedLine(logAhead, 0); start < logAhead.wholeEnd;) {
        std::string_view line = lineAhead(logAhead, start);
        if (isUploadRecord(line)) keepLine(copy, work, line.substr(0, Text255::capacity));
        start = nextMarkedLine(logAhead, lineAfter(logAhead, line));
    }
    endLinesAhead(log, logAhead);
}

}  // namespace

void copyToPresentEnd(LogCopy& copy, TextFile& log, TextFile& work) {
    while (!copy.dataEnded) {
        if (copy.line.length == 0 && !copy.lfMayFollow) copyLinesAhead(copy, log, work);
        bool end = atEnd(log);
        checkIoStatus();
        if (end) {
            if (!ctrlZWaiting(log)) return;
            // The part of a line before a Ctrl-Z is examined as a line.
            finishLine(copy, work);
            copy.dataEnded = true;
            return;
        }
        if (copy.lfMayFollow) {
            copy.lfMayFollow = false;
            if (completesCrLf(nextByte(log))) {
                consumeByte(log);
                continue;
            }
        }
        if (takeLineEnd(copy, log)) {
            finishLine(copy, work);
            continue;
        }
        readLineCharacters(copy, log);
        // Most lines end inside the buffer: their line end is taken here rather than
        // in further rounds.
        if (log.bufferPos < log.bufferEnd && takeLineEnd(copy, log)) finishLine(copy, work);
    }
}

bool hasOpenLine(const LogCopy& copy) { return copy.line.length > 0; }

void finishOpenLine(LogCopy& copy, TextFile& work) { finishLine(copy, work); }
