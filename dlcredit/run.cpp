// The download credit processor: one straight run over its global state.
#include "dlcredit.h"

#include "runtime/runtime.h"
#include "state.h"

namespace {

constexpr ProgramInfo dlcredit = {
    "dlcredit",
    "Usage: dlcredit SETTINGS-DIRECTORY\n"
    "Credits the uploaders of the files a caller has just downloaded.\n"
    "\n"
    "Reads   dlinfo.tvk (the download list, in the current directory),\n"
    "        SETTINGS-DIRECTORY\\tarvek.cfg (the settings; no blank in the directory),\n"
    "        download.txt (the transfer log, in the directory that tarvek.cfg names).\n"
    "Writes  tarvek.$$$ (the credit result, in the current directory), then erases\n"
    "        dlinfo.tvk.\n"
    "\n"
    "Exit status: 0 done; 2 no such file; 3 path not found; 4 too many open files;\n"
    "5 access denied; 101 disk full; 106 line 2 of dlinfo.tvk is no whole number;\n"
    "150 read-only file system; 162 input/output error; 200, 205, 207 a credit out\n"
    "of range; 201 more than 50 files; 255 interrupted; 129, 131, 143 ended by\n"
    "SIGHUP, SIGQUIT, SIGTERM. A stop writes one message for the host on standard\n"
    "output and says what went wrong on standard error. See man dlcredit.\n",
};

}  // namespace

void runDlcredit(int argc, char** argv) {
    startProgram(dlcredit, argc, argv);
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
    // Only an erasure on the disk ends the run with 0. A failure here leaves the
    // result in place, and says so.
    makeTheErasureDurable();
    normalEnd(0);
}
