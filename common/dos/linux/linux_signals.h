// The console interrupt and the requests to end the run (SIGTERM, SIGHUP,
// SIGQUIT) never catch a service half done: each service runs inside a
// ServiceScope, and a signal that arrives meanwhile is held until the outermost
// scope ends, where the program's handler is called with the exit status asked for.
#pragma once

#include <cstdint>

struct ServiceScope {
    ServiceScope();
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;
};

// True while a console interrupt or a stop signal waits for the running service to end; a blocking
// call that the interrupt cut short gives up instead of waiting again.
bool interruptPending();

void installSignalHandlers(void (*onInterrupt)(uint8_t exitCode), void (*onDivisionFault)());
void restoreSignalHandlers();

// A writer that waits on a hold of a file's writers makes the system send SIGIO
// to the holder, whose own action would end the process. The hold is let go
// within moments anyway, so the signal is not needed: unless the process handles
// it itself, it is ignored.
void ignoreLeaseBreaks();
