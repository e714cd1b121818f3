// A hostile or merely busy host, tried as root as the README advises to run the
// purge: links planted where a program creates its files, a temporary output
// swapped for a link while it is committed, logs that are links or have a second
// hard link, special files given as inputs, and a writer that keeps the log open.
// Nothing outside the node's directory is ever created or changed, no run hangs,
// and a run that cannot keep its promise stops with everything as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dlcredit.h"
#include "logpurge.h"
#include "testsupport.h"
#include "ulcheck.h"

namespace {

using Names = std::vector<std::string>;

const std::string purgeInput = "xUa,1\r\nxDb,2\r\nxUc,3\r\n";
const std::string purgeOutput = "xUa,1\r\nxUc,3\r\n";

// Owner, permissions and bytes of a file outside the node, which no run may change.
struct Untouched {
    std::string path;
    struct stat before {};
    std::string bytes;

    explicit Untouched(std::string p) : path(std::move(p)) {
        lstat(path.c_str(), &before);
        bytes = readFileBytes(path);
    }
    void check() const {
        struct stat now {};
        ASSERT_EQ(lstat(path.c_str(), &now), 0) << path;
        EXPECT_EQ(now.st_uid, before.st_uid) << path;
        EXPECT_EQ(now.st_gid, before.st_gid) << path;
        EXPECT_EQ(now.st_mode, before.st_mode) << path;
        EXPECT_EQ(now.st_ino, before.st_ino) << path;
        EXPECT_EQ(readFileBytes(path), bytes) << path;
    }
};

// A root-owned secret outside the node, and a place where no file may appear.
struct Outside {
    std::string dir = makeTempDir();
    std::string secret = dir + "/secret";
    std::string nowhere = dir + "/nowhere";
    Outside() {
        writeFileBytes(secret, "root's own\n");
        chmod(secret.c_str(), 0600);
    }
    void check(const Untouched& secretBefore) const {
        secretBefore.check();
        EXPECT_EQ(directoryEntries(dir), Names{"secret"});
    }
};

bool runningAsRoot() { return geteuid() == 0; }

// The node's log belongs to the host's user, who may plant links in the directory.
constexpr uid_t hostUser = 4321;
// A user who is neither root nor the host's, and may add files to a shared directory.
constexpr uid_t otherUser = 5555;

// Waits, up to 20 s, until the condition holds; false when it never did.
bool waitFor(const std::function<bool()>& condition) {
    auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        usleep(1000);
    }
    return true;
}

// A process of another user that holds the purge lock of a directory (an exclusive
// flock of the directory itself) until release() ends it.
struct DirectoryLockHolder {
    pid_t pid = -1;
    DirectoryLockHolder(const std::string& dir, uid_t user) {
        int ready[2];
        if (pipe(ready) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(ready[0]);
            if (setgid(user) != 0 || setuid(user) != 0) _exit(90);
            int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
            if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "r", 1) != 1) _exit(91);
            for (;;) pause();
        }
        close(ready[1]);
        char c = 0;
        if (read(ready[0], &c, 1) != 1) release();
        close(ready[0]);
    }
    bool holding() const { return pid > 0; }
    void release() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    ~DirectoryLockHolder() { release(); }
};

ChildResult purgeWithTestServices(const std::string& dir) {
    return runInChild(
        [] {
            installTestServices();
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            runLogpurge(1, argv);
        },
        dir);
}

TEST(HostileLinks, LinksPlantedAtThePurgesOwnNamesAreNeverFollowed) {
    if (!runningAsRoot()) GTEST_SKIP() << "the links matter for a run as root";
    Outside outside;
    for (const char* name : {"DOWNLOAD.TVK", "DOWNLOAD.TVO"}) {
        for (bool dangling : {true, false}) {
            SCOPED_TRACE(std::string(name) + (dangling ? " dangling" : " to a root-owned file"));
            Untouched secret(outside.secret);
            const std::string dir = makeTempDir();
            writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
            ASSERT_EQ(chown((dir + "/DOWNLOAD.TXT").c_str(), hostUser, hostUser), 0);
            chmod((dir + "/DOWNLOAD.TXT").c_str(), 0666);
            std::string link = dir + "/" + name;
            ASSERT_EQ(symlink((dangling ? outside.nowhere : outside.secret).c_str(), link.c_str()), 0);
            Untouched log(dir + "/DOWNLOAD.TXT");
            ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
            EXPECT_EQ(r.exitCode, 5) << r.output;
            EXPECT_NE(r.errors.find("symbolic link or no regular file"), std::string::npos) << r.errors;
            log.check();
            EXPECT_EQ(directoryEntries(dir), (Names{name, "DOWNLOAD.TXT"}));
            outside.check(secret);
        }
    }
}

