// A whole dlcredit run over any transfer log: a fixed download list and settings,
// the log from the input. The run must end normally with the list erased, the log
// untouched, no file or handle left behind, and a credit result file of five-line
// groups: each line at most 255 characters and ended by CR LF, each group a listed
// file (in the list's order, each at most once) with its points, a download tag
// other than "0" of at most 4 characters, an uploader of at most 30 and a credit of
// "0" or the file's credit at the settings' rate. And the file must be, byte for
// byte, what a plain reading of the log's lines by the record layout gives.
#include "dlcredit.h"
#include "fuzz_support.h"
#include "memory_files.h"

namespace {

struct Listed {
    const char* fileName;
    const char* points;
    const char* credit;  // the credit at a rate of 61
};

// DATA.ZIP twice (only the first is ever matched), A.ZIP a substring of it, and a
// name of the full 13 characters.
constexpr Listed listed[] = {
    {"DATA.ZIP", "10", "6"},  {"TOOLS.LZH", "7", "4"}, {"GAME.ARJ", "100", "60"},
    {"DATA.ZIP", "5", "3"},   {"A.ZIP", "3", "1"},     {"LONGNAME1.ZIP", "9999", "6099"},
};
constexpr int listedCount = sizeof listed / sizeof listed[0];
constexpr const char* logName = "LOGS\\download.txt";
constexpr const char* settingsName = "BBS\\tarvek.cfg";

std::string downloadList() {
    std::string list = "JOHN SMITH\r\n" + std::to_string(listedCount) + "\r\n";
    for (const Listed& entry : listed) list += std::string(entry.fileName) + "\r\n" + entry.points + "\r\n";
    return list;
}

// Lines of the result file as a host script reads them; false when the file does
// not end with CR LF or a line end is anything else.
bool resultLines(const std::string& bytes, std::vector<std::string>& lines) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t cr = bytes.find('\r', i);
        if (cr == std::string::npos || cr + 1 >= bytes.size() || bytes[cr + 1] != '\n') return false;
        lines.push_back(bytes.substr(i, cr - i));
        i = cr + 2;
    }
    return true;
}

// The result file the log should give: every line read as the layout says, then
// five lines for each listed file downloaded today by the caller.
std::string expectedResult(const std::string& log) {
    struct Entry {
        std::string tag = "0", uploader = "has vanished!", credit = "0";
    };
    Entry entries[listedCount];
    const std::string caller = "JOHN SMITH";
    auto findEntry = [&](std::string_view name) -> Entry* {
        if (name.empty()) return nullptr;  // an empty field names no file
        for (int i = 0; i < listedCount; ++i) {
            if (name == listed[i].fileName) return &entries[i];
        }
        return nullptr;
    };
    for (std::string_view line : textLines(log, 255)) {
        PlainRecord record = plainRecordOf(line);
        if (record.download && occurs("07-03-1996", line) && occurs(caller, line)) {
            if (Entry* e = findEntry(record.fileName)) e->tag = std::string(record.tail.substr(0, 4));
        }
        if (record.upload) {
            if (Entry* e = findEntry(record.fileName)) {
                e->uploader = std::string(record.user.substr(0, 30));
                // Nobody earns from downloading their own upload.
                e->credit = e->uploader == caller ? "0" : listed[e - entries].credit;
            }
        }
    }
    std::string result;
    for (int i = 0; i < listedCount; ++i) {
        if (entries[i].tag == "0") continue;
        for (const std::string& line : {std::string(listed[i].fileName), std::string(listed[i].points), entries[i].tag,
                                        entries[i].uploader, entries[i].credit}) {
            result += line + "\r\n";
        }
    }
    return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string log(reinterpret_cast<const char*>(data), size);
    memfs::reset();
    memfs::install();
    memfs::putFile("dlinfo.tvk", downloadList());
    memfs::putFile(settingsName, "LOGS\r\nsecond\r\nthird\r\nfourth\r\n61\r\n");
    memfs::putFile(logName, log);
    memfs::setCommandTail("BBS");
    memfs::setDate(DosDate{1996, 7, 3});

    int code = memfs::runToEnd([] {
        static char program[] = "dlcredit";
        char* argv[] = {program, nullptr};
        runDlcredit(1, argv);
    });
    FUZZ_CHECK(code == 0, "exit code %d, console \"%s\"", code, shown(memfs::console()).c_str());
    FUZZ_CHECK(memfs::console().empty(), "console \"%s\"", shown(memfs::console()).c_str());
    FUZZ_CHECK(!memfs::exists("dlinfo.tvk"), "the download list is still there");
    FUZZ_CHECK(memfs::contents(logName) == log, "the log was changed");
    FUZZ_CHECK(memfs::names().size() == 3 && memfs::exists("tarvek.$$$"), "%zu files, the result %s",
               memfs::names().size(), memfs::exists("tarvek.$$$") ? "there" : "missing");
    FUZZ_CHECK(memfs::openFileHandles() == 0, "%d handles left open", memfs::openFileHandles());

    std::string result = memfs::contents("tarvek.$$$");
    std::vector<std::string> lines;
    FUZZ_CHECK(resultLines(result, lines), "a line of the result without CR LF: %s", shown(result).c_str());
    FUZZ_CHECK(result.find(fuzzCtrlZ) == std::string::npos, "a Ctrl-Z in the result");
    FUZZ_CHECK(lines.size() % 5 == 0, "%zu lines in the result", lines.size());
    // Nothing is credited without a download record of today by the caller.
    if (log.find("07-03-1996") == std::string::npos || log.find("JOHN SMITH") == std::string::npos) {
        FUZZ_CHECK(lines.empty(), "%zu lines without a download of today", lines.size());
    }
    int next = 0;  // groups follow the list's order
    for (std::size_t g = 0; g < lines.size(); g += 5) {
        const std::string& name = lines[g];
        while (next < listedCount && (name != listed[next].fileName || lines[g + 1] != listed[next].points)) ++next;
        FUZZ_CHECK(next < listedCount, "group %zu names \"%s\" with points \"%s\"", g / 5, shown(name).c_str(),
                   shown(lines[g + 1]).c_str());
        FUZZ_CHECK(next != 3, "the second DATA.ZIP was credited");
        const Listed& entry = listed[next++];
        for (int k = 0; k < 5; ++k) {
            FUZZ_CHECK(lines[g + k].size() <= 255, "line %zu of %zu characters", g + k, lines[g + k].size());
        }
        const std::string& tag = lines[g + 2];
        const std::string& uploader = lines[g + 3];
        const std::string& credit = lines[g + 4];
        FUZZ_CHECK(tag.size() <= 4 && tag != "0", "download tag \"%s\"", shown(tag).c_str());
        FUZZ_CHECK(uploader.size() <= 30, "uploader \"%s\"", shown(uploader).c_str());
        FUZZ_CHECK(credit == "0" || credit == entry.credit, "credit \"%s\" for %s", shown(credit).c_str(),
                   entry.fileName);
        FUZZ_CHECK(uploader != "has vanished!" || credit == "0" || log.find("has vanished!") != std::string::npos,
                   "a credit of %s for a file without uploader", credit.c_str());
    }
    std::string expected = expectedResult(log);
    FUZZ_CHECK(result == expected, "result \"%s\", expected \"%s\"", shown(result).c_str(), shown(expected).c_str());
    memfs::reset();  // the run frees all it took, so the fuzzer sees no leak to look into
    return 0;
}
