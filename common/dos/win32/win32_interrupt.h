// The console interrupt (Ctrl-C, Ctrl-Break, closing the console) and the division
// fault. The system calls a console handler in a thread of its own, so the handler
// only marks the interrupt and wakes a waiting service; the program's own handling
// then runs on the program's thread as the next service ends, never with a service
// half done.
#pragma once

#include <cstdint>

struct ServiceScope {
    ServiceScope();
    // The program's handling of an interrupt may end the run from here, and a
    // test's table ends it by throwing.
    ~ServiceScope() noexcept(false);
    ServiceScope(const ServiceScope&) = delete;
    ServiceScope& operator=(const ServiceScope&) = delete;
};

// True while a console interrupt waits to be acted on; a wait gives up then.
bool interruptPending();

// Lets the time pass, or less when a console interrupt arrives; true when one did.
bool waitUnlessInterrupted(unsigned long milliseconds);

// Every console event (Ctrl-C, Ctrl-Break, closing the console, logging off,
// shutting down) is the console interrupt: onInterrupt gets 255.
void installInterruptHandlers(void (*onInterrupt)(uint8_t exitCode), void (*onDivisionFault)());
void restoreInterruptHandlers();

// What the console handler does with an event (CTRL_C_EVENT, CTRL_BREAK_EVENT,
// CTRL_CLOSE_EVENT...), in the thread that calls it: nonzero when the event is the
// program's to handle. A test may call it from a thread of its own.
int consoleEventArrived(unsigned long event);

// Marks a console interrupt without waiting for it to be taken: what the console
// handler does first.
void markConsoleInterrupt();

// A console interrupt raised on the program's own thread, as a signal raised there:
// acted on at once outside a service, as the running one ends inside it.
void interruptFromThisThread();
