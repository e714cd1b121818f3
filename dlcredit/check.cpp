// dlcredit --check SETTINGS-DIRECTORY: the settings file and the download list read
// as a run reads them, with nothing changed or created, and each thing a run would
// take as 0 or pass over without a word told on standard output, with the line it
// is on. A run stops on a missing file or a path too long; the check tells those
// too, and goes on with what it can still read.
#include <cstdio>

#include "numbers/shortreal.h"
#include "runtime/runtime.h"
#include "state.h"
#include "text/shared.h"

namespace {

// Counts what find and findFailure have told. checkSettings resets it, and at the end it picks
// both the wording of the summary and the exit code, so a message that must not turn the exit code
// to 1 goes straight through say.
int findings = 0;

void say(std::string_view text) {
    for (char c : text) dos->consoleOut(c);
    dos->consoleOut('\n');
}

// One thing a run would take otherwise than the sysop means.
void find(std::string_view where, std::string_view what) {
    // Counted before the text is built, so a finding whose text is cut still counts. Place, ": "
    // and message share one 255-character value, and appendText drops whatever goes past it, so a
    // long message loses its end, not its place.
    ++findings;
    Text255 line = makeText<255>(where);
    appendText(line, ": ");
    appendText(line, what);
    say(line.view());
}

// The view returned points into digits, so the caller's variable must outlive it and must not be
// reused while the view is still needed. That is why the messages that show two numbers keep two
// variables.
std::string_view numberText(int32_t value, Text255& digits) {
    digits = formatWhole(value, 255);
    return digits.view();
}

// "C:\CREDIT\tarvek.cfg line 5" and the like.
Text255 lineOf(const TextFile& f, int line) {
    // The name comes from the record, where the binding put it, so this works after closeText as
    // well. At most 79 characters of name, " line " and the digits fit well within 255.
    Text255 where = makeText<255>(f.name);
    appendText(where, " line ");
    Text255 digits;
    appendText(where, numberText(line, digits));
    return where;
}

// A failed open, read or close: what a run's stop would tell, and its code. The
// failure is taken back, so the check goes on.
void findFailure(const TextFile& f, const char* role) {
    // The code is copied first because the reset on the next line would lose it, and the account
    // needs it twice, for the reason and for the number. Without the reset, every later read would
    // do nothing, since reading operations pass when ioStatus is nonzero.
    uint16_t code = ioStatus;
    ioStatus = 0;
    clearStopNotes();
    char where[512];
    where[0] = 0;
    // The text was made empty just before, so the account below has a terminated string to print
    // even if nothing is written here.
    dos->describeName(f.name, where, sizeof where);
    // Built in a buffer of its own rather than through find, because a name and a described path
    // together can pass the 255 characters that find keeps.
    char account[900];
    std::snprintf(account, sizeof account, "%s: cannot read %s (%s): %s; a run stops with %u", f.name, role, where,
                  stopReason(code), static_cast<unsigned>(code));
    ++findings;
    say(account);
}

// One line as readLine (f, N) reads it, and how long the line really is: the
// characters past the field are what a run never sees.
struct ReadLine {
    Text255 text;
    int length;  // the whole line's length, the part a run skips included
};

// N is the size of the field being filled, 1 to 255. With N = 13 and a line of 20 characters, text
// holds the first 13 and length is 20, so a caller sees a cut line by comparing length with N.
template <std::size_t N>
ReadLine readWholeLine(TextFile& f) {
    ReadLine line{};
    line.text.length = readField(f, line.text.chars, static_cast<uint8_t>(N));
    line.length = line.text.length;
    char rest[255];
    // Takes the rest in pieces of up to 255 until a read gives 0 at the line break or the end of
    // the data. A line of 600 characters read with N = 255 adds 255 and then 90. The break itself
    // stays unread, hence the readLineEnd that follows.
    for (uint8_t n; (n = readField(f, rest, sizeof rest)) > 0;) line.length += n;
    readLineEnd(f);
    return line;
}

bool isPlainNumber(std::string_view text) { return parseReal(text).code == 0; }

// Settings: the directory, the five lines, the log that line 1 names.
void checkSettingsFile() {
    int directoryLength = 0;
    Text255 directory = programArgument(2, &directoryLength);
    if (directory.empty()) {
        find("the command line", "no settings directory was given (dlcredit --check SETTINGS-DIRECTORY); a run "
                                 "looks for the settings file \\tarvek.cfg at the root");
    } else if (argumentWasSplit() || !programArgument(3).empty()) {
        find("the command line", "it is split at blanks, as on DOS (quotes do not join words), so the settings "
                                 "directory is the part before the first one: name a directory whose path holds a "
                                 "blank through a drive (BBS_DRIVE_X holding the path, or subst on Windows), then X:\\");
    }
    // Too long a directory ends the settings part here, before any file is opened; checkSettings
    // still goes on to the download list.
    if (directoryLength > longestSettingsDirectory()) {
        Text255 digits, limit;
        Text255 what = makeText<255>("the settings directory has ");
        appendText(what, numberText(directoryLength, digits));
        appendText(what, " characters, more than the ");
        appendText(what, numberText(longestSettingsDirectory(), limit));
        appendText(what, " it may have; a run stops with 3");
        find("the command line", what.view());
        return;
    }
    Text255 path = directory;
    appendText(path, "\\tarvek.cfg");
    assignShared(settingsFile, path.view());
    openRead(settingsFile);
    if (ioStatus != 0) return findFailure(settingsFile, "the settings file");
    for (int number = 1; number <= 5; ++number) {
        // Asked before the read, because afterwards an empty line and a line that is not there
        // look the same: both give length 0.
        bool missing = atEnd(settingsFile);
        ReadLine line = readWholeLine<255>(settingsFile);
        // One test covers all the reads of the line, since those that follow a failure do nothing
        // and leave its code in place.
        if (ioStatus != 0) return findFailure(settingsFile, "the settings file");
        settings[number - 1] = line.text;
        if (missing) {
            Text255 digits;
            Text255 what = makeText<255>("the file ends before line ");
            appendText(what, numberText(number, digits));
            appendText(what, "; a run takes each line from there to line 5 as empty");
            find(lineOf(settingsFile, number).view(), what.view());
            for (int rest = number; rest < 5; ++rest) settings[rest] = Text255{};
            break;
        }
        if (line.length > 255) {
            find(lineOf(settingsFile, number).view(), "the line has more than 255 characters; a run keeps the first 255");
        }
    }
    closeText(settingsFile);
    if (ioStatus != 0) return findFailure(settingsFile, "the settings file");

    const Text255& log = logDirectory();
    // An empty directory is told but does not end the check: the path below becomes \download.txt,
    // and that file is tried too, so one empty line can give two findings.
    if (log.empty()) {
        find(lineOf(settingsFile, 1).view(), "the log directory is empty; a run reads the transfer log \\download.txt "
                                             "at the root");
    }
    if (log.length > longestLogDirectory()) {
        Text255 digits, limit;
        Text255 what = makeText<255>("the log directory has ");
        appendText(what, numberText(log.length, digits));
        appendText(what, " characters, more than the ");
        appendText(what, numberText(longestLogDirectory(), limit));
        appendText(what, " it may have; a run stops with 3");
        find(lineOf(settingsFile, 1).view(), what.view());
    } else {
        Text255 logPath = log;
        appendText(logPath, "\\download.txt");
        assignShared(transferLog, logPath.view());
        openRead(transferLog);
        // The log is opened and closed without being read, to learn whether it can be opened. The
        // close is skipped after a failed open, and the test below catches a failure of either
        // step.
        if (ioStatus == 0) closeText(transferLog);
        if (ioStatus != 0) findFailure(transferLog, "the transfer log");
    }

    const Text255& rate = creditRate();
    if (!isPlainNumber(rate.view())) {
        // The two cases share the ending added below. A rate that is not empty opens a quotation
        // mark here, which the next block closes after the text.
        Text255 what = makeText<255>(rate.empty() ? "the credit rate is empty" : "the credit rate \"");
        if (!rate.empty()) {
            appendText(what, rate.view());
            appendText(what, "\" is not a plain number (nothing may follow its digits)");
        }
        appendText(what, "; a run takes it as 0, so every credit is 0");
        find(lineOf(settingsFile, 5).view(), what.view());
    }
}

// The download list in the current directory, as the intake reads it.
void checkDownloadList() {
    assignShared(downloadList, "dlinfo.tvk");
    openRead(downloadList);
    // A missing list is told through say and not counted, so with sound settings the check still
    // ends with 0. Any other failure to open it is a finding.
    if (ioStatus == errFileNotFound) {
        ioStatus = 0;
        clearStopNotes();
        say("dlinfo.tvk: not here (the host's script writes it before a run); only the settings were checked");
        return;
    }
    if (ioStatus != 0) return findFailure(downloadList, "the download list");
    ReadLine caller = readWholeLine<30>(downloadList);
    if (ioStatus != 0) return findFailure(downloadList, "the download list");
    if (caller.text.empty()) find(lineOf(downloadList, 1).view(), "the caller's name is empty; a run matches no download");
    int32_t count = readWholeNumber(downloadList);
    readLineEnd(downloadList);
    if (ioStatus == errInvalidNumber) {
        ioStatus = 0;
        clearStopNotes();
        find(lineOf(downloadList, 2).view(), "the number of files is not a whole number; a run stops with 106");
        closeText(downloadList);
        // Drops a failure of the close, as the list has already been reported as unusable.
        ioStatus = 0;
        return;
    }
    if (ioStatus != 0) return findFailure(downloadList, "the download list");
    if (count > downloadTableSize) {
        Text255 digits;
        Text255 what = makeText<255>("the list names ");
        appendText(what, numberText(count, digits));
        appendText(what, " files, more than the 50 a run takes; it stops with 201");
        find(lineOf(downloadList, 2).view(), what.view());
        // Also bounds the loop below, so entries past the table's size are not looked at. A count
        // of 0 or less skips the loop altogether.
        count = downloadTableSize;  // the entries are still looked at
    }
    for (int32_t entry = 1; entry <= count; ++entry) {
        int nameLine = 2 * entry + 1;
        if (atEnd(downloadList)) {
            Text255 listed, had;
            Text255 what = makeText<255>("the list ends after ");
            appendText(what, numberText(entry - 1, had));
            appendText(what, " of its ");
            appendText(what, numberText(count, listed));
            appendText(what, " files; a run gives the others empty names, which earn nothing");
            find(lineOf(downloadList, nameLine).view(), what.view());
            break;
        }
        ReadLine name = readWholeLine<13>(downloadList);
        ReadLine points = readWholeLine<4>(downloadList);
        if (ioStatus != 0) return findFailure(downloadList, "the download list");
        if (name.text.empty()) {
            find(lineOf(downloadList, nameLine).view(), "the file name is empty; it earns nothing");
        } else if (name.length > 13) {
            Text255 digits;
            Text255 what = makeText<255>("the file name ");
            appendText(what, name.text.view());
            appendText(what, "... has ");
            appendText(what, numberText(name.length, digits));
            appendText(what, " characters; a run keeps the first 13, which no log record names, so it earns nothing");
            find(lineOf(downloadList, nameLine).view(), what.view());
        }
        // Length is judged first, so points that were cut get one finding, not a second one about
        // their number. For "12345" the message quotes 1234, the part that was kept.
        if (points.length > 4) {
            Text255 what = makeText<255>("the points have more than 4 characters; a run takes only \"");
            appendText(what, points.text.view());
            appendText(what, "\"");
            find(lineOf(downloadList, nameLine + 1).view(), what.view());
        } else if (!isPlainNumber(points.text.view())) {
            Text255 what = makeText<255>(points.text.empty() ? "the points are empty" : "the points \"");
            if (!points.text.empty()) {
                appendText(what, points.text.view());
                appendText(what, "\" are not a plain number");
            }
            appendText(what, "; a run takes them as 0, so the credit is 0");
            find(lineOf(downloadList, nameLine + 1).view(), what.view());
        }
    }
    closeText(downloadList);
    if (ioStatus != 0) findFailure(downloadList, "the download list");
}

}  // namespace

// The two checks are independent: a failure that ends the first early does not keep the second
// from running. Exit code 0 means nothing was found, 1 that at least one finding was told.
void checkSettings() {
    findings = 0;
    clearDownloadTable();
    checkSettingsFile();
    checkDownloadList();
    Text255 digits;
    Text255 summary = makeText<255>("dlcredit --check: ");
    if (findings == 0) {
        appendText(summary, "a run reads everything as it stands");
    } else {
        appendText(summary, numberText(findings, digits));
        appendText(summary, findings == 1 ? " thing above that a run takes as 0, passes over or stops at"
                                          : " things above that a run takes as 0, passes over or stops at");
    }
    say(summary.view());
    normalEnd(findings == 0 ? 0 : 1);
}
