// Numbers the source files for the stop message: "Runtime error 002 at 0012:0031."
// means module 0012 (the table below), line 0x31 of that file.
#include <cstring>

#include "runtime/runtime.h"

#if defined(UPLOADCREDIT_STOP_AT_CODE_ADDRESS)
// A build whose locations are code addresses: the program's code is one segment,
// the one it is loaded in, so counted from the load segment it is 0000, and the
// offset is the place itself.
StopLocation locationOf(const StopSite& site) { return StopLocation{0, static_cast<uint16_t>(site.after)}; }
#else
namespace {

struct Module {
    uint16_t number;
    const char* file;
};

// Numbers are never reused or changed once given, so a reported location always
// points at the same place of the same release.
constexpr Module modules[] = {
    {0x0001, "common/text/textfile.cpp"},
    {0x0002, "common/text/standard_driver.cpp"},
    {0x0003, "common/text/shared_driver.cpp"},
    {0x0004, "common/runtime/runtime.cpp"},
    {0x0005, "common/text/text_end.cpp"},
    {0x0010, "dlcredit/run.cpp"},
    {0x0011, "dlcredit/intake.cpp"},
    {0x0012, "dlcredit/settings.cpp"},
    {0x0013, "dlcredit/scan.cpp"},
    {0x0014, "dlcredit/result.cpp"},
    {0x0015, "dlcredit/main.cpp"},
    {0x0016, "dlcredit/logline.cpp"},
    {0x0017, "dlcredit/state.cpp"},
    {0x0018, "dlcredit/check.cpp"},
    {0x0020, "ulcheck/run.cpp"},
    {0x0021, "ulcheck/bytefile.cpp"},
    {0x0022, "ulcheck/main.cpp"},
    {0x0030, "logpurge/run.cpp"},
    {0x0031, "logpurge/main.cpp"},
    {0x0032, "logpurge/keep.cpp"},
    {0x0033, "logpurge/logcopy.cpp"},
    {0x0034, "common/text/replace.cpp"},
    {0x0035, "logpurge/leftover.cpp"},
    {0x0036, "logpurge/latelines.cpp"},
    {0x0037, "logpurge/writers.cpp"},
    {0x0038, "logpurge/names.cpp"},
    {0x0039, "logpurge/newlog.cpp"},  // gone: the one writer of livelog.cpp took its place
    {0x003A, "logpurge/dryrun.cpp"},
    {0x003B, "logpurge/livelog.cpp"},
};

bool endsWith(const char* text, const char* suffix) {
    std::size_t n = std::strlen(text), m = std::strlen(suffix);
    return n >= m && std::strcmp(text + n - m, suffix) == 0 && (n == m || text[n - m - 1] == '/');
}

}  // namespace

StopLocation locationOf(const StopSite& site) {
    uint16_t module = 0xFFFF;  // a file outside the programs (a test)
    for (const Module& m : modules) {
        if (endsWith(site.file_name(), m.file)) {
            module = m.number;
            break;
        }
    }
    return StopLocation{module, static_cast<uint16_t>(site.line())};
}
#endif
