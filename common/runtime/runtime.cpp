// The run-time stop, the normal end, the check after every file statement, and
// the files that a run which does not finish must not leave behind.
#include "runtime/runtime.h"

#include <cstdlib>
#include <csignal>
#include <cstring>

#include "dos/dos.h"
#include "runtime/stopreport.h"

#ifndef UPLOADCREDIT_VERSION
#define UPLOADCREDIT_VERSION "unknown"
#endif
const char* const programVersion = UPLOADCREDIT_VERSION;

uint16_t ioStatus = 0;
uint8_t defaultOpenMode = 2;

namespace {

// Files to remove if the run stops: temporary outputs not yet in place, and
// outputs of this run that are only valid once it has finished.
constexpr int discardCapacity = 8;
char discardNames[discardCapacity][tempNameCapacity];
bool discardUsed[discardCapacity];

void removeDiscards() {
    for (int i = discardCapacity - 1; i >= 0; --i) {
        if (!discardUsed[i]) continue;
        discardUsed[i] = false;
        dos->deleteFile(discardNames[i]);
    }
}

void writeConsole(const char* text) {
    for (; *text; ++text) dos->consoleOut(*text);
}

void writeHex4(uint16_t value) {
    static const char digits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) dos->consoleOut(digits[(value >> shift) & 0xF]);
}

// The table's exit never comes back; a table whose exit returned would end here.
[[noreturn]] void exitWith(uint8_t exitCode) {
    dos->exitProcess(exitCode);
    std::abort();
}

[[noreturn]] void endProcess(uint8_t exitCode) {
    dos->restoreHandlers();
    exitWith(exitCode);
}

volatile sig_atomic_t interruptHolds = 0;
// The exit status of the interrupt or stop signal held back, 0 while none is.
volatile sig_atomic_t interruptWaiting = 0;

// The console interrupt (255) or a request to end the run (128 plus the signal's
// number): the run ends in order, its unfinished outputs removed, without a message.
void onInterrupt(uint8_t exitCode) {
    if (interruptHolds > 0) {
        if (interruptWaiting == 0) interruptWaiting = exitCode;
        return;
    }
    // The run ends here. A second signal while its unfinished outputs are removed
    // (this is called at a release too, where no signal is masked) would end it
    // between two removals, and leave the rest behind: it is held, for good.
    interruptHolds = interruptHolds + 1;
    removeDiscards();
    reportInterrupt(exitCode);
    endProcess(exitCode);
}

#if defined(UPLOADCREDIT_STOP_AT_CODE_ADDRESS)
// The table enters it as if the faulting instruction had called it, so that its
// return address is the place of the fault.
STOP_SITE_TAKER void onDivisionFault() { runTimeStop(200, locationOf(STOP_SITE(StopSite{}))); }
#else
void onDivisionFault() { runTimeStop(200, StopLocation{0, 0}); }
#endif

bool splitArgument = false;

bool isOptionOf(const ProgramInfo& program, const Text255& argument) {
    for (const char* const* option = program.options; option && *option; ++option) {
        if (argument == *option) return true;
    }
    return false;
}

// An argument that begins with "-" and is none of the program's options stops the
// run before anything is read or changed: no DOS path begins with "-", so it is a
// mistyped option, and the job must not run on a guess at what was meant.
void refuseUnknownOptions(const ProgramInfo& program) {
    for (uint16_t n = 1;; ++n) {
        Text255 argument = programArgument(n);
        if (argument.empty()) return;
        if (argument.chars[0] != '-' || (n == 1 && isOptionOf(program, argument))) continue;
        Text255 account = makeText<255>("the argument ");
        appendText(account, argument.view());
        appendText(account, " is no option of ");
        appendText(account, program.name);
        if (argument == "--help" || argument == "--version") appendText(account, " but alone");
        else if (n > 1) appendText(account, " (an option comes first)");
        appendText(account, ", and no DOS path begins with -: nothing was read or changed; the usage follows");
        noteStopText(account.view());
        noteStopAfterword(program.usage);
        runTimeStop(errInvalidFunction);
    }
}

}  // namespace