// A shared log directory where others may add files: a DOWNLOAD.TVO or
// DOWNLOAD.TVK that another user put there, or a second name of another user's
// file, is never taken for the purge's own. The run stops with 5, names the file
// and its owner, and changes nothing.
TEST(HostileOwnFiles, APlantedOldLogOrWorkFileIsNeverTakenIn) {
    if (!runningAsRoot()) GTEST_SKIP() << "files of other users need root";
    struct Case {
        const char* name;
        const char* planted;
        bool link;   // a second name of the secret, else a file of the other user's
        bool noLog;  // the planted file would become the log
        const char* told;
    } cases[] = {
        {"an old log of another user's", "DOWNLOAD.TVO", false, false, "belongs to user 5555"},
        {"an old log that is another user's file", "DOWNLOAD.TVO", true, false, "has 2 names"},
        {"a work file of another user's", "DOWNLOAD.TVK", false, false, "belongs to user 5555"},
        {"a work file that is another user's file", "DOWNLOAD.TVK", true, false, "has 2 names"},
        {"a work file of another user's without a log", "DOWNLOAD.TVK", false, true, "directory's owner (user 0)"},
        {"an old log of another user's without a log", "DOWNLOAD.TVO", false, true, "directory's owner (user 0)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outside outside;
        const std::string secret = outside.dir + "/another-users";
        writeFileBytes(secret, "xUsecret,of another user\r\n");
        ASSERT_EQ(chown(secret.c_str(), otherUser, otherUser), 0);
        chmod(secret.c_str(), 0600);
        const std::string dir = makeTempDir();
        chmod(dir.c_str(), 01777);
        if (!c.noLog) {
            writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
            ASSERT_EQ(chown((dir + "/DOWNLOAD.TXT").c_str(), hostUser, hostUser), 0);
        }
        const std::string planted = dir + "/" + c.planted;
        if (c.link) {
            ASSERT_EQ(link(secret.c_str(), planted.c_str()), 0);
        } else {
            writeFileBytes(planted, "xUa,1\r\nxUforged,credit me\r\n");
            ASSERT_EQ(chown(planted.c_str(), otherUser, otherUser), 0);
        }
        Untouched plantedFile(planted), secretFile(secret);
        std::optional<Untouched> log;
        if (!c.noLog) log.emplace(dir + "/DOWNLOAD.TXT");
        ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
        EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
        EXPECT_NE(r.errors.find(std::string(c.planted) + " (" + planted + ") is no file of the purge's"),
                  std::string::npos)
            << r.errors;
        EXPECT_NE(r.errors.find(c.told), std::string::npos) << r.errors;
        if (log) log->check();
        plantedFile.check();
        secretFile.check();
        Names entries{c.planted};
        if (!c.noLog) entries.push_back("DOWNLOAD.TXT");
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(directoryEntries(dir), entries);
    }
}

// The two outputs the tests below plant things at: ulcheck's answer for an upload
// in the run's directory, and dlcredit's result for a download of a file whose
// upload record is in a log there.
void ulcheckAnUpload() {
    static char name[] = "ulcheck", scriptDir[] = "C:\\ADDON", file[] = "upload.zip";
    char* argv[] = {name, scriptDir, file, nullptr};
    runUlcheck(3, argv);
}

void prepareACreditRun(const std::string& dir) {
    mkdir((dir + "/cfg").c_str(), 0755);
    writeFileBytes(dir + "/cfg/tarvek.cfg", crlf({dir, "two", "three", "four", "50"}));
    writeFileBytes(dir + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "10"}));
    writeFileBytes(dir + "/DOWNLOAD.TXT", crlf({"xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end"}));
}

void creditTheDownload() {
    static char name[] = "dlcredit", cfg[] = "cfg";
    char* argv[] = {name, cfg, nullptr};
    runDlcredit(2, argv);
}

// The replacement service is caught just before it puts the temporary output in
// place, and the output is swapped for a link to the secret: its owner and
// permissions were set through the descriptor long before, so the link's target
// is handed to nobody.
const char* swapTarget = nullptr;

DosError replaceAfterASwap(const char* from, const char* to) {
    if (swapTarget != nullptr) {
        unlink(from);
        if (symlink(swapTarget, from) != 0) _exit(91);
    }
    return linuxServices().replaceFile(from, to);
}

