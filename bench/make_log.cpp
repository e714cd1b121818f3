// make-log: writes a seeded, realistic transfer log of about a requested size and
// the download list of one caller who downloaded 50 of its files today.
//
//   make-log SIZE LOG LIST [SEED]
//
// SIZE is a byte count with an optional suffix K, M or G (powers of 1000). The
// log's records run in time order over eight years up to today: about one in ten
// is an upload of a new file, the rest are downloads of files uploaded earlier,
// most of them recent. The 50 listed files are uploaded at points spread evenly
// through the log, and the caller's downloads of them are among the records of
// today, at the end. LIST receives the download list: the caller, the count 50,
// then each file's name and points. Lines end with CR LF.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

// splitmix64: small, fast and the same on every machine for one seed.
struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t below(uint32_t n) { return static_cast<uint32_t>(next() % n); }
};

constexpr const char* firstNames[] = {
    "JOHN",  "MARY",   "DAVID", "SUSAN",  "PETER",   "LINDA", "JAMES", "KAREN", "ROBERT", "NANCY",
    "PAUL",  "CAROL",  "MARK",  "SANDRA", "STEVEN",  "DONNA", "KEVIN", "RUTH",  "BRIAN",  "SHARON",
    "GARY",  "HELEN",  "ERIC",  "LAURA",  "FRANK",   "ANNA",  "SCOTT", "JOYCE", "GREG",   "DIANE",
    "TOM",   "ALICE",  "RALPH", "JUDY",   "WALTER",  "KATHY", "ROGER", "PAM",   "HENRY",  "EMMA",
    "MIKE",  "CHERYL", "CARL",  "RITA",   "HAROLD",  "JEAN",  "ALAN",  "GAIL",  "DALE",   "ROSE",
};
constexpr const char* lastNames[] = {
    "SMITH",  "JOHNSON", "BROWN",  "MILLER", "DAVIS",   "WILSON",  "MOORE",   "TAYLOR", "ANDERSON", "THOMAS",
    "JACKSON", "WHITE",  "HARRIS", "MARTIN", "GARCIA",  "CLARK",   "LEWIS",   "WALKER", "HALL",     "ALLEN",
    "YOUNG",  "KING",    "WRIGHT", "HILL",   "SCOTT",   "GREEN",   "ADAMS",   "BAKER",  "NELSON",   "CARTER",
    "MITCHELL", "ROBERTS", "TURNER", "PHILLIPS", "CAMPBELL", "PARKER", "EVANS", "EDWARDS", "COLLINS", "STEWART",
    "MORRIS", "ROGERS",  "REED",   "COOK",   "MORGAN",  "BELL",    "MURPHY",  "BAILEY", "COOPER",   "KELLER",
};
constexpr const char* extensions[] = {".ZIP", ".ZIP", ".ZIP", ".ARJ", ".LZH", ".EXE", ".TXT", ".GIF"};
constexpr const char* protocols[] = {"N01", "N02", "Z01", "Y01", "X02"};

constexpr int callerCount = static_cast<int>(std::size(firstNames) * std::size(lastNames));
constexpr int listedCount = 50;
constexpr int days = 8 * 365;
constexpr std::size_t recentFiles = 1 << 17;  // downloads choose among the files uploaded last

// Days since 1970-01-01 to a civil date.
void civilFromDays(int64_t z, int& year, int& month, int& day) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(yoe + era * 400 + (month <= 2 ? 1 : 0));
}

