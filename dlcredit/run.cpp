// The download credit processor: one straight run over its global state.
#include "dlcredit.h"

#include "runtime/runtime.h"
#include "state.h"

namespace {

constexpr const char* options[] = {"--check", nullptr};

constexpr ProgramInfo dlcredit = {
    "dlcredit",
    "Usage: dlcredit SETTINGS-DIRECTORY\n"
    "       dlcredit --check SETTINGS-DIRECTORY\n"
    "Credits the uploaders of the files a caller has just downloaded.\n"
    "\n"
    "Reads   dlinfo.tvk (the download list, in the current directory),\n"
    "        SETTINGS-DIRECTORY\\tarvek.cfg (the settings; no blank in the directory),\n"
    "        download.txt (the transfer log, in the directory that tarvek.cfg names).\n"
    "Writes  tarvek.$$$ (the credit result, in the current directory), then erases\n"
    "        dlinfo.tvk.\n"
    "--check reads the same files, changes nothing, and lists each thing a run\n"
    "        would take as 0 or pass over, with its line; status 0 when there is\n"
    "        none, 1 otherwise.\n"
    "\n"
    "Exit status: 0 done; 1 an unknown option; 2 no such file; 3 path not found;\n"
    "4 too many open files; 5 access denied; 101 disk full; 106 line 2 of dlinfo.tvk\n"
    "is no whole number; 150 read-only file system; 162 input/output error; 200 a\n"
    "division fault; 201 more than 50 files; 205, 207 a credit out of range; 255\n"
    "interrupted; 128 + N ended by signal N (129 SIGHUP, 131 SIGQUIT, 143 SIGTERM).\n"
    "A stop writes one message for the host on standard output and says what went\n"
    "wrong on standard error. See man dlcredit.\n",
    options,
};

}  // namespace

void runDlcredit(int argc, char** argv) {
    startProgram(dlcredit, argc, argv);
    if (programArgument(1) == "--check") checkSettings();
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