TEST(HostileLinks, ATemporaryOutputSwappedForALinkHandsNothingAway) {
    if (!runningAsRoot()) GTEST_SKIP() << "only a run as root can give a file away";
    Outside outside;
    struct Case {
        const char* name;
        std::function<void(const std::string& dir)> prepare;
        std::function<void()> run;
    } cases[] = {
        {"ulcheck over an older answer of the host's user",
         [](const std::string& dir) {
             writeFileBytes(dir + "/upload.zip", "12345");
             writeFileBytes(dir + "/PCBPASS.TXT", "!C:\\OTHER\\uploads.ppe 1\r\n");
             ASSERT_EQ(chown((dir + "/PCBPASS.TXT").c_str(), hostUser, hostUser), 0);
             chmod((dir + "/PCBPASS.TXT").c_str(), 0666);
         },
         ulcheckAnUpload},
        {"dlcredit",
         prepareACreditRun, creditTheDownload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Untouched secret(outside.secret);
        const std::string dir = makeTempDir();
        c.prepare(dir);
        const std::string target = outside.secret;
        ChildResult r = runInChild(
            [&] {
                static DosServices table = linuxServices();
                table.replaceFile = replaceAfterASwap;
                dos = &table;
                swapTarget = target.c_str();
                c.run();
            },
            dir);
        // The link itself may end up under the output's name: that names the
        // secret but gives nobody anything, and the secret is as it was.
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        outside.check(secret);
    }
}

// A file of several names, planted under an output's name as a hard link to
// another user's private file, lends the new output nothing: it is the runner's,
// readable as new files are, and the other user's file keeps its bytes, owner and
// mode. Before, the new answer got that user's owner and mode 600, and the host
// could not read it.
const char* plantedLinkTarget = nullptr;

DosError createTempBesideAPlantedLink(const char* target, char* tempName, DosHandle* handle) {
    if (plantedLinkTarget != nullptr && link(plantedLinkTarget, target) != 0) _exit(92);
    return linuxServices().createTemp(target, tempName, handle);
}

TEST(HostileLinks, ANewOutputNeverTakesTheOwnerOfAFileOfSeveralNames) {
    if (!runningAsRoot()) GTEST_SKIP() << "only a run as root can give a file away";
    const mode_t mask = umask(0);
    umask(mask);
    struct Case {
        const char* name;
        const char* output;
        bool plantedBeforeTheRun;  // else just before the output is created, after the older one is erased
        std::function<void(const std::string& dir)> prepare;
        std::function<void()> run;
    } cases[] = {
        {"ulcheck's PCBPASS.TXT", "PCBPASS.TXT", true,
         [](const std::string& dir) { writeFileBytes(dir + "/upload.zip", "12345"); },
         ulcheckAnUpload},
        {"dlcredit's tarvek.$$$", "tarvek.$$$", false,
         prepareACreditRun, creditTheDownload},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string outside = makeTempDir();
        const std::string privateFile = outside + "/private";
        writeFileBytes(privateFile, "the host user's own\n");
        ASSERT_EQ(chown(privateFile.c_str(), hostUser, hostUser), 0);
        ASSERT_EQ(chmod(privateFile.c_str(), 0600), 0);
        Untouched before(privateFile);
        const std::string dir = makeTempDir();
        c.prepare(dir);
        if (c.plantedBeforeTheRun) {
            ASSERT_EQ(link(privateFile.c_str(), (dir + "/" + c.output).c_str()), 0);
        }
        const bool plantLate = !c.plantedBeforeTheRun;
        ChildResult r = runInChild(
            [&] {
                static DosServices table = linuxServices();
                table.createTemp = createTempBesideAPlantedLink;
                dos = &table;
                plantedLinkTarget = plantLate ? privateFile.c_str() : nullptr;
                c.run();
            },
            dir);
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        struct stat output {};
        ASSERT_EQ(lstat((dir + "/" + c.output).c_str(), &output), 0);
        EXPECT_EQ(output.st_uid, 0u);
        EXPECT_EQ(output.st_mode & 0777, 0666u & ~mask);
        EXPECT_EQ(output.st_nlink, 1u);
        before.check();
    }
}

// The purged log is a new file: run as root, it gets the host's owner and the
// log's mode, so the host goes on writing it (the log has one name when the work
// file is made).
TEST(HostileLinks, ThePurgedLogKeepsTheHostsOwnerAndMode) {
    if (!runningAsRoot()) GTEST_SKIP() << "only a run as root can give a file away";
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    ASSERT_EQ(chown((dir + "/DOWNLOAD.TXT").c_str(), hostUser, hostUser), 0);
    ASSERT_EQ(chmod((dir + "/DOWNLOAD.TXT").c_str(), 0640), 0);
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    struct stat log {};
    ASSERT_EQ(stat((dir + "/DOWNLOAD.TXT").c_str(), &log), 0);
    EXPECT_EQ(log.st_uid, hostUser);
    EXPECT_EQ(log.st_gid, hostUser);
    EXPECT_EQ(log.st_mode & 0777, 0640u);
    EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgeOutput);
}

