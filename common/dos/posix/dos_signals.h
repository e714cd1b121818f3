// The console interrupt never catches a service half done: each service runs
// inside a ServiceScope, and an interrupt that arrives meanwhile is held until the
// outermost scope ends, where the program's handler is called.
#pragma once

struct ServiceScope {
    ServiceScope();
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;
};

// True while a console interrupt waits for the running service to end; a blocking
// call that the interrupt cut short gives up instead of waiting again.
bool interruptPending();

void installSignalHandlers(void (*onInterrupt)(), void (*onDivisionFault)());
void restoreSignalHandlers();
