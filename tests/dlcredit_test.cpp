// The download credit processor: the log line rules on the table in memory, and
// whole runs on temporary installations, with the mends that keep a stopped run
// from losing downloads or leaving a result to be applied twice.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include "dlcredit.h"
#include "runtime/runtime.h"
#include "state.h"
#include "testsupport.h"

namespace {

using Lines = std::vector<std::string>;

// The table after a download list of GAME.ZIP (10 points), TOOL.ZIP (7) and
// GAME.ZIP again, for the caller JOHN on 07-03-1996 at a rate of 50.
void listThreeFiles() {
    // The table, callerName, todayKey, settings and entryCount are shared state that
    // examineLogLine works on, so each use has to start by clearing what an earlier case left.
    // Entries past the third keep an empty name.
    clearDownloadTable();
    setText(callerName, "JOHN");
    setText(todayKey, "07-03-1996");
    // settings[4] is the rate, the fifth line of the settings file that writeSettings writes. The
    // credit is points times rate over a hundred with the fraction dropped: 10 points at 50 give
    // 5, and 7 points give 3, not 3.5.
    settings[4] = makeText<255>("50");
    entryCount = 3;
    const char* names[] = {"GAME.ZIP", "TOOL.ZIP", "GAME.ZIP"};
    // The second GAME.ZIP has points of its own, so a credit taken from the wrong entry shows: 99
    // at a rate of 50 would give 49 where the first entry's 10 gives 5.
    const char* points[] = {"10", "7", "99"};
    for (int i = 1; i <= 3; ++i) {
        // The table counts from 1 and the two arrays from 0, hence i - 1.
        setText(downloadTable[i].fileName, names[i - 1]);
        setText(downloadTable[i].points, points[i - 1]);
        // These three values are the state of an entry that no log line has touched. The uploader
        // text stays when a download is found but no upload is, and a tag of 0 means not
        // downloaded today.
        setText(downloadTable[i].uploader, "has vanished!");
        setText(downloadTable[i].downloadTag, "0");
        setText(downloadTable[i].credit, "0");
    }
}

struct EntryState {
    std::string uploader, downloadTag, credit;
    bool operator==(const EntryState&) const = default;
};

// Lets a failed EXPECT_EQ print the three fields in readable form. It has to stay in the namespace
// of EntryState, where the test library's lookup by argument finds it.
std::ostream& operator<<(std::ostream& os, const EntryState& e) {
    return os << "{" << e.uploader << ", " << e.downloadTag << ", " << e.credit << "}";
}

// Copies the texts out of the table, so the value stays good when the table is changed or cleared
// afterwards. The index counts from 1, as in the table.
EntryState entry(int i) {
    const DownloadEntry& e = downloadTable[i];
    return {std::string(e.uploader.view()), std::string(e.downloadTag.view()), std::string(e.credit.view())};
}

// The record type stands in the second character, but a D or U there counts only if the first
// character is not the same letter: xDx is a download, DDx is not, while DUx is still an upload. A
// download must also carry the caller's name and today's date and sets only the tag; an upload
// counts for any name and day and sets the uploader and the credit.
TEST(DlcreditLogLines, EachLineTakesEffectByItsRecordType) {
    const EntryState untouched{"has vanished!", "0", "0"};
    // The log lines of a case are applied in order to one table; game and tool are what entries 1
    // and 2 must then hold.
    struct Case {
        const char* name;
        Lines log;
        EntryState game, tool;
    };
    // The tag is at most the first four characters of what follows the abc field, so BBBBBB is
    // stored as BBBB and a missing tail as an empty tag. The caller's name needs only to be
    // contained in the log's, which is why JOHN also takes JOHNNY's download. An upload by the
    // caller names JOHN as uploader but leaves the credit at 0.
    const Case cases[] = {
        {"download of today by the caller", {"xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"}, {"has vanished!", "OK", "0"}, untouched},
        {"download of yesterday", {"xDx,JOHN,07-02-1996,10:15,GAME.ZIP,abc,OK"}, untouched, untouched},
        {"download by another caller", {"xDx,MARY,07-03-1996,10:15,GAME.ZIP,abc,OK"}, untouched, untouched},
        {"JOHN matches JOHNNY", {"xDx,JOHNNY,07-03-1996,10:15,TOOL.ZIP,abc,OK"}, untouched, {"has vanished!", "OK", "0"}},
        {"DD is no download record", {"DDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"}, untouched, untouched},
        {"lower-case d is no download record", {"xdx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"}, untouched, untouched},
        {"upload of any day by anyone", {"xUx,MARY,01-15-1990,09:00,GAME.ZIP,abc,end"}, {"MARY", "0", "5"}, untouched},
        {"UU is no upload record", {"UUx,MARY,01-15-1990,09:00,GAME.ZIP,abc,end"}, untouched, untouched},
        {"lower-case u is no upload record", {"xux,MARY,01-15-1990,09:00,GAME.ZIP,abc,end"}, untouched, untouched},
        {"the upload test looks only at the U", {"DUx,MARY,01-15-1990,09:00,GAME.ZIP,abc,end"}, {"MARY", "0", "5"}, untouched},
        {"upload before or after the download",
         {"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end", "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"},
         {"MARY", "OK", "5"}, untouched},
        {"the last download and the last upload win",
         {"xDx,JOHN,07-03-1996,10:15,TOOL.ZIP,abc,AAAA", "xUx,MARY,01-15-1996,09:00,TOOL.ZIP,abc,",
          "xDx,JOHN,07-03-1996,10:16,TOOL.ZIP,abc,BBBBBB", "xUx,PETE,01-16-1996,09:00,TOOL.ZIP,abc,"},
         untouched, {"PETE", "BBBB", "3"}},
        {"tail 0123 is stored", {"xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,0123"}, {"has vanished!", "0123", "0"}, untouched},
        {"tail 0 leaves the tag 0", {"xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,0"}, untouched, untouched},
        {"an empty tail makes the tag empty", {"xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,"}, {"has vanished!", "", "0"}, untouched},
        {"a short tail is stored whole", {"xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,X"}, {"has vanished!", "X", "0"}, untouched},
        {"a line cut before its tail", {"xDx,JOHN,07-03-1996,10:15,GAME.ZIP,ab"}, {"has vanished!", "", "0"}, untouched},
        {"A.ZIP passes the index but matches no entry", {"xUx,MARY,01-15-1996,09:00,A.ZIP,abc,end"}, untouched, untouched},
        {"a line without commas", {"xDx JOHN 07-03-1996 GAME.ZIP"}, untouched, untouched},
        {"a short line", {"xU"}, untouched, untouched},
        {"the uploader is cut to 30", {"xUx," + std::string(40, 'M') + ",01-15-1996,09:00,GAME.ZIP,abc,"},
         {std::string(30, 'M'), "0", "5"}, untouched},
        {"the caller's own upload earns nothing",
         {"xUx,JOHN,01-15-1996,09:00,GAME.ZIP,abc,", "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"},
         {"JOHN", "OK", "0"}, untouched},
    };
    for (const Case& c : cases) {
        // Set up anew for every case, because the log lines change the shared table and a tag from
        // one case would otherwise pass for a result of the next.
        listThreeFiles();
        for (const std::string& line : c.log) examineLogLine(line);
        EXPECT_EQ(entry(1), c.game) << c.name;
        EXPECT_EQ(entry(2), c.tool) << c.name;
        // A file listed twice is credited once: the search stops at the first entry of that name,
        // so entry 3 stays as it was in every case.
        EXPECT_EQ(entry(3), untouched) << c.name << ": the second GAME.ZIP is never updated";
    }
}

// The date and the file name of this line do match, so only the empty caller name can keep the tag
// at 0. Since a name need only be contained in the log's, an empty one could otherwise match every
// caller.
TEST(DlcreditLogLines, AnEmptyCallerNameMatchesNoDownload) {
    listThreeFiles();
    callerName = Text30{};
    examineLogLine("xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK");
    EXPECT_EQ(entry(1).downloadTag, "0");
}

// Twenty names of 13 characters are 260 characters: more than a text of 255 holds,
// and the twentieth is found all the same.
TEST(DlcreditLogLines, ANameCutFromItsIndexStringIsStillFound) {
    clearDownloadTable();
    setText(callerName, "JOHN");
    setText(todayKey, "07-03-1996");
    for (int i = 1; i <= 20; ++i) {
        // The zero before a single digit keeps every name at 13 characters. Nineteen of them then
        // fill 247, so a limit of 255 falls behind the eighth character of the twentieth, while
        // the nineteenth is still whole.
        std::string name = "FILE" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "123.ZIP";  // 13 characters
        setText(downloadTable[i].fileName, name);
        setText(downloadTable[i].downloadTag, "0");
    }
    examineLogLine("xDx,JOHN,07-03-1996,10:15,FILE19123.ZIP,abc,OK");
    examineLogLine("xDx,JOHN,07-03-1996,10:15,FILE20123.ZIP,abc,OK");
    // Uploads are looked up by name as well, so the twentieth entry is tried for both record
    // types.
    examineLogLine("xUx,MARY,07-03-1996,10:15,FILE20123.ZIP,abc,OK");
    EXPECT_EQ(downloadTable[19].downloadTag, "OK");
    EXPECT_EQ(downloadTable[20].downloadTag, "OK");
    EXPECT_EQ(downloadTable[20].uploader, "MARY");
    // The search is exact: a part of a name, or an empty field, finds nothing.
    examineLogLine("xDx,JOHN,07-03-1996,10:15,FILE20123.ZI,abc,NO");
    examineLogLine("xDx,JOHN,07-03-1996,10:15,,abc,NO");
    EXPECT_EQ(downloadTable[20].downloadTag, "OK");
    // Entry 21 is the first unused one and its name is empty. A search that let an empty field
    // match an empty name would have written NO here.
    EXPECT_EQ(downloadTable[21].downloadTag, "");
}

// buildTodayKey turns the service's date into the text that download lines are compared with, so
// it must have the log's own form: month and day filled up to two digits, the year written as it
// is, as 985 shows.
TEST(DlcreditDateKey, MonthAndDayHaveTwoDigitsAndTheYearAllOfItsOwn) {
    struct Case {
        DosDate date;
        const char* key;
    };
    const Case cases[] = {
        {{1996, 7, 3}, "07-03-1996"}, {{2026, 11, 5}, "11-05-2026"}, {{1999, 1, 31}, "01-31-1999"},
        {{2000, 12, 25}, "12-25-2000"}, {{985, 2, 9}, "02-09-985"},
    };
    resetServiceLog();
    installTestServices();
    serviceLog().fakeDate = true;
    for (const Case& c : cases) {
        serviceLog().date = c.date;
        buildTodayKey();
        EXPECT_EQ(todayKey.view(), c.key);
    }
    // The service table is shared by the whole test process, so the system's own is put back for
    // the tests that follow.
    installSystemServices();
}

// A temporary installation: the node directory (current directory) with the
// download list, the settings directory cfg/ and the log directory log/.
class DlcreditRun : public ::testing::Test {
protected:
    // The list holds the caller, the number of entries and then a name and its points for each. No
    // log is written here: each test writes its own, since the date in it decides what is
    // credited.
    void SetUp() override {
        installSystemServices();
        node = makeTempDir();
        mkdir((node + "/cfg").c_str(), 0755);
        mkdir((node + "/log").c_str(), 0755);
        writeSettings(node + "/log", "50");
        writeFileBytes(list(), crlf({"JOHN", "2", "GAME.ZIP", "10", "TOOL.ZIP", "7"}));
    }
    std::string list() const { return node + "/dlinfo.tvk"; }
    std::string result() const { return node + "/tarvek.$$$"; }
    // Only the first line, the log directory, and the fifth, the rate, matter to these tests; the
    // three between them are fillers that keep the rate in its place.
    void writeSettings(const std::string& logDirectory, const std::string& rate) {
        writeFileBytes(node + "/cfg/tarvek.cfg", crlf({logDirectory, "two", "three", "four", rate}));
    }
    // Only the download takes the given date. The upload keeps its old one, as an upload counts
    // whatever its day, so the date alone decides whether GAME.ZIP gets into the result.
    void writeLog(const std::string& date) {
        writeFileBytes(node + "/log/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end",
                                                         "xDx,JOHN," + date + ",10:15,GAME.ZIP,abc,OK"}));
    }
    // dlcredit in a child process, on a fixed date of 3 July 1996.
    ChildResult runOn1996(const std::string& argument) {
        // The run ends its process with an exit code, so it needs a child. The test services and
        // the fixed date are installed inside it and leave the test's own process as it was; the
        // node is the child's current directory, where the list and the result lie.
        return runInChild(
            [&] {
                resetServiceLog();
                installTestServices();
                serviceLog().fakeDate = true;
                serviceLog().date = DosDate{1996, 7, 3};
                static char name[] = "dlcredit";
                // The arguments are passed as char*, so the text is copied into a string the child
                // may write to.
                std::string arg = argument;
                char* argv[] = {name, arg.data(), nullptr};
                setChildArguments(2, argv);
                runDlcredit(2, argv);
            },
            node);
    }
    std::string node;
};

