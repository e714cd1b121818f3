// The copy of kept lines. Lines are cut exactly as readLine cuts them: a line ends
// at a CR or an LF, an LF right after a CR belongs to the same line end, a Ctrl-Z
// ends the data, and only the first 255 characters count. Unlike readLine, a line is finished only when its end has been seen, so a
// line the host writes in pieces is never taken for two.
#include "logcopy.h"

#include "keep.h"
#include "runtime/runtime.h"
#include "text/bytescan.h"
#include "text/linesahead.h"

namespace {

// The byte at the read position; atEnd has just made one available.
uint8_t nextByte(const TextFile& f) { return f.bufferPtr[f.bufferPos]; }
void consumeByte(TextFile& f) { ++f.bufferPos; }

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
// of the data; what goes beyond 255 characters is read and dropped.
void readLineCharacters(LogCopy& copy, TextFile& log) {
    Text255& line = copy.line;
    if (line.length < line.capacity) {
        uint8_t room = static_cast<uint8_t>(line.capacity - line.length);
        uint8_t got = readField(log, line.chars + line.length, room);
        checkIoStatus();
        line.length = static_cast<uint8_t>(line.length + got);
        return;
    }
    char dropped[255];
    readField(log, dropped, sizeof dropped);
    checkIoStatus();
}

LinesAhead logAhead;

// The lines that lie whole in the log's read-ahead, taken as the bytes themselves
// when no line is open: nearly all of a long log. Only the kept ones are visited,
// and they are written as every kept line is, through the work file's buffer, so a
// stop leaves what it would.
void copyLinesAhead(const LogCopy& copy, TextFile& log, TextFile& work) {
    if (!beginLinesAhead(log, logAhead, 'U')) return;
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
        uint8_t next = nextByte(log);
        if (copy.lfMayFollow) {
            copy.lfMayFollow = false;
            if (next == '\n') {
                consumeByte(log);
                continue;
            }
        }
        if (isLineEnd(next)) {
            consumeByte(log);
            copy.lfMayFollow = next == '\r';
            finishLine(copy, work);
            continue;
        }
        readLineCharacters(copy, log);
        // Most lines end inside the buffer: their line end (a CR and the LF after it
        // when the buffer holds that byte too, or a lone LF) is taken here rather
        // than in further rounds.
        if (log.bufferPos + 1 < log.bufferEnd && isLineEnd(nextByte(log))) {
            bool cr = nextByte(log) == '\r';
            consumeByte(log);
            if (cr && nextByte(log) == '\n') consumeByte(log);
            finishLine(copy, work);
        }
    }
}

bool hasOpenLine(const LogCopy& copy) { return copy.line.length > 0; }

void finishOpenLine(LogCopy& copy, TextFile& work) { finishLine(copy, work); }