int64_t daysFromCivil(int year, int month, int day) {
    year -= month <= 2 ? 1 : 0;
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t yoe = year - era * 400;
    int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A unique 8.3 name for the n-th uploaded file: a letter and seven base-36 digits of
// n scrambled by a multiplier that has no factor in common with 36.
std::string fileName(uint64_t n, Random& random) {
    constexpr uint64_t modulus = 78364164096ull;  // 36^7
    uint64_t v = (n * 2654435761ull) % modulus;
    char base[9];
    base[0] = static_cast<char>('A' + n % 26);
    for (int i = 7; i >= 1; --i) {
        uint64_t d = v % 36;
        base[i] = static_cast<char>(d < 10 ? '0' + d : 'A' + (d - 10));
        v /= 36;
    }
    base[8] = 0;
    std::string name(base);
    name += extensions[random.below(std::size(extensions))];
    return name;
}

bool parseSize(const char* text, uint64_t& size) {
    char* end = nullptr;
    errno = 0;
    double value = std::strtod(text, &end);
    if (errno != 0 || end == text || value <= 0) return false;
    double scale = 1;
    if (*end == 'K' || *end == 'k') scale = 1e3, ++end;
    else if (*end == 'M' || *end == 'm') scale = 1e6, ++end;
    else if (*end == 'G' || *end == 'g') scale = 1e9, ++end;
    if (*end == 'B') ++end;
    if (*end != 0) return false;
    size = static_cast<uint64_t>(value * scale);
    return size > 0;
}

class Output {
public:
    explicit Output(std::FILE* file) : file_(file) { buffer_.reserve(capacity); }
    void add(const std::string& line) {
        buffer_ += line;
        written_ += line.size();
        if (buffer_.size() >= capacity) flush();
    }
    bool flush() {
        bool ok = std::fwrite(buffer_.data(), 1, buffer_.size(), file_) == buffer_.size();
        buffer_.clear();
        return ok;
    }
    uint64_t written() const { return written_; }

private:
    static constexpr std::size_t capacity = 1 << 20;
    std::FILE* file_;
    std::string buffer_;
    uint64_t written_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    uint64_t size = 0;
    if (argc < 4 || argc > 5 || !parseSize(argv[1], size)) {
        std::fprintf(stderr, "usage: make-log SIZE LOG LIST [SEED]   (SIZE e.g. 300M, 3G)\n");
        return 2;
    }
    uint64_t seed = argc == 5 ? std::strtoull(argv[4], nullptr, 10) : 1996;
    Random random{seed};

    // Every pairing of a first and a last name, one caller each.
    std::vector<std::string> callers;
    callers.reserve(callerCount);
    for (const char* first : firstNames) {
        for (const char* last : lastNames) {
            callers.push_back(first);
            callers.back() += ' ';
            callers.back() += last;
        }
    }
    const std::string caller = "ROSE KELLER";

    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int64_t today = daysFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
    int64_t firstDay = today - days;

    std::FILE* log = std::fopen(argv[2], "wb");
    if (!log) {
        std::perror(argv[2]);
        return 1;
    }
    Output out(log);

    std::vector<std::string> recent(recentFiles);
    uint64_t uploads = 0;
    std::vector<std::string> listed;
    std::vector<int> listedPoints;
    // The listed files are uploaded at evenly spread points of the log and
    // downloaded by the caller in the last half per cent of it, which is today.
    auto uploadPoint = [&](std::size_t k) { return size * (2 * k + 1) / (2 * listedCount); };
    auto downloadPoint = [&](std::size_t k) { return size - size / 200 + size / 200 * k / listedCount; };
    std::size_t downloaded = 0;

    std::string line;
    char stamp[32];
    auto record = [&line](const char* type, const std::string& who, const char* when, const std::string& file,
                          const char* protocol, const std::string& tail) {
        line.clear();
        for (const char* piece : {type, ",", who.c_str(), ",", when, ",", file.c_str(), ",", protocol, ",", tail.c_str()})
            line += piece;
        line += "\r\n";
    };
    while (out.written() < size || downloaded < listedCount) {
        uint64_t at = out.written();
        int64_t day = firstDay + static_cast<int64_t>(static_cast<double>(at) / static_cast<double>(size) * days);
        if (day > today || downloaded == listedCount) day = today;
        if (at >= size - size / 200) day = today;
        int year, month, dayOfMonth;
        civilFromDays(day, year, month, dayOfMonth);
        std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d,%02u:%02u", month, dayOfMonth, year, random.below(24),
                      random.below(60));
        const char* protocol = protocols[random.below(std::size(protocols))];

        if (listed.size() < listedCount && at >= uploadPoint(listed.size())) {
            std::string name = fileName(uploads++, random);
            recent[uploads % recentFiles] = name;
            listed.push_back(name);
            listedPoints.push_back(static_cast<int>(5 + random.below(20) * 5));
            record("-U-", callers[random.below(callerCount)], stamp, name, protocol,
                   std::to_string(1000 + random.below(2000000)));
        } else if (downloaded < listedCount && downloaded < listed.size() && at >= downloadPoint(downloaded)) {
            record("-D-", caller, stamp, listed[downloaded], protocol, "OK");
            ++downloaded;
        } else if (uploads == 0 || random.below(10) == 0) {
            std::string name = fileName(uploads++, random);
            recent[uploads % recentFiles] = name;
            record("-U-", callers[random.below(callerCount)], stamp, name, protocol,
                   std::to_string(1000 + random.below(2000000)));
        } else {
            // Mostly files of the last few hundred uploads, sometimes older ones.
            uint64_t span = uploads < recentFiles ? uploads : recentFiles;
            uint64_t back = random.below(8) == 0 ? random.below(static_cast<uint32_t>(span))
                                                 : random.below(static_cast<uint32_t>(span < 500 ? span : 500));
            const std::string& name = recent[(uploads - back) % recentFiles];
            const char* tail = random.below(20) == 0 ? "ABORT" : random.below(3) == 0 ? "2400" : "OK";
            record("-D-", callers[random.below(callerCount)], stamp, name, protocol, tail);
        }
        out.add(line);
    }
    if (!out.flush() || std::fclose(log) != 0) {
        std::perror(argv[2]);
        return 1;
    }

    std::FILE* list = std::fopen(argv[3], "wb");
    if (!list) {
        std::perror(argv[3]);
        return 1;
    }
    std::fprintf(list, "%s\r\n%d\r\n", caller.c_str(), listedCount);
    for (std::size_t k = 0; k < listed.size(); ++k) std::fprintf(list, "%s\r\n%d\r\n", listed[k].c_str(), listedPoints[k]);
    if (std::fclose(list) != 0) {
        std::perror(argv[3]);
        return 1;
    }
    return 0;
}