// One group of the result: file name, points, tag, uploader and credit, the last being 10 points
// at a rate of 50.
const Lines gameGroup = {"GAME.ZIP", "10", "OK", "MARY", "5"};

TEST_F(DlcreditRun, TheWholeRunCreditsTheUploaderAndErasesTheList) {
    writeLog("07-03-1996");
    ChildResult r = runOn1996(node + "/cfg");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(r.output, "");
    // TOOL.ZIP is in the list too, but no download of it is in the log, so its tag stays 0 and it
    // gets no group.
    EXPECT_EQ(readFileBytes(result()), crlf(gameGroup));
    EXPECT_FALSE(fileExists(list()));
}

TEST_F(DlcreditRun, TheProgramFindsItsFilesThroughDrivesAndAnyLetterCase) {
    char date[16];
    // The real program asks the system for the date, so the log has to carry today's and not the
    // fixed one of 1996.
    std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%m-%d-%Y", std::localtime(&now));
    writeLog(date);
    // An older result that may be written is replaced, not added to: afterwards only the new group
    // is there.
    writeFileBytes(result(), "older result\r\n");
#ifdef _WIN32
    // Drive letters and any case are the system's own: the node's path in small letters.
    std::string lower = node;
    // Passed on as unsigned char, because tolower is undefined for negative values other than EOF,
    // which a plain char above 127 can be.
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    writeSettings(lower + "\\LOG", "50");
    ChildResult r = runProgram(DLCREDIT_BIN, {lower + "\\CFG"}, node);
#else
    writeSettings("C:\\LOG", "50");
    // BBS_DRIVE_C makes the node the root of drive C:, so C:\LOG and c:\cfg have to be found as
    // the directories log and cfg in it.
    ChildResult r = runProgram(DLCREDIT_BIN, {"c:\\cfg"}, node, "", {"BBS_DRIVE_C=" + node});
#endif
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFileBytes(result()), crlf(gameGroup));
    EXPECT_FALSE(fileExists(list()));
}