TEST(HostileLinks, ALogThatIsASymbolicLinkIsPurgedInItsTargetsPlace) {
    const std::string root = makeTempDir();
    mkdir((root + "/node").c_str(), 0755);
    mkdir((root + "/logs").c_str(), 0755);
    writeFileBytes(root + "/logs/transfers.log", purgeInput);
    ASSERT_EQ(symlink("../logs/transfers.log", (root + "/node/DOWNLOAD.TXT").c_str()), 0);
    ChildResult r = runProgram(LOGPURGE_BIN, {}, root + "/node");
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    char target[256] = {};
    ASSERT_GT(readlink((root + "/node/DOWNLOAD.TXT").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../logs/transfers.log");  // still the link, to the same name
    EXPECT_EQ(readFileBytes(root + "/logs/transfers.log"), purgeOutput);
    EXPECT_EQ(directoryEntries(root + "/logs"), Names{"transfers.log"});
    EXPECT_EQ(directoryEntries(root + "/node"), Names{"DOWNLOAD.TXT"});
}

TEST(HostileLinks, ALinkOfAnotherUserToTheLogIsNotFollowed) {
    if (!runningAsRoot()) GTEST_SKIP() << "only root can make a link owned by another user";
    Outside outside;
    Untouched secret(outside.secret);
    const std::string dir = makeTempDir();
    const std::string link = dir + "/DOWNLOAD.TXT";
    ASSERT_EQ(symlink(outside.secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), hostUser, hostUser), 0);
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.errors.find("symbolic link that another user"), std::string::npos) << r.errors;
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
    outside.check(secret);
}

TEST(HostileLinks, ALinkOfAnotherUserFurtherOnTheWayIsNotFollowed) {
    // The sysop's own link leads to a name in a directory that the host's user
    // writes; that user has made the name a link to a root-owned file.
    if (!runningAsRoot()) GTEST_SKIP() << "only root can make a link owned by another user";
    Outside outside;
    Untouched secret(outside.secret);
    const std::string root = makeTempDir();
    mkdir((root + "/node").c_str(), 0755);
    mkdir((root + "/hosts").c_str(), 0777);
    const std::string planted = root + "/hosts/DOWNLOAD.TXT";
    ASSERT_EQ(symlink(outside.secret.c_str(), planted.c_str()), 0);
    ASSERT_EQ(lchown(planted.c_str(), hostUser, hostUser), 0);
    ASSERT_EQ(symlink("../hosts/DOWNLOAD.TXT", (root + "/node/DOWNLOAD.TXT").c_str()), 0);
    ChildResult r = runProgram(LOGPURGE_BIN, {}, root + "/node");
    EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
    EXPECT_EQ(directoryEntries(root + "/hosts"), Names{"DOWNLOAD.TXT"});
    outside.check(secret);
}

// The host's user holds the purge lock of the directory that the sysop's link to
// the log leads into, and while the purge waits for it, puts a link to another
// user's directory in the place of its own directory. The purge works in the
// directory it found, whatever the way to it leads to since.
TEST(HostileLinks, ADirectorySwappedOnTheWayWhileThePurgeWaitsLeadsNowhereElse) {
    if (!runningAsRoot()) GTEST_SKIP() << "the swap matters for a run as root";
    const std::string root = makeTempDir();
    chmod(root.c_str(), 0755);
    for (const char* sub : {"/node", "/hosts", "/hosts/logs", "/victim"}) mkdir((root + sub).c_str(), 0755);
    ASSERT_EQ(chown((root + "/hosts").c_str(), hostUser, hostUser), 0);
    ASSERT_EQ(chown((root + "/hosts/logs").c_str(), hostUser, hostUser), 0);
    writeFileBytes(root + "/hosts/logs/DOWNLOAD.TXT", purgeInput);
    ASSERT_EQ(chown((root + "/hosts/logs/DOWNLOAD.TXT").c_str(), hostUser, hostUser), 0);
    ASSERT_EQ(chown((root + "/victim").c_str(), otherUser, otherUser), 0);
    writeFileBytes(root + "/victim/DOWNLOAD.TXT", purgeInput);
    ASSERT_EQ(chown((root + "/victim/DOWNLOAD.TXT").c_str(), otherUser, otherUser), 0);
    ASSERT_EQ(symlink("../hosts/logs/DOWNLOAD.TXT", (root + "/node/DOWNLOAD.TXT").c_str()), 0);
    Untouched victim(root + "/victim/DOWNLOAD.TXT");

    DirectoryLockHolder holder(root + "/hosts/logs", hostUser);
    ASSERT_TRUE(holder.holding());
    ServiceLog& log = resetServiceLog();
    std::snprintf(log.failService, sizeof log.failService, "lockDirectory");  // counted, never failed
    ChildResult r;
    std::thread purge([&] { r = purgeWithTestServices(root + "/node"); });
    bool waiting = waitFor([&] { return log.failServiceCalls > 0; });
    ASSERT_EQ(rename((root + "/hosts/logs").c_str(), (root + "/hosts/logs.old").c_str()), 0);
    ASSERT_EQ(symlink("../victim", (root + "/hosts/logs").c_str()), 0);
    ASSERT_EQ(lchown((root + "/hosts/logs").c_str(), hostUser, hostUser), 0);
    holder.release();
    purge.join();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    victim.check();
    EXPECT_EQ(directoryEntries(root + "/victim"), Names{"DOWNLOAD.TXT"});
    EXPECT_EQ(readFileBytes(root + "/hosts/logs.old/DOWNLOAD.TXT"), purgeOutput);
    EXPECT_EQ(directoryEntries(root + "/hosts/logs.old"), Names{"DOWNLOAD.TXT"});
}

