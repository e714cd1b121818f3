// make-log: writes a seeded, realistic transfer log of about a requested size and
// the download list of one caller who downloaded 50 of its files today.
//
//   make-log [--uploads PCT] [--today PCT] [--listed PCT] [--line BYTES[-BYTES]]
//            SIZE LOG LIST [SEED]
//
// SIZE is a byte count with an optional suffix K, M or G (powers of 1000). The
// log's records run in time order over eight years up to today: the uploads of new
// files, the rest downloads of files uploaded earlier, most of them recent. The 50
// listed files are uploaded at points spread evenly through the log, and the
// caller's downloads of them are among the records of today, the last half per
// cent of the log. LIST receives the download list: the caller, the count 50, then
// each file's name and points. Lines end with CR LF.
//
// The mix, each a share of the log's lines (at random, all through the log):
//   --uploads PCT  upload records (default 10)
//   --today PCT    downloads by the caller dated today, besides the 50 at the end
//                  (default 0): each is a line the scan must examine whole
//   --listed PCT   of those uploads and the caller's downloads, the share that
//                  name one of the 50 listed files (default 0)
//   --line N, --line MIN-MAX
//                  every line, its CR LF included, N bytes long, or of a length
//                  spread evenly from MIN to MAX (default: as the record comes,
//                  56 bytes on average): a shorter record's tail is padded with
//                  letters and blanks, a longer one is cut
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

// A share of the lines in per cent, 0 to 100.
bool parsePercent(const char* text, double& percent) {
    char* end = nullptr;
    errno = 0;
    percent = std::strtod(text, &end);
    return errno == 0 && end != text && *end == 0 && percent >= 0 && percent <= 100;
}

// A line length N or a range MIN-MAX, each at least 4 bytes (two characters and
// the CR LF) and at most 16 MB.
bool parseLineLength(const char* text, uint64_t& least, uint64_t& most) {
    char* end = nullptr;
    errno = 0;
    least = std::strtoull(text, &end, 10);
    most = least;
    if (errno == 0 && end != text && *end == '-') {
        const char* second = end + 1;
        most = std::strtoull(second, &end, 10);
        if (end == second) return false;
    }
    return errno == 0 && end != text && *end == 0 && least >= 4 && least <= most && most <= 16000000;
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

struct Mix {
    double uploads = 10;  // per cent of the lines
    double today = 0;     // per cent of the lines: the caller's downloads of today
    double listed = 0;    // per cent of both that name a listed file
    uint64_t lineLeast = 0, lineMost = 0;  // 0: lines as the records come
};

[[noreturn]] void usage() {
    std::fprintf(stderr,
                 "usage: make-log [--uploads PCT] [--today PCT] [--listed PCT] [--line BYTES[-BYTES]] SIZE LOG LIST "
                 "[SEED]\n       (SIZE e.g. 300M, 3G; see the top of bench/make_log.cpp)\n");
    std::exit(2);
}

// Letters and blanks to pad a line with: no comma, no line end, no capital, no
// digit, so the padding never makes a line look like more than it is.
std::string paddingPattern(Random& random) {
    constexpr char letters[] = "etaoinshrdlucmfwypvbgkqjxz     ";
    std::string pattern(1 << 16, ' ');
    for (char& c : pattern) c = letters[random.below(sizeof letters - 1)];
    return pattern;
}

// Pads or cuts the line (which ends with CR LF) to `length` bytes, its CR LF included.
void shapeLine(std::string& line, uint64_t length, const std::string& pattern, Random& random) {
    std::size_t body = line.size() - 2;
    std::size_t wanted = static_cast<std::size_t>(length) - 2;
    if (wanted < body) {
        line.resize(wanted);
    } else {
        line.resize(body);
        std::size_t from = random.below(static_cast<uint32_t>(pattern.size()));
        while (line.size() < wanted) {
            std::size_t take = pattern.size() - from;
            if (take > wanted - line.size()) take = wanted - line.size();
            line.append(pattern, from, take);
            from = 0;
        }
    }
    line += "\r\n";
}

}  // namespace