TEST_F(DlcreditRun, NoMatchingDownloadGivesAnEmptyResult) {
    writeLog("07-02-1996");
    EXPECT_EQ(runOn1996(node + "/cfg").exitCode, 0);
    // Tells an empty result from no result at all: a run that finds nothing to credit still ends
    // well and leaves the file.
    EXPECT_TRUE(fileExists(result()));
    EXPECT_EQ(readFileBytes(result()), "");
}

TEST_F(DlcreditRun, AnEntryCountOfZeroStillScansAndWritesAnEmptyResult) {
    writeLog("07-03-1996");
    writeFileBytes(list(), crlf({"JOHN", "0", "GAME.ZIP", "10"}));
    EXPECT_EQ(runOn1996(node + "/cfg").exitCode, 0);
    EXPECT_EQ(readFileBytes(result()), "");
    EXPECT_FALSE(fileExists(list()));
}

TEST_F(DlcreditRun, TheLogIsReadAsTheHostWroteIt) {
    const std::string upload = "xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end";
    const std::string download = "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK";
    struct Case {
        const char* name;
        std::string log;
        Lines result;
    };
    // Ctrl-Z ends the log wherever it stands. In the mid-line case the record before it still
    // counts, with the tag OK and without the XX behind the mark; in the second case the download
    // lies behind it, so nothing is credited. CR, LF and the two together each end a line.
    const Case cases[] = {
        {"records before a Ctrl-Z count", upload + "\r\n" + download + "\r\n\x1a", gameGroup},
        {"records behind a Ctrl-Z are never seen", upload + "\r\n\x1a" + download + "\r\n", {}},
        {"a Ctrl-Z mid-line ends the line and the log", upload + "\r\n" + download + "\x1a" + "XX\r\n",
         gameGroup},
        {"an LF-only log", upload + "\n" + download + "\n", gameGroup},
        {"a log of CR-only lines", upload + "\r" + download + "\r", gameGroup},
        {"a last line without a line end", upload + "\r\n" + download, gameGroup},
    };
    for (const Case& c : cases) {
        // Written again for each case, because a run that ends well erases the list.
        writeFileBytes(list(), crlf({"JOHN", "1", "GAME.ZIP", "10"}));
        writeFileBytes(node + "/log/DOWNLOAD.TXT", c.log);
        ChildResult r = runOn1996(node + "/cfg");
        EXPECT_EQ(r.exitCode, 0) << c.name << ": " << r.output;
        EXPECT_EQ(readFileBytes(result()), crlf(c.result)) << c.name;
    }
}

