// Whole logpurge runs over any log. Properties:
// - the run ends normally, leaves only "DOWNLOAD.TXT" and no open file;
// - the purged log holds exactly the upload records of the log, as its lines are
//   read (cut at 255 characters, nothing from a Ctrl-Z on), each with CR LF; so
//   every line's first "U" stands at position 2 and there are no more lines than
//   the log had;
// - purging the purged log gives the same bytes;
// - a log that the host finishes writing in two more pieces while the purge reads
//   it (the input's first byte picks where it is cut, its second how much a read
//   delivers) is purged to the same bytes, also when the last piece comes only
//   just after the purge's look that found nothing new.
#include "fuzz_support.h"
#include "logpurge.h"
#include "memory_files.h"

namespace {

constexpr const char* logName = "DOWNLOAD.TXT";

std::string purge(const std::string& present, std::vector<std::string> appended = {}, uint16_t readSize = 0) {
    memfs::reset();
    memfs::install();
    if (readSize != 0) memfs::setReadPattern({readSize});
    memfs::putFile(logName, present);
    memfs::appendAtEnds(logName, std::move(appended));
    int code = memfs::runToEnd([] {
        static char program[] = "logpurge";
        char* argv[] = {program, nullptr};
        runLogpurge(1, argv);
    });
    FUZZ_CHECK(code == 0, "exit code %d, console \"%s\"", code, shown(memfs::console()).c_str());
    FUZZ_CHECK(memfs::console().empty(), "console \"%s\"", shown(memfs::console()).c_str());
    std::vector<std::string> names = memfs::names();
    FUZZ_CHECK(names.size() == 1 && names[0] == logName, "%zu files, the first \"%s\"", names.size(),
               names.empty() ? "" : names[0].c_str());
    FUZZ_CHECK(memfs::openFileHandles() == 0, "%d handles left open", memfs::openFileHandles());
    return memfs::contents(logName);
}

bool keep(std::string_view line) {
    std::size_t u = line.find('U');
    return u == 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string log(reinterpret_cast<const char*>(data), size);

    std::vector<std::string_view> lines = textLines(log, 255);
    std::string expected;
    for (std::string_view line : lines) {
        if (keep(line)) {
            expected += line;
            expected += "\r\n";
        }
    }

    std::string purged = purge(log);
    FUZZ_CHECK(purged == expected, "purged to \"%s\", expected \"%s\"", shown(purged).c_str(),
               shown(expected).c_str());
    std::vector<std::string_view> kept = textLines(purged, 255);
    FUZZ_CHECK(kept.size() <= lines.size(), "%zu lines kept of %zu", kept.size(), lines.size());
    for (std::string_view line : kept) FUZZ_CHECK(keep(line), "kept \"%s\"", shown(line).c_str());

    std::string again = purge(purged);
    FUZZ_CHECK(again == purged, "purged again to \"%s\" from \"%s\"", shown(again).c_str(), shown(purged).c_str());

    if (size > 0) {
        std::size_t cut = size * (data[0] % 8) / 8;
        std::size_t secondCut = cut + (size - cut) * (data[0] / 8 % 8) / 8;
        uint16_t readSize = static_cast<uint16_t>(1 + data[size > 1 ? 1 : 0] % 128);
        // Each piece comes as a read finds the end. An empty first piece puts the
        // second off by one such read; when that read is the purge's look for
        // anything new, the piece lands just after it, before the replacement, and
        // the purge's look at the replaced log must still find it.
        std::vector<std::string> pieces = {log.substr(cut, secondCut - cut), log.substr(secondCut)};
        std::string grown = purge(log.substr(0, cut), pieces, readSize);
        FUZZ_CHECK(grown == expected, "cut at %zu and %zu: purged to \"%s\", expected \"%s\"", cut, secondCut,
                   shown(grown).c_str(), shown(expected).c_str());
    }
    memfs::reset();  // the run frees all it took, so the fuzzer sees no leak to look into
    return 0;
}
