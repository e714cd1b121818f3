// The console interrupt (Ctrl-C, Ctrl-Break, closing the console) and the division
// fault. The system calls a console handler in a thread of its own, so the handler
// only marks the interrupt and wakes a waiting service; the program's own handling
// then runs on the program's thread, at the start or the end of a service, never
// with a service half done.
#pragma once

struct ServiceScope {
    ServiceScope();
    ~ServiceScope();
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;
};

// True while a console interrupt waits to be acted on; a wait gives up then.
bool interruptPending();

// Lets the time pass, or less when a console interrupt arrives; true when one did.
bool waitUnlessInterrupted(unsigned long milliseconds);

void installInterruptHandlers(void (*onInterrupt)(), void (*onDivisionFault)());
void restoreInterruptHandlers();

// What the console handler does with an event (CTRL_C_EVENT, CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT...), in the thread that calls it: nonzero when the event is the
// program's to handle. A test may call it from a thread of its own.
int consoleEventArrived(unsigned long event);