int main(int argc, char** argv) {
    Mix mix;
    int arg = 1;
    for (; arg + 1 < argc && std::strncmp(argv[arg], "--", 2) == 0; arg += 2) {
        const char* value = argv[arg + 1];
        bool ok = std::strcmp(argv[arg], "--uploads") == 0   ? parsePercent(value, mix.uploads)
                  : std::strcmp(argv[arg], "--today") == 0   ? parsePercent(value, mix.today)
                  : std::strcmp(argv[arg], "--listed") == 0  ? parsePercent(value, mix.listed)
                  : std::strcmp(argv[arg], "--line") == 0    ? parseLineLength(value, mix.lineLeast, mix.lineMost)
                                                             : false;
        if (!ok) usage();
    }
    uint64_t size = 0;
    if (argc - arg < 3 || argc - arg > 4 || !parseSize(argv[arg], size) || mix.uploads + mix.today > 100) usage();
    const char* logPath = argv[arg + 1];
    const char* listPath = argv[arg + 2];
    uint64_t seed = argc - arg == 4 ? std::strtoull(argv[arg + 3], nullptr, 10) : 1996;
    Random random{seed};
    const std::string pattern = paddingPattern(random);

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

    std::FILE* log = std::fopen(logPath, "wb");
    if (!log) {
        std::perror(logPath);
        return 1;
    }
    Output out(log);

    // The listed files have the first names of the uploads' numbering.
    std::vector<std::string> listed;
    std::vector<int> listedPoints;
    uint64_t uploads = 0;
    for (int k = 0; k < listedCount; ++k) {
        listed.push_back(fileName(uploads++, random));
        listedPoints.push_back(static_cast<int>(5 + random.below(20) * 5));
    }
    // The files downloads choose among: the last ones uploaded.
    std::vector<std::string> recent(recentFiles);
    uint64_t recentCount = 0;
    auto addRecent = [&](const std::string& name) { recent[recentCount++ % recentFiles] = name; };
    // Each listed file is uploaded at one of evenly spread points of the log and
    // downloaded by the caller in the last half per cent of it, which is today.
    std::size_t uploaded = 0;
    std::size_t downloaded = 0;
    auto uploadPoint = [&](std::size_t k) { return size * (2 * k + 1) / (2 * listedCount); };
    auto downloadPoint = [&](std::size_t k) { return size - size / 200 + size / 200 * k / listedCount; };
    // A line's kind is drawn from one number below 2^53: the shares as bounds.
    auto bound = [](double percent) { return static_cast<uint64_t>(percent / 100 * 9007199254740992.0); };
    const uint64_t uploadBound = bound(mix.uploads);
    const uint64_t todayBound = bound(mix.uploads + mix.today);
    const uint64_t listedBound = bound(mix.listed);
    auto draw = [&random] { return random.next() >> 11; };

    std::string line;
    char stamp[32];
    char todayStamp[32];
    auto record = [&line](const char* type, const std::string& who, const char* when, const std::string& file,
                          const char* protocol, const std::string& tail) {
        line.clear();
        for (const char* piece : {type, ",", who.c_str(), ",", when, ",", file.c_str(), ",", protocol, ",", tail.c_str()})
            line += piece;
        line += "\r\n";
    };
    auto newUpload = [&](const char* when, const char* protocol) {
        std::string name = fileName(uploads++, random);
        addRecent(name);
        record("-U-", callers[random.below(callerCount)], when, name, protocol, std::to_string(1000 + random.below(2000000)));
    };
    auto recentFile = [&]() -> const std::string& {
        // Mostly files of the last few hundred uploads, sometimes older ones.
        uint64_t span = recentCount < recentFiles ? recentCount : recentFiles;
        uint64_t back = 1 + (random.below(8) == 0 ? random.below(static_cast<uint32_t>(span))
                                                  : random.below(static_cast<uint32_t>(span < 500 ? span : 500)));
        return recent[(recentCount - back) % recentFiles];
    };
    {
        int year, month, dayOfMonth;
        civilFromDays(today, year, month, dayOfMonth);
        std::snprintf(todayStamp, sizeof todayStamp, "%02d-%02d-%04d", month, dayOfMonth, year);
    }
    while (out.written() < size || downloaded < listedCount) {
        uint64_t at = out.written();
        int64_t day = firstDay + static_cast<int64_t>(static_cast<double>(at) / static_cast<double>(size) * days);
        if (day > today || downloaded == listedCount) day = today;
        if (at >= size - size / 200) day = today;
        int year, month, dayOfMonth;
        civilFromDays(day, year, month, dayOfMonth);
        unsigned hour = random.below(24), minute = random.below(60);
        std::snprintf(stamp, sizeof stamp, "%02d-%02d-%04d,%02u:%02u", month, dayOfMonth, year, hour, minute);
        const char* protocol = protocols[random.below(std::size(protocols))];

        if (uploaded < listedCount && at >= uploadPoint(uploaded)) {
            const std::string& name = listed[uploaded++];
            addRecent(name);
            record("-U-", callers[random.below(callerCount)], stamp, name, protocol,
                   std::to_string(1000 + random.below(2000000)));
        } else if (downloaded < listedCount && downloaded < uploaded && at >= downloadPoint(downloaded)) {
            record("-D-", caller, stamp, listed[downloaded], protocol, "OK");
            ++downloaded;
        } else if (uint64_t kind = draw(); kind < uploadBound || recentCount == 0) {
            if (draw() < listedBound && kind < uploadBound) {
                record("-U-", callers[random.below(callerCount)], stamp, listed[random.below(listedCount)], protocol,
                       std::to_string(1000 + random.below(2000000)));
            } else {
                newUpload(stamp, protocol);
            }
        } else if (kind < todayBound) {
            char when[48];
            std::snprintf(when, sizeof when, "%s,%02u:%02u", todayStamp, hour, minute);
            const std::string& name = draw() < listedBound ? listed[random.below(listedCount)] : recentFile();
            record("-D-", caller, when, name, protocol, "OK");
        } else {
            const std::string& name = recentFile();
            const char* tail = random.below(20) == 0 ? "ABORT" : random.below(3) == 0 ? "2400" : "OK";
            record("-D-", callers[random.below(callerCount)], stamp, name, protocol, tail);
        }
        if (mix.lineLeast != 0) {
            uint64_t length = mix.lineLeast + random.next() % (mix.lineMost - mix.lineLeast + 1);
            shapeLine(line, length, pattern, random);
        }
        out.add(line);
    }
    if (!out.flush() || std::fclose(log) != 0) {
        std::perror(logPath);
        return 1;
    }

    std::FILE* list = std::fopen(listPath, "wb");
    if (!list) {
        std::perror(listPath);
        return 1;
    }
    std::fprintf(list, "%s\r\n%d\r\n", caller.c_str(), listedCount);
    for (std::size_t k = 0; k < listed.size(); ++k) std::fprintf(list, "%s\r\n%d\r\n", listed[k].c_str(), listedPoints[k]);
    if (std::fclose(list) != 0) {
        std::perror(listPath);
        return 1;
    }
    return 0;
}