// A user who may write the log's directory swaps one of the purge's files for a
// link to the secret just as the purge opens it again by name: the work file when
// a round goes on appending to it, or the log itself, after it was found and
// before it is read.
const char* swapName = nullptr;
const char* swapTo = nullptr;

DosError openAfterASwap(const char* name, uint8_t mode, DosHandle* handle) {
    struct stat entry;
    bool there = lstat(name, &entry) == 0;
    bool workFile = std::strcmp(name, "DOWNLOAD.TVK") == 0;
    if (swapName != nullptr && std::strcmp(name, swapName) == 0 && there && (!workFile || (mode & 0x07) != 0)) {
        std::string moved = std::string(name) + ".moved";
        if (rename(name, moved.c_str()) != 0 || symlink(swapTo, name) != 0) _exit(92);
        swapName = nullptr;
    }
    return linuxServices().openFile(name, mode, handle);
}

// The host appends once more after the first round, so the work file is opened
// again to take the new lines.
int readsOfTheLog = 0;
DosError readGrowingTheLog(DosHandle handle, void* buffer, uint16_t count, uint16_t* got) {
    DosError code = linuxServices().readFile(handle, buffer, count, got);
    if (code == 0 && *got == 0 && ++readsOfTheLog == 1) {
        int fd = open("DOWNLOAD.TXT", O_WRONLY | O_APPEND);
        if (fd < 0 || write(fd, "xUd,4\r\n", 7) != 7) _exit(93);
        close(fd);
    }
    return code;
}

TEST(HostileLinks, AFileSwappedForALinkAsThePurgeOpensItAgainIsNeverFollowed) {
    if (!runningAsRoot()) GTEST_SKIP() << "the links matter for a run as root";
    Outside outside;
    for (const char* name : {"DOWNLOAD.TVK", "DOWNLOAD.TXT"}) {
        SCOPED_TRACE(name);
        Untouched secret(outside.secret);
        const std::string dir = makeTempDir();
        writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
        const std::string target = outside.secret;
        ChildResult r = runInChild(
            [&] {
                static DosServices table = linuxServices();
                table.openFile = openAfterASwap;
                table.readFile = readGrowingTheLog;
                dos = &table;
                swapName = name;
                swapTo = target.c_str();
                static char program[] = "logpurge";
                char* argv[] = {program, nullptr};
                runLogpurge(1, argv);
            },
            dir);
        EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
        outside.check(secret);
        // Nothing of the secret reached a file of the node either.
        for (const std::string& entry : directoryEntries(dir)) {
            struct stat st {};
            if (lstat((dir + "/" + entry).c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
                EXPECT_EQ(readFileBytes(dir + "/" + entry).find("root's own"), std::string::npos) << entry;
            }
        }
    }
}

TEST(HostileLinks, ALogWithASecondHardLinkStopsTheRunUntouched) {
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    ASSERT_EQ(link((dir + "/DOWNLOAD.TXT").c_str(), (dir + "/OTHER.TXT").c_str()), 0);
    Untouched log(dir + "/DOWNLOAD.TXT");
    ChildResult r = runProgram(LOGPURGE_BIN, {}, dir);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.errors.find("another hard link"), std::string::npos) << r.errors;
    log.check();
    EXPECT_EQ(directoryEntries(dir), (Names{"DOWNLOAD.TXT", "OTHER.TXT"}));
}

