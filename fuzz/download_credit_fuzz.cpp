// A whole dlcredit run where the download list, the settings and the transfer
// log all come from the input: the list's caller line (30 characters kept), its
// count line (a whole number, with the stops for a bad one and for more than
// 50), the names (13) and points (4) of up to 50 files, more of them than a
// text of 255 characters holds; the settings' log directory (line 1, at most 51
// characters) and rate (line 5), lines 2 to 4 of any text; a log of records of
// those files, today's and other days', the caller's and others'. The run's exit
// code and its result file must be what a plain reading of the three files by
// their layouts gives, each credit by the recipe of the credit computation (the
// rate divided by 100, times the points, truncated, cut to 4 characters) on the
// ShortReal operations, which the parse_real target checks on their own.
//
// Input: a selector byte for each choice, texts taken from the input as needed.
#include <string>
#include <vector>

#include "dlcredit.h"
#include "fuzz_support.h"
#include "memory_files.h"
#include "numbers/shortreal.h"
#include "runtime/runtime.h"

namespace {

constexpr const char* listName = "dlinfo.tvk";
const char* const someNames[] = {"DATA.ZIP", "A.ZIP", "GAME.ARJ", "LONGNAME1.ZIP", "LONGNAME1.ZIPX", "X", "data.zip"};
const char* const someUsers[] = {"JOHN SMITH", "JOHNNY", "ALICE", "JOHN SMITH JR", ""};
const char* const somePoints[] = {"10", "7", "9999", "-5", "1.5", "2e3", "abc", "", "12345", "0.5", "1E9", "$10"};
const char* const someRates[] = {"61", "50", "12.5", "100", "0", "-20", "1e10", "3.7E2", "x", "", "99.99", "1E38"};

// A text from the input: its length from one byte, then that many bytes, kept to
// printable characters so that the lines stay the lines they are meant to be.
std::string someText(FuzzInput& in, std::size_t most) {
    std::size_t length = in.byte() % (most + 1);
    std::string text = in.bytes(length);
    for (char& c : text) {
        if (c == '\r' || c == '\n' || c == fuzzCtrlZ || c == 0) c = '_';
    }
    return text;
}

std::string pick(FuzzInput& in, const char* const* options, std::size_t count) {
    uint8_t b = in.byte();
    if (b % 4 == 3) return someText(in, 20);
    return options[b % count];
}

// The whole-number line as the list's line 2 is read: blanks and line ends
// skipped, a token of at most 32 characters, a sign, decimal digits or "$" and
// hexadecimal ones, within 32 bits. ok false: no whole number (106).
struct WholeNumber {
    bool ok = true;
    int64_t value = 0;
    std::size_t after = 0;  // where the rest of its line begins
};
WholeNumber readWhole(const std::string& data, std::size_t at) {
    WholeNumber n;
    while (at < data.size() && static_cast<uint8_t>(data[at]) <= 32 && data[at] != fuzzCtrlZ) ++at;
    std::string token;
    while (at < data.size() && static_cast<uint8_t>(data[at]) > 32 && token.size() < 32) token += data[at++];
    n.after = at;
    if (token.empty()) return n;
    std::size_t i = 0;
    bool negative = false;
    if (token[i] == '+' || token[i] == '-') negative = token[i++] == '-';
    if (i < token.size() && token[i] == '$') {
        ++i;
        if (i == token.size()) return n.ok = false, n;
        uint64_t bits = 0;
        int significant = 0;
        for (; i < token.size(); ++i) {
            char c = token[i];
            int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return n.ok = false, n;
            if (significant > 0 || d != 0) ++significant;
            if (significant > 8) return n.ok = false, n;
            bits = bits << 4 | static_cast<uint64_t>(d);
        }
        uint32_t word = static_cast<uint32_t>(negative ? 0u - bits : bits);
        n.value = static_cast<int32_t>(word);
        return n;
    }
    if (i == token.size()) return n.ok = false, n;
    int64_t magnitude = 0;
    for (; i < token.size(); ++i) {
        if (token[i] < '0' || token[i] > '9') return n.ok = false, n;
        magnitude = magnitude * 10 + (token[i] - '0');
        if (magnitude > 2147483648LL) return n.ok = false, n;
    }
    if (!negative && magnitude > 2147483647LL) return n.ok = false, n;
    n.value = negative ? -magnitude : magnitude;
    return n;
}

// The lines of a text as readLine takes them one after another, from `at`.
struct Reader {
    const std::string& data;
    std::size_t at = 0;
    std::string line(std::size_t capacity) {
        std::string text;
        while (at < data.size() && data[at] != '\r' && data[at] != '\n' && data[at] != fuzzCtrlZ) {
            if (text.size() < capacity) text += data[at];
            ++at;
        }
        skipEnd();
        return text;
    }
    void skipEnd() {
        while (at < data.size() && data[at] != '\r' && data[at] != '\n' && data[at] != fuzzCtrlZ) ++at;
        if (at < data.size() && data[at] != fuzzCtrlZ) {
            bool cr = data[at] == '\r';
            ++at;
            if (cr && at < data.size() && data[at] == '\n') ++at;
        }
    }
};

// The credit by its recipe; a stop of the arithmetic gives its code.
std::string creditOf(const std::string& points, const std::string& rateText, int* stop) {
    std::string result;
    int code = memfs::runToEnd([&] {
        ShortReal rate = divideReal(parseReal(rateText).value, parseReal("100").value);
        ShortReal product = multiplyReal(parseReal(points).value, rate);
        result = std::string(formatWhole(truncateReal(product), 4).view());
    });
    *stop = code < 0 ? 0 : code;
    return result;
}

struct Expected {
    int code = 0;
    std::string result;
};

Expected expectedRun(const std::string& list, const std::vector<std::string>& settings, const std::string& log,
                     const std::string& logFileName) {
    Expected e;
    Reader list1{list};
    std::string caller = list1.line(30);
    WholeNumber count = readWhole(list, list1.at);
    if (!count.ok) return e.code = 106, e;
    if (count.value > 50) return e.code = 201, e;
    list1.at = count.after;
    list1.skipEnd();
    struct Entry {
        std::string name, points, tag = "0", uploader = "has vanished!", credit = "0";
    };
    std::vector<Entry> entries;
    for (int64_t i = 0; i < count.value; ++i) {
        Entry entry;
        entry.name = list1.line(13);
        entry.points = list1.line(4);
        entries.push_back(entry);
    }
    // The settings: five lines of 255; the log in the directory of line 1.
    if (settings[0].size() + 13 > 64) return e.code = 3, e;
    (void)logFileName;
    std::string rate = settings[4].substr(0, 255);
    auto findEntry = [&](std::string_view name) -> Entry* {
        if (name.empty()) return nullptr;
        for (Entry& entry : entries) {
            if (entry.name == name) return &entry;
        }
        return nullptr;
    };
    for (std::string_view line : textLines(log, 255)) {
        PlainRecord record = plainRecordOf(line);
        if (record.download && occurs("12-22-2026", line) && occurs(caller, line)) {
            if (Entry* entry = findEntry(record.fileName)) entry->tag = std::string(record.tail.substr(0, 4));
        }
        if (record.upload) {
            if (Entry* entry = findEntry(record.fileName)) {
                entry->uploader = std::string(record.user.substr(0, 30));
                if (entry->uploader == caller) {
                    entry->credit = "0";
                } else {
                    int stop = 0;
                    entry->credit = creditOf(entry->points, rate, &stop);
                    if (stop != 0) return e.code = stop, e;
                }
            }
        }
    }
    for (const Entry& entry : entries) {
        if (entry.tag == "0") continue;
        for (const std::string* s : {&entry.name, &entry.points, &entry.tag, &entry.uploader, &entry.credit}) {
            e.result += *s + "\r\n";
        }
    }
    return e;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    FuzzInput in(data, size);
    // The download list.
    std::string list = someText(in, 40) + "\r\n";
    uint8_t shape = in.byte();
    int files = shape % 4 == 0 ? static_cast<int>(in.byte() % 56) : shape % 4 == 1 ? 20 + in.byte() % 3 : in.byte() % 6;
    if (shape % 8 == 6) list += " " + std::to_string(files) + " junk\r\n";
    else if (shape % 8 == 7) list += someText(in, 12) + "\r\n";
    else list += std::to_string(files) + "\r\n";
    std::vector<std::string> names;
    for (int i = 0; i < files; ++i) {
        std::string name = shape % 4 == 1 ? "NAME" + std::to_string(100000000 + i) : pick(in, someNames, std::size(someNames));
        names.push_back(name);
        list += name + "\r\n" + pick(in, somePoints, std::size(somePoints)) + "\r\n";
    }
    // The settings.
    std::vector<std::string> settings(5);
    settings[0] = in.byte() % 8 == 0 ? "L" + std::string(in.byte() % 60, 'D') : "LOGS";
    for (int i = 1; i < 4; ++i) settings[i] = someText(in, 30);
    settings[4] = pick(in, someRates, std::size(someRates));
    std::string settingsText;
    for (const std::string& line : settings) settingsText += line + "\r\n";
    // The log: records of the listed files and others.
    std::string log;
    int records = in.byte() % 12;
    for (int i = 0; i < records; ++i) {
        uint8_t r = in.byte();
        std::string file = !names.empty() && r % 3 != 0 ? names[in.byte() % names.size()] : pick(in, someNames, std::size(someNames));
        std::string user = pick(in, someUsers, std::size(someUsers));
        std::string date = r % 5 == 0 ? "12-21-2026" : "12-22-2026";
        log += std::string(r % 2 ? "-U-," : "-D-,") + user + "," + date + ",21:05," + file + ",N02," + someText(in, 6) + "\r\n";
    }

    std::string logFile = settings[0] + "\\download.txt";
    memfs::reset();
    memfs::install();
    memfs::putFile(listName, list);
    memfs::putFile("BBS\\tarvek.cfg", settingsText);
    memfs::putFile(logFile, log);
    memfs::setCommandTail("BBS");
    memfs::setDate(DosDate{2026, 12, 22});
    int code = memfs::runToEnd([] {
        static char program[] = "dlcredit";
        char* argv[] = {program, nullptr};
        runDlcredit(1, argv);
    });
    Expected expected = expectedRun(list, settings, log, logFile);
    FUZZ_CHECK(code == expected.code, "exit code %d, expected %d, console \"%s\"", code, expected.code,
               shown(memfs::console()).c_str());
    FUZZ_CHECK(memfs::contents(logFile) == log, "the log was changed");
    if (code == 0) {
        FUZZ_CHECK(!memfs::exists(listName), "the list is still there");
        std::string result = memfs::contents("tarvek.$$$");
        FUZZ_CHECK(result == expected.result, "result \"%s\", expected \"%s\"", shown(result).c_str(),
                   shown(expected.result).c_str());
    } else {
        // A run that stops erases nothing and leaves no result.
        FUZZ_CHECK(memfs::exists(listName), "a stopped run erased the list");
        FUZZ_CHECK(!memfs::exists("tarvek.$$$"), "a stopped run left a result");
    }
    memfs::reset();
    return 0;
}
