// The service table of the simulated machine: the DOS services as the Linux
// table gives them (names in any case, drive variables, read-only files, flock
// sharing, creation never through a link, inputs only regular files, leases,
// read-ahead and write-behind of 64 KiB), over the simulated kernel, for one
// program process at a time. Every service call is a point where the scheduler
// may let other processes act, deliver a signal or cut the power.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "machine.h"

namespace sim {

// Thrown by exitProcess: the run's exit status.
struct ProgramEnd {
    uint8_t code;
};
// Thrown at the point where the power goes.
struct PowerLoss {};
// Thrown when a run has waited longer than any bound it documents.
struct EndlessWait {};

// What the table asks of the scheduler.
class PointHost {
public:
    virtual ~PointHost() = default;
    // Before each counted service call of the program (service names it).
    virtual void atPoint(const char* service) = 0;
    // The program waits inside a service (for a lease, a lock, a pause): the time
    // passes by ms, other processes may act meanwhile; point: the tick is a point
    // of its own (a wait inside a service that is no pause).
    virtual void waitTick(int64_t milliseconds, bool point) = 0;
};

struct ProgramEnvironment {
    std::vector<std::pair<char, std::string>> drives;  // BBS_DRIVE_X
    std::string commandTail;
    DosDate date{2026, 12, 22};
};

// The program process the table serves, and what it wrote to its console.
struct ProgramProcess {
    int pid = 0;
    ProgramEnvironment environment;
    std::string console;
    std::string errors;
    bool handlersInstalled = false;
};

// Puts the table in place for a new run of a program as process pid.
void installServices(Machine& machine, PointHost& host, int pid, const ProgramEnvironment& environment);
ProgramProcess& programProcess();

// A signal arrives now: the program's own handling (exit status 255 for
// SIGINT, 128 + the number for SIGTERM, SIGHUP, SIGQUIT), held while a service
// runs, as the system's table holds it.
void raiseSignal(int signalNumber);
bool signalPending();

// The process ends (its descriptors closed by the caller): the handles the table
// held are forgotten.
void forgetHandles();

}  // namespace sim
