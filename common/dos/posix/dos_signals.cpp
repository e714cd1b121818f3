// The console interrupt (SIGINT) and the division fault (SIGFPE).
#include "dos/posix/dos_signals.h"

#include <csignal>

namespace {

volatile sig_atomic_t serviceDepth = 0;
volatile sig_atomic_t heldInterrupt = 0;
void (*volatile interruptHandler)() = nullptr;
void (*volatile divisionFaultHandler)() = nullptr;

void onSigint(int) {
    if (serviceDepth > 0 || interruptHandler == nullptr) {
        heldInterrupt = 1;
        return;
    }
    interruptHandler();
}

void onSigfpe(int) {
    if (divisionFaultHandler != nullptr) divisionFaultHandler();
    // A division fault cannot be resumed: without a handler the process ends as the system would.
    std::signal(SIGFPE, SIG_DFL);
    std::raise(SIGFPE);
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait (a directory lock, a pipe) gives up when interrupted,
    // so the held interrupt is acted on as the service returns.
    action.sa_flags = 0;
    sigaction(signalNumber, &action, nullptr);
}

}  // namespace

ServiceScope::ServiceScope() { serviceDepth = serviceDepth + 1; }

ServiceScope::~ServiceScope() {
    serviceDepth = serviceDepth - 1;
    if (serviceDepth == 0 && heldInterrupt && interruptHandler != nullptr) {
        heldInterrupt = 0;
        interruptHandler();
    }
}

bool interruptPending() { return heldInterrupt != 0; }

void installSignalHandlers(void (*onInterrupt)(), void (*onDivisionFault)()) {
    interruptHandler = onInterrupt;
    divisionFaultHandler = onDivisionFault;
    install(SIGINT, onSigint);
    install(SIGFPE, onSigfpe);
}

void restoreSignalHandlers() {
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGFPE, SIG_DFL);
    interruptHandler = nullptr;
    divisionFaultHandler = nullptr;
}
