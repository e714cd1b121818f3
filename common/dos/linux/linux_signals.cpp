// The console interrupt (SIGINT), the requests to end the run (SIGTERM from a
// shutdown, SIGHUP from a hang-up, SIGQUIT, and every other signal that would end
// the process outright: SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU,
// SIGPWR, SIGSTKFLT), the signals of a fault (SIGSEGV, SIGBUS, SIGILL, SIGTRAP,
// SIGSYS, SIGABRT) when another program sends them, the division fault (SIGFPE),
// the file size limit (SIGXFSZ, ignored), a reader of the output gone (SIGPIPE,
// ignored) and the notice of a lease break or of input ready (SIGIO, ignored).
#include "dos/linux/linux_signals.h"

#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <iterator>

namespace {

volatile sig_atomic_t serviceDepth = 0;
// The exit status the first stop signal asks for, 0 while none has come.
volatile sig_atomic_t heldStop = 0;
void (*volatile interruptHandler)(uint8_t) = nullptr;
void (*volatile divisionFaultHandler)() = nullptr;

// A signal whose default is to end the process, sent by whoever may (a script's
// kill -USR1, a timer, a processor time limit, a power failure warning), would
// otherwise end the run between two steps and leave its work files: each ends the
// run in order as SIGTERM does.
constexpr int stopSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,
                               SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR,
#ifdef SIGSTKFLT
                               SIGSTKFLT,
#endif
};

// The signals the system sends for a fault of the process itself. Another program
// may send them too (kill -BUS, a watchdog's SIGABRT): then they are requests to
// end, and end the run in order as SIGTERM does. A fault of the run itself is left
// to whatever had the signal before (the system, or a sanitizer that reports it).
constexpr int faultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGSYS, SIGABRT};
struct sigaction faultActionsBefore[std::size(faultSignals)];

// SIGINT ends the run with 255 as the console interrupt always has; the others
// with 128 plus their number, as a shell reports a process they ended.
int exitStatusOf(int signalNumber) { return signalNumber == SIGINT ? 255 : 128 + signalNumber; }

void onStopSignal(int signalNumber) {
    if (heldStop == 0) heldStop = exitStatusOf(signalNumber);
    if (serviceDepth > 0 || interruptHandler == nullptr) return;
    uint8_t code = static_cast<uint8_t>(heldStop);
    heldStop = 0;
    interruptHandler(code);
}

// Sent by another process with kill or sigqueue; the system's own signals of a
// fault carry a code of the fault, and the process's own abort its own number.
bool sentByAnotherProcess(const siginfo_t* info) {
    return info != nullptr && (info->si_code == SI_USER || info->si_code == SI_QUEUE) && info->si_pid != getpid();
}

void onFaultSignal(int signalNumber, siginfo_t* info, void*) {
    if (sentByAnotherProcess(info)) {
        onStopSignal(signalNumber);
        return;
    }
    // The action from before is put back. A fault of an instruction happens again
    // as the handler returns and goes to it; a signal the process sent itself (its
    // own abort) is sent again, and comes to it once the handler has returned.
    for (std::size_t i = 0; i < std::size(faultSignals); ++i) {
        if (faultSignals[i] == signalNumber) sigaction(signalNumber, &faultActionsBefore[i], nullptr);
    }
    if (info == nullptr || info->si_code <= 0) raise(signalNumber);
}

void onSigfpe(int) {
    if (divisionFaultHandler != nullptr) divisionFaultHandler();
    // A division fault cannot be resumed: without a handler the process ends as the system would.
    std::signal(SIGFPE, SIG_DFL);
    std::raise(SIGFPE);
}

// An action of these handlers: one stop signal's handler is never cut short by
// another's, and no SA_RESTART, so a blocking wait (a directory lock, a pipe) gives
// up when interrupted and the held interrupt is acted on as the service returns.
struct sigaction handlersAction() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    for (int other : stopSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = 0;
    return action;
}

void install(int signalNumber, void (*handler)(int)) {
    struct sigaction action = handlersAction();
    action.sa_handler = handler;
    sigaction(signalNumber, &action, nullptr);
}

void installFaultHandlers() {
    struct sigaction action = handlersAction();
    action.sa_sigaction = onFaultSignal;
    // On the alternate stack where one is set (a sanitizer sets one), so that a
    // fault of an overflowing stack still reaches the action from before.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (std::size_t i = 0; i < std::size(faultSignals); ++i) {
        struct sigaction before {};
        sigaction(faultSignals[i], &action, &before);
        // Installed twice, the action from before stays the one the first found:
        // a fault must never be handed back to this handler.
        bool ours = (before.sa_flags & SA_SIGINFO) != 0 && before.sa_sigaction == onFaultSignal;
        if (!ours) faultActionsBefore[i] = before;
    }
}

}  // namespace

ServiceScope::ServiceScope() { serviceDepth = serviceDepth + 1; }

ServiceScope::~ServiceScope() {
    serviceDepth = serviceDepth - 1;
    if (serviceDepth == 0 && heldStop != 0 && interruptHandler != nullptr) {
        uint8_t code = static_cast<uint8_t>(heldStop);
        heldStop = 0;
        interruptHandler(code);
    }
}

bool interruptPending() { return heldStop != 0; }

void installSignalHandlers(void (*onInterrupt)(uint8_t), void (*onDivisionFault)()) {
    interruptHandler = onInterrupt;
    divisionFaultHandler = onDivisionFault;
    for (int signalNumber : stopSignals) install(signalNumber, onStopSignal);
    installFaultHandlers();
    install(SIGFPE, onSigfpe);
    // A write past the file size limit (ulimit -f) would end the process at once,
    // leaving its temporary files and no stop message. Ignored, the write fails
    // with EFBIG, which the layer takes as a full disk. It stays ignored to the
    // end: the last held bytes are written after the handlers are given back.
    std::signal(SIGXFSZ, SIG_IGN);
    // A standard output or error whose reader has gone (a pipe to a script or a
    // logger that ended) would end the process at the write of the stop's line or
    // message, with 141 in place of the stop's status. Ignored, that write fails
    // and nobody hears it, and the run ends with its own status. It stays ignored
    // to the end: the stop message is written after the handlers are given back.
    std::signal(SIGPIPE, SIG_IGN);
    // SIGIO is a notice, never a request to end: the system sends it to a holder of
    // a lease that another program's open breaks, and anyone may send it with kill.
    // Its default would end the process outright, its outputs left and nothing
    // said, so it is ignored from the start (the purge's leases rely on that too)
    // and to the end, when the last held bytes may still be written under a lease.
    std::signal(SIGIO, SIG_IGN);
}

void ignoreLeaseBreaks() {
    struct sigaction current {};
    if (sigaction(SIGIO, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) std::signal(SIGIO, SIG_IGN);
}

void restoreSignalHandlers() {
    for (int signalNumber : stopSignals) std::signal(signalNumber, SIG_DFL);
    for (std::size_t i = 0; i < std::size(faultSignals); ++i) sigaction(faultSignals[i], &faultActionsBefore[i], nullptr);
    std::signal(SIGFPE, SIG_DFL);
    interruptHandler = nullptr;
    divisionFaultHandler = nullptr;
}