// Two names that differ only in letter case for a file a program needs (one the
// host's, one planted beside it): no program picks either. Each run stops with 5
// and names both in its line, and every file stays as it was. So dlcredit never
// reads a planted download.txt while logpurge purges the host's DOWNLOAD.TXT.
TEST(HostileNames, TwoNamesDifferingOnlyInCaseStopEveryProgramUntouched) {
    struct Case {
        const char* name;
        const char* program;
        std::vector<std::pair<std::string, std::string>> files;  // relative to the directory
        const char* told;                                        // the two names, as the line tells them
    };
    const std::string log = "xUx,MARY,01-15-1996,09:00,GAME.ZIP,abc,end\r\n";
    const std::string list = crlf({"JOHN", "1", "GAME.ZIP", "10"});
    const std::string cfg = crlf({"log", "two", "three", "four", "50"});
    const Case cases[] = {
        {"dlcredit, the log", DLCREDIT_BIN,
         {{"tarvek.cfg", cfg}, {"dlinfo.tvk", list}, {"log/DOWNLOAD.TXT", log}, {"log/download.txt", "xUx,MALLORY,forged\r\n"}},
         "DOWNLOAD.TXT and download.txt"},
        {"dlcredit, the download list", DLCREDIT_BIN,
         {{"tarvek.cfg", cfg}, {"dlinfo.tvk", list}, {"DLINFO.TVK", crlf({"MALLORY", "0"})}, {"log/DOWNLOAD.TXT", log}},
         "DLINFO.TVK and dlinfo.tvk"},
        {"dlcredit, the settings", DLCREDIT_BIN,
         {{"tarvek.cfg", cfg}, {"TARVEK.CFG", cfg}, {"dlinfo.tvk", list}, {"log/DOWNLOAD.TXT", log}},
         "TARVEK.CFG and tarvek.cfg"},
        {"logpurge, the log", LOGPURGE_BIN, {{"DOWNLOAD.TXT", purgeInput}, {"download.txt", "xUx,MALLORY\r\n"}},
         "DOWNLOAD.TXT and download.txt"},
        {"logpurge, the work file", LOGPURGE_BIN, {{"DOWNLOAD.TXT", purgeInput}, {"DOWNLOAD.TVK", ""}, {"download.tvk", ""}},
         "DOWNLOAD.TVK and download.tvk"},
        {"ulcheck, the upload", ULCHECK_BIN, {{"upload.zip", "12345"}, {"UPLOAD.ZIP", "1"}}, "UPLOAD.ZIP and upload.zip"},
        {"ulcheck, the answer", ULCHECK_BIN, {{"upload.zip", "12345"}, {"PCBPASS.TXT", "old"}, {"pcbpass.txt", "old"}},
         "PCBPASS.TXT and pcbpass.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string dir = makeTempDir();
        mkdir((dir + "/log").c_str(), 0755);
        for (const auto& [name, bytes] : c.files) writeFileBytes(dir + "/" + name, bytes);
        const std::vector<std::string> before = directoryEntries(dir), logBefore = directoryEntries(dir + "/log");
        std::vector<std::string> args;
        if (std::strcmp(c.program, DLCREDIT_BIN) == 0) args = {"."};
        if (std::strcmp(c.program, ULCHECK_BIN) == 0) args = {"C:\\ADDON", "upload.zip"};
        ChildResult r = runProgram(c.program, args, dir);
        EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
        EXPECT_NE(r.errors.find(std::string("holds both ") + c.told + ", which differ only in letter case"), std::string::npos)
            << r.errors;
        EXPECT_EQ(directoryEntries(dir), before);
        EXPECT_EQ(directoryEntries(dir + "/log"), logBefore);
        for (const auto& [name, bytes] : c.files) EXPECT_EQ(readFileBytes(dir + "/" + name), bytes) << name;
    }
}

// Each input of each program as a FIFO that nobody writes, and as a link to
// /dev/zero: the run refuses it with 5 at once and changes nothing. A run that
// hung would be ended by the watchdog, with 124.
TEST(SpecialFiles, NoInputThatIsNoRegularFileHoldsARunUp) {
    struct Input {
        const char* program;
        std::vector<std::string> args;
        std::string path;  // relative to the node
    } inputs[] = {
        {LOGPURGE_BIN, {}, "DOWNLOAD.TXT"},
        {DLCREDIT_BIN, {"cfg"}, "dlinfo.tvk"},
        {DLCREDIT_BIN, {"cfg"}, "cfg/tarvek.cfg"},
        {DLCREDIT_BIN, {"cfg"}, "log/DOWNLOAD.TXT"},
        {ULCHECK_BIN, {"C:\\ADDON", "upload.zip"}, "upload.zip"},
    };
    for (const Input& input : inputs) {
        for (bool fifo : {true, false}) {
            SCOPED_TRACE(input.path + (fifo ? " as a FIFO" : " linked to /dev/zero"));
            const std::string dir = makeTempDir();
            mkdir((dir + "/cfg").c_str(), 0755);
            mkdir((dir + "/log").c_str(), 0755);
            writeFileBytes(dir + "/cfg/tarvek.cfg", crlf({dir + "/log", "two", "three", "four", "50"}));
            writeFileBytes(dir + "/dlinfo.tvk", crlf({"JOHN", "1", "GAME.ZIP", "10"}));
            writeFileBytes(dir + "/log/DOWNLOAD.TXT", purgeInput);
            writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
            writeFileBytes(dir + "/upload.zip", "12345");
            const std::string path = dir + "/" + input.path;
            unlink(path.c_str());
            if (fifo) {
                ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
            } else {
                ASSERT_EQ(symlink("/dev/zero", path.c_str()), 0);
            }
            Names before = directoryEntries(dir);
            std::vector<std::string> args = {"60", input.program};
            args.insert(args.end(), input.args.begin(), input.args.end());
            ChildResult r = runProgram("/usr/bin/timeout", args, dir);
            EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
            EXPECT_NE(r.errors.find("not a regular file"), std::string::npos) << r.errors;
            EXPECT_EQ(directoryEntries(dir), before);
            if (input.path != "dlinfo.tvk") {
                EXPECT_EQ(readFileBytes(dir + "/dlinfo.tvk"), crlf({"JOHN", "1", "GAME.ZIP", "10"}));
            }
        }
    }
}

// A writer that keeps the log open for writing past the bound: the purge cannot
// take the log's last records exactly, so it stops with 5 and leaves everything as
// it was. The test table lets the bound's time pass at once.
TEST(BusyHost, AWriterKeepingTheLogOpenPastTheBoundStopsThePurgeUntouched) {
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    int writer = open((dir + "/DOWNLOAD.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    ServiceLog& log = resetServiceLog();
    log.skipPauses = true;
    ChildResult r = runInChild(
        [] {
            installTestServices();
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            runLogpurge(1, argv);
        },
        dir);
    close(writer);
    EXPECT_EQ(r.exitCode, 5) << r.output;
    EXPECT_NE(r.errors.find("open for writing for more than 30 s"), std::string::npos) << r.errors;
    EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgeInput);
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
}

// The one writer into the live log: a host is in the middle of a record (two
// writes, or a DOS-style seek to the end and a write there) when a purge takes in
// the record that a stopped run left in DOWNLOAD.TVO. The purge waits until the
// host has closed the log, holding it off from then on, and adds its record after
// the host's. The host goes on once the purge has been refused the hold, or has
// ended.
TEST(BusyHost, ARecordTakenInNeverMeetsAHostsRecord) {
    for (bool dosStyle : {false, true}) {
        SCOPED_TRACE(dosStyle ? "a host that seeks to the end and writes" : "a host writing a record in two pieces");
        const std::string dir = makeTempDir(), marks = makeTempDir();
        writeFileBytes(dir + "/DOWNLOAD.TXT", "xUa\r\n");
        writeFileBytes(dir + "/DOWNLOAD.TVO", "xUa\r\nxUlate\r\n");
        ServiceLog& faults = resetServiceLog();
        std::thread host([&] {
            runInChild([&] {
                int fd = open((dir + "/DOWNLOAD.TXT").c_str(), dosStyle ? O_WRONLY : O_WRONLY | O_APPEND);
                if (fd < 0) _exit(90);
                if (dosStyle ? lseek(fd, 0, SEEK_END) < 0 : write(fd, "xUhost,", 7) != 7) _exit(91);
                writeFileBytes(marks + "/ready", "");
                if (!waitFor([&] { return faults.holdsRefused > 0 || !fileExists(dir + "/DOWNLOAD.TVO"); })) _exit(92);
                const char* rest = dosStyle ? "xUhost,12-22\r\n" : "12-22\r\n";
                if (write(fd, rest, std::strlen(rest)) != static_cast<ssize_t>(std::strlen(rest))) _exit(93);
                close(fd);
            });
        });
        ASSERT_TRUE(waitFor([&] { return fileExists(marks + "/ready"); }));
        ChildResult r = purgeWithTestServices(dir);
        host.join();
        EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
        EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), "xUa\r\nxUhost,12-22\r\nxUlate\r\n");
        EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
    }
}