bool argumentWasSplit() { return splitArgument; }

void discardOnStop(const char* name) {
    for (int i = 0; i < discardCapacity; ++i) {
        if (discardUsed[i]) continue;
        std::strncpy(discardNames[i], name, tempNameCapacity - 1);
        discardNames[i][tempNameCapacity - 1] = 0;
        discardUsed[i] = true;
        return;
    }
}

void keepOnStop(const char* name) {
    for (int i = 0; i < discardCapacity; ++i) {
        if (discardUsed[i] && std::strncmp(discardNames[i], name, tempNameCapacity) == 0) discardUsed[i] = false;
    }
}

void holdInterrupt() { interruptHolds = interruptHolds + 1; }

void releaseInterrupt() {
    interruptHolds = interruptHolds - 1;
    if (interruptHolds == 0 && interruptWaiting != 0) {
        uint8_t code = static_cast<uint8_t>(interruptWaiting);
        interruptWaiting = 0;
        onInterrupt(code);
    }
}

void startProgram(const ProgramInfo& program, int argc, char** argv) {
    // A run starts with no interrupt held and nothing to discard, also when a test
    // runs a program again in the same process after a stop.
    interruptHolds = 0;
    interruptWaiting = 0;
    for (bool& used : discardUsed) used = false;
    setProgramArguments(argc, argv);
    setReportedProgram(program.name);
    clearStopNotes();
    splitArgument = false;
    for (int i = 1; i < argc; ++i) {
        for (const char* c = argv[i]; *c; ++c) {
            if (static_cast<uint8_t>(*c) <= 32) splitArgument = true;
        }
    }
    dos->installHandlers(onInterrupt, onDivisionFault);
    // Only a command line of the one word: with anything after it, "--help" is
    // refused like any other word that begins with "-".
    Text255 first = programArgument(1);
    bool alone = programArgument(2).empty();
    if (alone && first == "--help") {
        writeConsole(program.usage);
        normalEnd(0);
    }
    if (alone && first == "--version") {
        writeConsole(program.name);
        writeConsole(" ");
        writeConsole(programVersion);
        writeConsole("\n");
        normalEnd(0);
    }
    refuseUnknownOptions(program);
}

void checkIoStatus(const StopSite& site) {
    if (ioStatus != 0) runTimeStop(ioStatus, STOP_SITE(site));
}

void runTimeStop(uint16_t code, const StopSite& site) { runTimeStop(code, locationOf(STOP_SITE(site))); }

void runTimeStop(uint16_t code, StopLocation location) {
    // A signal from here on comes after the stop: the removals are not parted.
    interruptHolds = interruptHolds + 1;
    removeDiscards();
    dos->restoreHandlers();
    reportStop(code);
    writeConsole("Runtime error ");
    dos->consoleOut(static_cast<char>('0' + code / 100 % 10));
    dos->consoleOut(static_cast<char>('0' + code / 10 % 10));
    dos->consoleOut(static_cast<char>('0' + code % 10));
    writeConsole(" at ");
    writeHex4(location.module);
    dos->consoleOut(':');
    writeHex4(location.line);
    writeConsole(".\r\n");
    exitWith(static_cast<uint8_t>(code & 0xFF));
}

void normalEnd(uint8_t exitCode) {
    for (bool& used : discardUsed) used = false;
    endProcess(exitCode);
}

Text255 programArgument(uint16_t n, int* fullLength) {
    std::string_view tail = dos->commandTail();
    std::size_t i = 0;
    uint16_t index = 0;
    while (i < tail.size()) {
        while (i < tail.size() && static_cast<uint8_t>(tail[i]) <= 32) ++i;
        if (i == tail.size()) break;
        std::size_t start = i;
        while (i < tail.size() && static_cast<uint8_t>(tail[i]) > 32) ++i;
        if (++index == n) {
            if (fullLength) *fullLength = static_cast<int>(i - start);
            return makeText<255>(tail.substr(start, i - start));
        }
    }
    if (fullLength) *fullLength = 0;
    return Text255{};
}
