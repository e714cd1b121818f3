// The credit result file: five lines for every listed file that the caller
// downloaded today, in entry order.
#include "runtime/runtime.h"
#include "text/shared.h"
#include "state.h"

namespace {
constexpr const char resultName[] = "tarvek.$$$";
}

void removeOlderResult() {
    // A result left by an earlier run would be applied a second time.
    assignShared(resultFile, resultName);
    describeFile(resultFile, "the older credit result");
    eraseFile(resultFile);
    if (ioStatus == errFileNotFound) ioStatus = 0;
    checkIoStatus();
}

void writeCreditResult() {
    assignShared(resultFile, resultName);
    describeFile(resultFile, "the credit result");
    openReplacement(resultFile);
    checkIoStatus();
    for (entryNumber = 1; entryNumber <= entryCount; ++entryNumber) {
        const DownloadEntry& entry = downloadTable[entryNumber];
        if (entry.downloadTag == "0") continue;
        writeLine(resultFile, entry.fileName.view());
        writeLine(resultFile, entry.points.view());
        writeLine(resultFile, entry.downloadTag.view());
        writeLine(resultFile, entry.uploader.view());
        writeLine(resultFile, entry.credit.view());
    }
    closeText(resultFile);
    checkIoStatus();
    // Until the download list is erased the run has not finished: a stop from here
    // on takes the result back, so the list can be processed again. That holds from
    // before the replacement, which may fail after the result is already in place;
    // any "tarvek.$$$" there is this run's, the older one being gone.
    discardOnStop(resultName);
    installReplacement(resultFile);
    checkIoStatus();
}

void keepCreditResult() { keepOnStop(resultName); }
