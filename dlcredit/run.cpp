// The download credit processor: one straight run over its global state.
#include "dlcredit.h"

#include "runtime/runtime.h"
#include "state.h"

void runDlcredit(int argc, char** argv) {
    startProgram(argc, argv);
    // The console of this platform needs no start-up: nothing is drawn, and the
    // console interrupt is handled through the service layer.
    removeOlderResult();
    clearDownloadTable();
    readDownloadList();
    readSettings();
    scanTransferLog();
    writeCreditResult();
    // The list goes only once its result is in place, so a run that stops earlier
    // leaves the caller's downloads to be credited by a later run. Erasing the list
    // and keeping the result are one step: an interrupt between them would take the
    // result back after the list is gone. One that arrives there comes after the
    // work is done, and the run ends normally.
    holdInterrupt();
    eraseDownloadList();
    keepCreditResult();
    normalEnd(0);
}
