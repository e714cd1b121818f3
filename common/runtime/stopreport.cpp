// The sysop's account of a stop. Standard output keeps the exact message the host
// and its scripts read; this line goes to standard error and says what was being
// done, to which file, where that name leads on this system, and why it failed:
//
//   dlcredit: cannot open the settings file C:\CREDIT\tarvek.cfg
//   (/srv/bbs/CREDIT/tarvek.cfg): no such file (stop 2)
//
// (one line). Nothing here allocates, since the interrupt's handling writes a line
// too; texts are put together in fixed buffers.
#include "runtime/stopreport.h"

#include <cstring>
#ifdef __linux__
#include <csignal>
#endif
#include <string_view>

#include "dos/dos.h"
#include "runtime/runtime.h"

namespace {

enum class NoteKind : uint8_t { none, file, step, text };

constexpr std::size_t noteCapacity = 320;
constexpr std::size_t lineCapacity = 1024;

struct Notes {
    NoteKind kind;
    uint16_t code;  // the code a file failure gave
    int nameLimit;
    const char* action;
    const char* role;
    char name[noteCapacity];  // the file's name, or the step's or the stop's text
};

Notes notes;
const char* programName = "program";
char hint[noteCapacity];
const char* afterword = nullptr;

// A text put together in a fixed buffer, cut where it would not fit.
struct Line {
    char text[lineCapacity];
    std::size_t length = 0;

    Line& operator<<(std::string_view part) {
        std::size_t room = sizeof text - 1 - length;
        std::size_t n = part.size() < room ? part.size() : room;
        std::memcpy(text + length, part.data(), n);
        length += n;
        text[length] = 0;
        return *this;
    }
    Line& operator<<(unsigned number) {
        char digits[12];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0);
        while (n > 0) *this << std::string_view(&digits[--n], 1);
        return *this;
    }
};

void copyText(char (&to)[noteCapacity], std::string_view text) {
    std::size_t n = text.size() < noteCapacity - 1 ? text.size() : noteCapacity - 1;
    std::memcpy(to, text.data(), n);
    to[n] = 0;
}

void copyNote(std::string_view text) { copyText(notes.name, text); }

// The reason a code stands for, as a phrase that follows a colon.
const char* reasonFor(uint16_t code) {
    switch (code) {
        case 1: return "the system does not offer this";
        case 2: return "no such file";
        case 3: return "path not found";
        case 4: return "too many open files";
        case 5: return "access denied";
        case 6: return "invalid handle";
        case 12: return "invalid access code";
        case 80: return "the file exists";
        case 101: return "the disk is full or a file size limit is reached (fewer bytes were written than asked)";
        case 102: return "the file is not bound to a name";
        case 103: return "the file is not open";
        case 104: return "the file is not open for reading";
        case 105: return "the file is not open for writing";
        case 106: return "not a whole number";
        case 150: return "the file system is read-only (write-protected)";
        case 151: return "unknown unit";
        case 152: return "the drive is not ready";
        case 153: return "unknown command";
        case 154: return "data error";
        case 155: return "bad request length";
        case 156: return "it cannot be positioned (a pipe or a terminal has no size)";
        case 157: return "unknown media type";
        case 158: return "sector not found";
        case 159: return "printer out of paper";
        case 160: return "write fault";
        case 161: return "read fault";
        case 162: return "input/output error (general failure)";
        case 200: return "division by zero";
        case 201: return "a value over a fixed limit";
        case 205: return "the arithmetic overflows";
        case 207: return "a value outside the 32-bit range";
        default: return code >= 150 && code <= 181 ? "device fault" : "failure";
    }
}

// The reason of an arithmetic stop, reading on from the step that names the values.
const char* predicateFor(uint16_t code) {
    switch (code) {
        case 200: return "divides by zero";
        case 205: return "overflows the arithmetic";
        case 207: return "is out of range";
        default: return nullptr;
    }
}

void writeLine(Line& line) { dos->errorOut(line.text); }

// The actions that make, name or remove an entry of a directory, which a directory
// the run may not write refuses.
bool changesTheDirectory(const char* action) {
    for (const char* changing : {"create", "give a second name to", "rename", "put in place", "erase", "remove"}) {
        if (std::strcmp(action, changing) == 0) return true;
    }
    return false;
}

// Lines ended by "\n", one errorOut each.
void writeLines(const char* lines) {
    while (*lines) {
        const char* end = std::strchr(lines, '\n');
        std::size_t n = end ? static_cast<std::size_t>(end - lines) : std::strlen(lines);
        Line line;
        line << std::string_view(lines, n);
        writeLine(line);
        lines += end ? n + 1 : n;
    }
}

}  // namespace