// Another user (nobody) holds the purge lock of the log's directory and never
// lets go: the purge waits for the bound (the test table lets it pass at once),
// then stops with 5 having changed nothing.
TEST(BusyHost, AnotherUsersHoldOfTheDirectoryLockEndsAtTheBound) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to hold the lock as another user";
    const std::string dir = makeTempDir();
    chmod(dir.c_str(), 0755);
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    DirectoryLockHolder holder(dir, 65534);
    ASSERT_TRUE(holder.holding());
    resetServiceLog().skipPauses = true;
    ChildResult r;
    bool done = false;
    std::thread purge([&] {
        r = purgeWithTestServices(dir);
        done = true;
    });
    // A purge that waited for ever is let through after 20 s, and then fails the test.
    waitFor([&] { return done; });
    holder.release();
    purge.join();
    EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
    EXPECT_NE(r.errors.find("purge lock of the log's directory (" + dir + ") has been held for more than 30 s"),
              std::string::npos)
        << r.errors;
    EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgeInput);
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
}

// The log's owner takes a new lease on the log each time the purge's open asks
// it to give one up, for ever: the purge's open is tried again up to the bound of
// 30 s, then the run stops with 5. (This test takes those 30 s.)
int leasedLog = -1;
void renewTheLease(int) {
    fcntl(leasedLog, F_SETLEASE, F_UNLCK);
    while (fcntl(leasedLog, F_SETLEASE, F_WRLCK) != 0) usleep(1000);
}