TEST_F(DlcreditRun, FiftyListedNamesOfThirteenCharactersAreAllCredited) {
    // Far more than three texts of 255 characters hold: every name must be found.
    Lines listed = {"JOHN", "50"};
    Lines log;
    Lines expected;
    // Fifty is the largest count a list may have; one more stops the run with 201. The groups are
    // expected in the order of the list.
    for (int i = 1; i <= 50; ++i) {
        std::string name = "FILE" + std::string(i < 10 ? "0" : "") + std::to_string(i) + "123.ZIP";
        listed.insert(listed.end(), {name, "10"});
        log.push_back("xUx,MARY,01-15-1996,09:00," + name + ",abc,end");
        log.push_back("xDx,JOHN,07-03-1996,10:15," + name + ",abc,OK");
        expected.insert(expected.end(), {name, "10", "OK", "MARY", "5"});
    }
    writeFileBytes(list(), crlf(listed));
    writeFileBytes(node + "/log/DOWNLOAD.TXT", crlf(log));
    ChildResult r = runOn1996(node + "/cfg");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(readFileBytes(result()), crlf(expected));
}

TEST_F(DlcreditRun, FilesWrittenWithLfLineEndsReadAsWithCrLf) {
    // As a Linux sysop writes them: echo, printf '...\n', an editor.
    auto lf = [](const Lines& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        return text;
    };
    writeFileBytes(list(), lf({"JOHN", "2", "GAME.ZIP", "10", "TOOL.ZIP", "7"}));
    writeFileBytes(node + "/cfg/tarvek.cfg", lf({node + "/log", "two", "three", "four", "50"}));
    writeFileBytes(node + "/log/DOWNLOAD.TXT", lf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end",
                                                   "xDx,JOHN,07-03-1996,10:15,GAME.ZIP,abc,OK"}));
    ChildResult r = runOn1996(node + "/cfg");
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // Only the input may have bare LF ends; the result is written with CR LF all the same.
    EXPECT_EQ(readFileBytes(result()), crlf(gameGroup));
    EXPECT_FALSE(fileExists(list()));
}

