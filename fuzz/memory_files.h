// A service table over files held in memory, for the fuzz targets: a run touches
// no disk, and a run's end (normal or stopped) comes back to the caller as an
// exception thrown by exitProcess, so one process can run a program again and
// again. Names are matched without regard to case, as the programs expect.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "dos/dos.h"

namespace memfs {

// Thrown by exitProcess: the exit code of the run.
struct ProgramEnd {
    uint8_t code;
};

// Forgets every file and handle, empties the console, and puts back the defaults:
// reads deliver as much as asked, the date is 1996-07-03, the command tail is empty.
void reset();

void putFile(std::string_view name, std::string bytes);
bool exists(std::string_view name);
std::string contents(std::string_view name);
// The names of all files, as they were created.
std::vector<std::string> names();

// Handles of files (not of directory locks) still open.
int openFileHandles();

// What the run wrote to the console.
const std::string& console();
void clearConsole();

void setCommandTail(std::string tail);
void setDate(DosDate date);

// Every read delivers at most the next of these counts (cycled); empty: as many as asked.
void setReadPattern(std::vector<uint16_t> counts);

// Each time a read of the named file finds no byte left, the next of these pieces
// is appended to it, as if another program were writing it while it is read.
void appendAtEnds(std::string_view name, std::vector<std::string> pieces);

// Puts the table in place.
void install();

// Runs body with the current ioStatus and defaultOpenMode reset and returns the
// exit code it ends with; a body that returns gives -1. The body is called through
// a plain pointer: a target calls this for every line it reads, and nothing is
// allocated for the call.
int runToEnd(void (*call)(void* body), void* body);
template <typename Body>
int runToEnd(Body&& body) {
    using Callable = std::remove_reference_t<Body>;
    return runToEnd([](void* b) { (*static_cast<Callable*>(b))(); },
                    const_cast<void*>(static_cast<const void*>(&body)));
}

}  // namespace memfs