TEST(BusyHost, ALeaseRenewedForEverEndsThePurgeAtTheBound) {
    if (!runningAsRoot()) GTEST_SKIP() << "leases on the test's files need root";
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        leasedLog = open((dir + "/DOWNLOAD.TXT").c_str(), O_RDWR);
        struct sigaction onBreak {};
        onBreak.sa_handler = renewTheLease;
        if (leasedLog < 0 || sigaction(SIGIO, &onBreak, nullptr) != 0 || fcntl(leasedLog, F_SETLEASE, F_WRLCK) != 0 ||
            write(ready[1], "r", 1) != 1) {
            _exit(90);
        }
        for (;;) pause();
    }
    close(ready[1]);
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    close(ready[0]);
    // A purge that waited for ever would be ended by the watchdog, with 124.
    ChildResult r = runProgram("/usr/bin/timeout", {"150", LOGPURGE_BIN}, dir);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    EXPECT_EQ(r.exitCode, 5) << r.output << r.errors;
    // Should the purge's open slip in while the holder takes its next lease, the
    // holder's open then keeps the purge from holding the writers off, for as long.
    EXPECT_TRUE(r.errors.find("held it off (a lease) for more than 30 s") != std::string::npos ||
                r.errors.find("open for writing for more than 30 s") != std::string::npos)
        << r.errors;
    EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgeInput);
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
}

// A file system that gives no file a second name: the purge does without the old
// log's second name, and still purges.
DosError noSecondNames(const char*, const char*) { return errInvalidFunction; }

TEST(BusyHost, AFileSystemWithoutSecondNamesIsPurgedWithoutOne) {
    const std::string dir = makeTempDir();
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    ChildResult r = runInChild(
        [] {
            static DosServices table = linuxServices();
            table.linkFile = noSecondNames;
            dos = &table;
            static char name[] = "logpurge";
            char* argv[] = {name, nullptr};
            runLogpurge(1, argv);
        },
        dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgeOutput);
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
}

// A run by a user who neither owns the log nor may hold any file's writers off
// (no CAP_LEASE) falls back to replacing the log unheld, and still purges it.
TEST(BusyHost, ARunThatMayNotHoldTheLogPurgesItUnheld) {
    if (!runningAsRoot()) GTEST_SKIP() << "needs root to run the purge as another user";
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    const std::string dir = makeTempDir();
    chmod(dir.c_str(), 0777);
    writeFileBytes(dir + "/DOWNLOAD.TXT", purgeInput);
    chmod((dir + "/DOWNLOAD.TXT").c_str(), 0666);
    ChildResult r = runProgram("/usr/bin/setpriv",
                               {"--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all", LOGPURGE_BIN}, dir);
    EXPECT_EQ(r.exitCode, 0) << r.output << r.errors;
    EXPECT_EQ(readFileBytes(dir + "/DOWNLOAD.TXT"), purgeOutput);
    EXPECT_EQ(directoryEntries(dir), Names{"DOWNLOAD.TXT"});
}

}  // namespace
