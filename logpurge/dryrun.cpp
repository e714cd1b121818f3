// The dry run: the log found as a purge finds it (through a trusted link, never a
// special file) and read through the statements, line by line, with the purge's
// keep test. Only reading services are used: no lock, no work file, no second name.
#include "dryrun.h"

#include "keep.h"
#include "names.h"
#include "numbers/shortreal.h"
#include "runtime/runtime.h"
#include "state.h"
#include "text/textfile.h"

namespace {

TextFile logText;
Text255 logLine;

void say(std::string_view text) {
    for (char c : text) dos->consoleOut(c);
    dos->consoleOut('\n');
}

void sayCount(std::string_view label, int64_t lines, int64_t bytes) {
    Text255 text = makeText<255>(label);
    appendText(text, formatWhole(lines, 255).view());
    appendText(text, lines == 1 ? " line, " : " lines, ");
    appendText(text, formatWhole(bytes, 255).view());
    appendText(text, bytes == 1 ? " byte" : " bytes");
    say(text.view());
}

bool exists(const char* name, const char* role) { return infoOf(name, role).exists; }

}  // namespace

bool dryRunAsked() {
    Text255 first = programArgument(1);
    return first == "--dry-run" || first == "-n";
}

void dryRun() {
    findTheLog();
    // A work file without a log is the log that a stopped purge left under that name,
    // which a purge takes as the log again; read it in the log's place.
    const char* name = purge.logName;
    bool workFileIsTheLog = !exists(purge.logName, "the transfer log") && exists(workName, "the work file");
    if (workFileIsTheLog) name = workName;
    assignText(logText, name);
    describeFile(logText, workFileIsTheLog ? "the work file" : "the transfer log");
    openRead(logText);
    checkIoStatus();
    int64_t size = 0, start = 0;
    uint16_t code = dos->movePointer(logText.handle, 0, seekFromEnd, &size);
    if (code == 0) code = dos->movePointer(logText.handle, 0, seekFromStart, &start);
    failFileOperation(code, "measure", "the transfer log", name);
    checkIoStatus();

    int64_t lines = 0, kept = 0, keptBytes = 0;
    for (;;) {
        bool end = atEnd(logText);
        checkIoStatus();
        if (end) break;
        readLine(logText, logLine);
        ++lines;
        if (isUploadRecord(logLine.view())) {
            ++kept;
            keptBytes += logLine.length + lineEndBytes.size();  // its first 255 characters and CR LF
        }
    }
    bool endsAtCtrlZ = logText.bufferPos < logText.bufferEnd;  // the data ended at a Ctrl-Z, not at the file's end
    closeText(logText);
    checkIoStatus();

    char where[512];
    where[0] = 0;
    dos->describeName(name, where, sizeof where);
    Text255 heading = makeText<255>("logpurge --dry-run: nothing is changed; ");
    appendText(heading, workFileIsTheLog ? "the work file " : "the transfer log ");
    appendText(heading, name);
    appendText(heading, " (");
    appendText(heading, where);
    appendText(heading, ")");
    say(heading.view());
    if (workFileIsTheLog) say("there is no DOWNLOAD.TXT: a purge takes DOWNLOAD.TVK, left by a stopped purge, as the log");
    else if (exists(workName, "the work file"))
        say("DOWNLOAD.TVK, left by a stopped purge, is not counted; the purge may stop with 80");
    if (exists(oldName, "the old log")) say("DOWNLOAD.TVO, left by a stopped purge, is taken in first (not counted here)");
    if (endsAtCtrlZ) say("a Ctrl-Z ends the log's data: nothing from it on is kept");
    sayCount("before: ", lines, size);
    sayCount("after: ", kept, keptBytes);
    Text255 records = makeText<255>("upload records kept: ");
    appendText(records, formatWhole(kept, 255).view());
    say(records.view());
    normalEnd(0);
}