void noteFileFailure(const char* action, const char* role, const char* name, int nameLimit, uint16_t code) {
    notes.kind = NoteKind::file;
    notes.code = code;
    notes.nameLimit = nameLimit;
    notes.action = action;
    notes.role = role;
    copyNote(name);
}

void failFileOperation(uint16_t code, const char* action, const char* role, const char* name, int nameLimit) {
    if (code == 0 || ioStatus != 0) return;
    ioStatus = code;
    noteFileFailure(action, role, name, nameLimit, code);
}

void noteStep(std::string_view text) {
    notes.kind = NoteKind::step;
    copyNote(text);
}

void noteStopText(std::string_view text) {
    notes.kind = NoteKind::text;
    copyNote(text);
}

const char* stopReason(uint16_t code) { return reasonFor(code); }

void noteHint(std::string_view text) { copyText(hint, text); }

void noteStopAfterword(const char* lines) { afterword = lines; }

void clearStopNotes() {
    notes.kind = NoteKind::none;
    hint[0] = 0;
    afterword = nullptr;
}

void setReportedProgram(const char* name) { programName = name; }

void reportStop(uint16_t code) {
    Line line;
    line << programName << ": ";
    if (notes.kind == NoteKind::text) {
        line << notes.name;
    } else if (notes.kind == NoteKind::step) {
        const char* predicate = predicateFor(code);
        if (predicate) line << notes.name << " " << predicate;
        else line << notes.name << ": " << reasonFor(code);
    } else if (notes.kind == NoteKind::file && notes.code == code) {
        line << "cannot " << notes.action << " " << notes.role;
        if (notes.name[0] != 0) line << " " << notes.name;
        if (notes.nameLimit > 0) {
            line << "...: the name is longer than " << static_cast<unsigned>(notes.nameLimit) << " characters";
        } else {
            char where[512];
            where[0] = 0;
            if (notes.name[0] != 0) dos->describeName(notes.name, where, sizeof where);
            if (where[0] != 0) line << " (" << where << ")";
            line << ": " << reasonFor(code);
            if (code == 5 && changesTheDirectory(notes.action) && notes.name[0] != 0 && dos->describeDirectoryRefusal) {
                char refusal[512];
                refusal[0] = 0;
                dos->describeDirectoryRefusal(notes.name, refusal, sizeof refusal);
                if (refusal[0] != 0) line << ": " << refusal;
            }
        }
    } else {
        line << reasonFor(code);
    }
    if (hint[0] != 0 && notes.kind != NoteKind::text) line << "; " << hint;
    line << " (stop " << static_cast<unsigned>(code) << ")";
    writeLine(line);
    if (afterword) writeLines(afterword);
}

// The other signals that end a run in order are the Linux table's; elsewhere only
// the console interrupt and the three above come.
namespace {

const char* otherSignalName(int signalNumber) {
#ifdef __linux__
    switch (signalNumber) {
        case SIGUSR1: return "a user signal (SIGUSR1)";
        case SIGUSR2: return "a user signal (SIGUSR2)";
        case SIGALRM: return "an alarm (SIGALRM)";
        case SIGVTALRM: return "a timer (SIGVTALRM)";
        case SIGPROF: return "a profiling timer (SIGPROF)";
        case SIGXCPU: return "the processor time limit (SIGXCPU)";
        case SIGPWR: return "a power failure warning (SIGPWR)";
        // The signals of a fault end a run in order only when another program sends them.
        case SIGSEGV: return "a fault's signal that another program sent (SIGSEGV)";
        case SIGBUS: return "a fault's signal that another program sent (SIGBUS)";
        case SIGILL: return "a fault's signal that another program sent (SIGILL)";
        case SIGTRAP: return "a fault's signal that another program sent (SIGTRAP)";
        case SIGSYS: return "a fault's signal that another program sent (SIGSYS)";
        case SIGABRT: return "a fault's signal that another program sent (SIGABRT)";
#ifdef SIGSTKFLT
        case SIGSTKFLT: return "a coprocessor stack fault (SIGSTKFLT)";
#endif
    }
#endif
    (void)signalNumber;
    return "a signal";
}

}  // namespace

void reportInterrupt(uint8_t exitCode) {
    Line line;
    line << programName << ": ";
    switch (exitCode) {
        case 128 + 1: line << "ended by a hang-up (SIGHUP)"; break;
        case 128 + 3: line << "ended by a quit request (SIGQUIT)"; break;
        case 128 + 15: line << "ended by a request to terminate (SIGTERM), as at a shutdown"; break;
        case 255: line << "interrupted by the console interrupt (Ctrl-C)"; break;
        default: line << "ended by " << otherSignalName(exitCode - 128); break;
    }
    line << " (stop " << static_cast<unsigned>(exitCode) << ")";
    writeLine(line);
}
