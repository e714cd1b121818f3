// The process side of the text file services: the failure code of the last file
// operation, the check that follows every file statement, the run-time stop and
// the normal end, the program's arguments, and the files a stopped run must not
// leave behind.
#pragma once

#include <cstdint>
#include <string_view>

#include "runtime/stopsite.h"
#include "values/boundedtext.h"

// Code of the failed file operation, 0 when none has failed.
extern uint16_t ioStatus;

// Access-and-sharing byte for opening files by name; 2 (read and write) at start.
extern uint8_t defaultOpenMode;

// Exit codes of this platform's own stops.
inline constexpr uint16_t stopRangeCheck = 201;  // a value exceeds a fixed limit of the system
inline constexpr uint16_t stopInterrupt = 255;   // console interrupt

// Where a stop happened: the module (a number given to each source file) and
// the line of the check, written as MMMM:LLLL in hexadecimal.
struct StopLocation {
    uint16_t module;
    uint16_t line;
};
StopLocation locationOf(const StopSite& site);

// The program itself, for the sysop: its name leads the plain-words line of a
// stop, and --help prints its usage.
struct ProgramInfo {
    const char* name;   // "dlcredit"
    const char* usage;  // what --help prints: lines, each ended by "\n"
    // The options the program takes as its first argument besides --help and
    // --version ("--dry-run"), ended by nullptr; nullptr for none.
    const char* const* options = nullptr;
};

// Once at the start of every program: hands the arguments to the service layer and
// installs the handling of the console interrupt and of the division fault. A
// command line of just --help or --version prints the usage or the version on
// standard output and ends the run with 0. Any other argument that begins with
// "-" and is not one of the program's options as its first argument stops the
// run with 1 (invalid function) before anything is touched, the usage following
// the stop's line on standard error: a DOS path never begins with "-", so such an
// argument is a mistyped option, which must not run the program's job. Arguments
// that do not begin with "-" keep their meaning.
void startProgram(const ProgramInfo& program, int argc, char** argv);

// True when an argument as the system handed it over held a blank or another
// character of code 32 or below, so that the command tail split it in two.
bool argumentWasSplit();

// The release, as --version prints it.
extern const char* const programVersion;

// What the run was doing, for the one line in plain words that a stop writes on
// standard error beside the exact message on standard output. The latest note
// before the stop is the one told.
//
// A file operation that failed with code: what was tried ("open", "create"), the
// file's part in the run ("the settings file") and its name as given; nameLimit,
// when not 0, is the length the name went beyond and was refused for.
void noteFileFailure(const char* action, const char* role, const char* name, int nameLimit, uint16_t code);
// A failed file operation within a statement: unless an earlier one of the same
// statement has failed already, code goes to ioStatus and the failure is noted.
// A code of 0 is no failure.
void failFileOperation(uint16_t code, const char* action, const char* role, const char* name, int nameLimit = 0);
// A step that is no file operation; the reason of the stop's code follows it
// (an arithmetic stop's reason reads on from it: "... is out of range").
void noteStep(std::string_view text);
// The whole account of a stop that its code alone does not explain.
void noteStopText(std::string_view text);
// What the sysop can do about a failure of the step under way: told after the
// reason ("...: no such file; the command line was split ... (stop 2)"). Lasts
// until the next hint or clearStopNotes; an empty text takes it back.
void noteHint(std::string_view text);
// Forgets the notes: the step they told of has ended well.
void clearStopNotes();
// The reason a stop's code stands for, as the stop's line gives it ("no such file").
const char* stopReason(uint16_t code);

// Stops the program with ioStatus when a file operation has failed.
STOP_SITE_TAKER void checkIoStatus(const StopSite& site = StopSite::current());

// Writes "Runtime error NNN at MMMM:LLLL." and ends the process with code.
// Open files of the program are neither drained nor closed; files registered with
// discardOnStop are removed.
[[noreturn]] STOP_SITE_TAKER void runTimeStop(uint16_t code, const StopSite& site = StopSite::current());
[[noreturn]] void runTimeStop(uint16_t code, StopLocation location);

// Ends the process with the exit code, without a message.
[[noreturn]] void normalEnd(uint8_t exitCode);

// The n-th argument (n from 1) of the command tail: runs of characters above code
// 32. Empty text when there are fewer. fullLength, when given, receives the
// argument's length before the cut to 255.
Text255 programArgument(uint16_t n, int* fullLength = nullptr);

// Names of files that exist only for an unfinished run: removed if the run ends by
// a stop or an interrupt, forgotten at a normal end. At most a few at a time.
void discardOnStop(const char* name);
void keepOnStop(const char* name);

// Steps that a console interrupt must not part, such as creating a temporary file
// and registering it for removal: an interrupt that arrives between holdInterrupt
// and releaseInterrupt is acted on at the release; a normal end drops it, because
// the run's work is then done.
void holdInterrupt();
void releaseInterrupt();
