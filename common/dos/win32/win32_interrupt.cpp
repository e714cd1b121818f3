// The console handler, the hold on the interrupt during a service, and the filter
// that turns a division fault into the program's own stop.
#include "dos/win32/win32_interrupt.h"

#include <windows.h>

namespace {

// The service depth is only touched on the program's thread; the pending mark is
// set by the console handler's thread, so it is an interlocked word.
int serviceDepth = 0;
volatile LONG pendingInterrupt = 0;
void (*volatile interruptHandler)(uint8_t) = nullptr;
void (*volatile divisionFaultHandler)() = nullptr;
// Set while an interrupt waits: it ends a pause or a lock wait early.
HANDLE interruptArrived = nullptr;
// Set when the program's thread takes the interrupt, so the handler can return.
HANDLE interruptTaken = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER systemFilter = nullptr;
bool installed = false;

// How long the console handler waits for the program's thread to take the
// interrupt. Closing the console gives a process about five seconds in all.
constexpr DWORD takeWait = 4000;

void actOnInterrupt() {
    if (InterlockedExchange(&pendingInterrupt, 0) == 0) return;
    ResetEvent(interruptArrived);
    SetEvent(interruptTaken);
    if (interruptHandler != nullptr) interruptHandler(255);
}

BOOL WINAPI onConsoleEvent(DWORD event) { return consoleEventArrived(event) ? TRUE : FALSE; }

LONG WINAPI onException(EXCEPTION_POINTERS* info) {
    DWORD code = info->ExceptionRecord->ExceptionCode;
    bool division = code == EXCEPTION_INT_DIVIDE_BY_ZERO || code == EXCEPTION_INT_OVERFLOW ||
                    code == EXCEPTION_FLT_DIVIDE_BY_ZERO;
    if (division && divisionFaultHandler != nullptr) divisionFaultHandler();  // never returns
    return systemFilter != nullptr ? systemFilter(info) : EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

// An interrupt that came between two services is acted on as the next one ends, so
// a service that has begun (the erasing of a temporary file in a stop, say) is
// always done whole.
ServiceScope::ServiceScope() { ++serviceDepth; }

ServiceScope::~ServiceScope() noexcept(false) {
    --serviceDepth;
    if (serviceDepth == 0 && pendingInterrupt != 0) actOnInterrupt();
}

bool interruptPending() { return pendingInterrupt != 0; }

bool waitUnlessInterrupted(unsigned long milliseconds) {
    if (interruptArrived == nullptr) {
        Sleep(milliseconds);
        return false;
    }
    return WaitForSingleObject(interruptArrived, milliseconds) == WAIT_OBJECT_0 || interruptPending();
}

void markConsoleInterrupt() {
    InterlockedExchange(&pendingInterrupt, 1);
    if (interruptArrived != nullptr) SetEvent(interruptArrived);
}

void interruptFromThisThread() {
    markConsoleInterrupt();
    if (serviceDepth == 0) actOnInterrupt();
}

int consoleEventArrived(unsigned long event) {
    if (interruptHandler == nullptr) return 0;  // the system's own handling
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT: break;
        default: return 0;
    }
    ResetEvent(interruptTaken);
    markConsoleInterrupt();
    WaitForSingleObject(interruptTaken, takeWait);
    // After the last of these events the system ends the process as soon as the
    // handler returns: the program's thread gets the time left to finish its stop.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(takeWait);
    return 1;
}

void installInterruptHandlers(void (*onInterrupt)(uint8_t), void (*onDivisionFault)()) {
    if (interruptArrived == nullptr) interruptArrived = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (interruptTaken == nullptr) interruptTaken = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    interruptHandler = onInterrupt;
    divisionFaultHandler = onDivisionFault;
    if (!installed) {
        SetConsoleCtrlHandler(onConsoleEvent, TRUE);
        systemFilter = SetUnhandledExceptionFilter(onException);
        installed = true;
    }
}

void restoreInterruptHandlers() {
    interruptHandler = nullptr;
    divisionFaultHandler = nullptr;
    if (installed) {
        SetConsoleCtrlHandler(onConsoleEvent, FALSE);
        SetUnhandledExceptionFilter(systemFilter);
        installed = false;
    }
    InterlockedExchange(&pendingInterrupt, 0);
}
