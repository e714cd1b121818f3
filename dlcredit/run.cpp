// The download credit processor: one straight run over its global state.
#include "run.h"

#include "runtime.h"
#include "state.h"

void runDlcredit(int argc, char** argv) {
    startProgram(argc, argv);
    // The console of this platform needs no start-up: nothing is drawn, and the
    // console interrupt is handled by the service layer's handlers.
    clearDownloadTable();
    normalEnd(0);
}