// The files in the node directory, apart from the directories in it.
Lines nodeFiles(const std::string& node) {
    Lines names;
    if (DIR* d = opendir(node.c_str())) {
        while (dirent* e = readdir(d)) {
            struct stat st;
            // Entry names are relative to the directory that was read, so the path is put in front
            // before stat. The test for a regular file drops cfg, log and the two dot entries.
            if (stat((node + "/" + e->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode)) names.push_back(e->d_name);
        }
        closedir(d);
    }
    // readdir gives no fixed order, and the callers compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A full path may have 64 characters. With a separator and tarvek.cfg, 11 more, a settings
// directory of 53 just fits and one of 54 gives 65; with a separator and DOWNLOAD.TXT, 13 more,
// the same holds for log directories of 51 and 52.
TEST_F(DlcreditRun, PathsUpToTheirLimitsWorkAndLongerOnesAreRefused) {
    // The settings directory and the log directory, named relative to the node.
    const std::string settings53(53, 's'), settings54(54, 's'), log51(51, 'l'), log52(52, 'l');
    for (const std::string& d : {settings53, settings54, log51, log52}) mkdir((node + "/" + d).c_str(), 0755);
    writeFileBytes(node + "/" + log51 + "/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
    // The longer log directory has its log as well, and all four directories exist, so a stop with
    // 3 can come only from the length.
    writeFileBytes(node + "/" + log52 + "/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
    struct Case {
        const std::string& settingsDirectory;
        const std::string& logDirectory;
        int exitCode;
    };
    const Case cases[] = {{settings53, log51, 0}, {settings54, log51, 3}, {settings53, log52, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.settingsDirectory.size()) + " and " + std::to_string(c.logDirectory.size()));
        const std::string listBytes = crlf({"JOHN", "1", "GAME.ZIP", "10"});
        writeFileBytes(list(), listBytes);
        writeFileBytes(node + "/" + c.settingsDirectory + "/tarvek.cfg",
                       crlf({c.logDirectory, "two", "three", "four", "50"}));
        ChildResult r = runOn1996(c.settingsDirectory);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        if (c.exitCode == 0) {
            EXPECT_EQ(nodeFiles(node), Lines{"tarvek.$$$"});
            // Cleared away so that the next case starts with nothing but its list in the node.
            std::remove(result().c_str());
        } else {
            EXPECT_TRUE(std::regex_match(r.output, std::regex("Runtime error 003 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
                << r.output;
            EXPECT_EQ(readFileBytes(list()), listBytes);
            EXPECT_EQ(nodeFiles(node), Lines{"dlinfo.tvk"});
        }
    }
}

TEST_F(DlcreditRun, AStoppedRunKeepsTheListAndLeavesNoResult) {
    std::string tooLong = node + "/" + std::string(60, 'd');
    struct Case {
        const char* name;
        std::string argument;
        std::string listBytes;
        bool writeTheLog;
        int exitCode;
    };
    const std::string goodList = crlf({"JOHN", "2", "GAME.ZIP", "10", "TOOL.ZIP", "7"});
    std::string fiftyOne = "JOHN\r\n51\r\n";
    // The file log/tarvek.cfg does not exist although its directory does, which gives 2, while a
    // missing directory gives 3. The list of 51 entries ends right behind its count, so the 201
    // comes from the count itself.
    const Case cases[] = {
        {"missing settings directory", node + "/nocfg", goodList, true, 3},
        {"missing settings file", node + "/log", goodList, true, 2},
        {"missing log", node + "/cfg", goodList, false, 2},
        {"settings path over 64 characters", tooLong, goodList, true, 3},
        {"51 entries", node + "/cfg", fiftyOne, true, 201},
        {"a line 2 that is no number", node + "/cfg", crlf({"JOHN", "two"}), true, 106},
    };
    for (const Case& c : cases) {
        writeFileBytes(list(), c.listBytes);
        // An earlier case may have left its log, so the case without one has to remove it.
        if (c.writeTheLog) writeLog("07-03-1996");
        else std::remove((node + "/log/DOWNLOAD.TXT").c_str());
        // Laid down before every case: a stopped run must leave no result, not even one from an
        // earlier run that could be taken for its own.
        writeFileBytes(result(), "older result\r\n");
        ChildResult r = runOn1996(c.argument);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.name;
        // Room for three digits and the closing zero; the message fills the code up to three, so 3
        // is told as 003.
        char code[4];
        std::snprintf(code, sizeof code, "%03d", c.exitCode);
        EXPECT_TRUE(std::regex_match(r.output,
                                     std::regex(std::string("Runtime error ") + code + " at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << c.name << ": " << r.output;
        EXPECT_EQ(readFileBytes(list()), c.listBytes) << c.name;
        // Neither the result nor a temporary file of it is left.
        EXPECT_EQ(nodeFiles(node), Lines{"dlinfo.tvk"}) << c.name;
    }
}

TEST_F(DlcreditRun, AReadOnlyOlderResultStopsTheRunBeforeAnythingElse) {
    writeLog("07-03-1996");
    writeFileBytes(result(), "older result\r\n");
    // Without the write permission the older result cannot be replaced. The run finds this out
    // first and stops with 5, so here, unlike in the other stops, the older result stays, and the
    // list with it.
    chmod(result().c_str(), 0444);
    EXPECT_EQ(runOn1996(node + "/cfg").exitCode, 5);
    EXPECT_EQ(readFileBytes(result()), "older result\r\n");
    EXPECT_EQ(readFileBytes(list()), crlf({"JOHN", "2", "GAME.ZIP", "10", "TOOL.ZIP", "7"}));
}

TEST_F(DlcreditRun, AListThatCannotBeErasedTakesItsResultBack) {
    writeLog("07-03-1996");
    // A list without write permission can still be read, so the run gets as far as erasing it. If
    // the result stayed beside the list, the next run would credit the same downloads once more;
    // therefore it is removed again.
    chmod(list().c_str(), 0444);
    EXPECT_EQ(runOn1996(node + "/cfg").exitCode, 5);
    EXPECT_TRUE(fileExists(list()));
    EXPECT_FALSE(fileExists(result()));
}

TEST_F(DlcreditRun, ACreditOutOfRangeStopsWith207) {
    writeLog("07-03-1996");
    // 9999 points at a rate of 1e10 come to 999,900,000,000, far above the 2,147,483,647 of a
    // signed 32-bit number. The run stops instead of writing a wrong credit, and the list remains
    // for another run.
    writeSettings(node + "/log", "1e10");
    writeFileBytes(list(), crlf({"JOHN", "1", "GAME.ZIP", "9999"}));
    EXPECT_EQ(runOn1996(node + "/cfg").exitCode, 207);
    EXPECT_TRUE(fileExists(list()));
    EXPECT_FALSE(fileExists(result()));
}

}  // namespace
