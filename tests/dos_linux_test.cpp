// The system's own service table, on real temporary directories. The tests run
// as root here, so read-only files are refused by the layer's own check.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/linux/linux_errors.h"
#include "dos/linux/linux_handles.h"
#include "dos/linux/linux_signals.h"
#include "testsupport.h"

namespace {

const DosServices& sys() { return linuxServices(); }

// A fresh directory mapped as drive T:, so names can be written the DOS way.
class DosLinux : public ::testing::Test {
protected:
    void SetUp() override {
        dir = makeTempDir();
        setenv("BBS_DRIVE_T", dir.c_str(), 1);
    }
    void TearDown() override {
        for (DosHandle h : opened) sys().closeFile(h);
        std::string command = "chmod -R u+w '" + dir + "' && rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
        unsetenv("BBS_DRIVE_T");
    }
    std::string at(const std::string& name) const { return dir + "/" + name; }

    DosError open(const char* name, uint8_t mode, DosHandle* h) {
        DosError e = sys().openFile(name, mode, h);
        if (e == 0) opened.push_back(*h);
        return e;
    }
    DosHandle openOk(const char* name, uint8_t mode) {
        DosHandle h = noHandle;
        EXPECT_EQ(open(name, mode, &h), 0) << name;
        return h;
    }
    DosHandle createOk(const char* name) {
        DosHandle h = noHandle;
        EXPECT_EQ(sys().createFile(name, &h), 0) << name;
        opened.push_back(h);
        return h;
    }
    void close(DosHandle h) {
        EXPECT_EQ(sys().closeFile(h), 0);
        opened.erase(std::remove(opened.begin(), opened.end(), h), opened.end());
    }
    void write(DosHandle h, const std::string& bytes) {
        uint16_t written = 0;
        ASSERT_EQ(sys().writeFile(h, bytes.data(), static_cast<uint16_t>(bytes.size()), &written), 0);
        ASSERT_EQ(written, bytes.size());
    }
    std::string read(DosHandle h, uint16_t count) {
        std::string out(count, '\0');
        uint16_t got = 0;
        EXPECT_EQ(sys().readFile(h, out.data(), count, &got), 0);
        out.resize(got);
        return out;
    }
    std::string readToEnd(DosHandle h) {
        std::string all;
        for (std::string part; !(part = read(h, 128)).empty();) all += part;
        return all;
    }
    int64_t seek(DosHandle h, int64_t offset, uint8_t origin) {
        int64_t position = -1;
        EXPECT_EQ(sys().movePointer(h, offset, origin, &position), 0);
        return position;
    }

    std::string dir;
    std::vector<DosHandle> opened;
};

TEST_F(DosLinux, NamesResolveWithoutRegardToCaseAndSeparator) {
    mkdir(at("Files").c_str(), 0777);
    mkdir(at("Files/Sub").c_str(), 0777);
    writeFileBytes(at("DOWNLOAD.TXT"), "log");
    writeFileBytes(at("Files/Sub/Data.Bin"), "data");
    const std::string absolute = dir + "\\files\\\\SUB/data.bin";
    struct Case {
        std::string name;
        std::string content;
    } cases[] = {
        {"T:\\download.txt", "log"},
        {"t:download.txt", "log"},  // a drive without a separator is relative to its directory
        {"T:/FILES\\sub//DATA.BIN", "data"},
        {absolute, "data"},
    };
    for (const Case& c : cases) {
        DosHandle h = openOk(c.name.c_str(), 0x40);
        EXPECT_EQ(readToEnd(h), c.content) << c.name;
        close(h);
    }
    // A name with no drive and no leading separator is relative to the current directory.
    ChildResult child = runInChild([] { _exit(sys().openFile("Files\\SUB\\data.BIN", 0, new DosHandle)); }, dir);
    EXPECT_EQ(child.exitCode, 0);
}

TEST_F(DosLinux, MissingNamesGiveFileOrPathNotFound) {
    mkdir(at("sub").c_str(), 0777);
    writeFileBytes(at("plain"), "x");
    struct Case {
        const char* name;
        DosError expected;
    } cases[] = {
        {"T:\\nothing.txt", errFileNotFound},
        {"T:\\sub\\nothing.txt", errFileNotFound},
        {"T:\\nodir\\file.txt", errPathNotFound},
        {"T:\\plain\\file.txt", errPathNotFound},  // a file on the way is no directory
        {"Q:\\file.txt", errPathNotFound},         // a drive with no mapping
        {"T:\\plain\\", errPathNotFound},           // a separator after a file's name
        {"T:\\nothing.txt\\", errPathNotFound},     // and after a name that is not there
    };
    unsetenv("BBS_DRIVE_Q");
    for (const Case& c : cases) {
        DosHandle h = noHandle;
        EXPECT_EQ(open(c.name, 0, &h), c.expected) << c.name;
        EXPECT_EQ(h, noHandle);
        EXPECT_EQ(sys().deleteFile(c.name), c.expected) << c.name;
    }
    DosHandle h;
    EXPECT_EQ(sys().createFile("T:\\nodir\\new.txt", &h), errPathNotFound);
    EXPECT_EQ(sys().createFile("Q:\\new.txt", &h), errPathNotFound);
    EXPECT_EQ(sys().createFile("T:\\new.txt\\", &h), errPathNotFound);
    EXPECT_FALSE(fileExists(at("new.txt")));
}

TEST_F(DosLinux, ADirectoryItselfIsRefusedLikeAnyDirectory) {
    mkdir(at("sub").c_str(), 0777);
    for (const char* name : {"T:\\", "T:", "T:\\sub\\", "T:\\sub", "\\", "/"}) {
        DosHandle h = noHandle;
        EXPECT_EQ(open(name, 0x40, &h), errAccessDenied) << name;
    }
}

TEST_F(DosLinux, ADirectoryThatMayNotBeSearchedRefusesAccess) {
    // As another user than root, who may search anything: the directory's owner
    // has taken its search permission away.
    mkdir(at("locked").c_str(), 0777);
    writeFileBytes(at("locked/file.txt"), "x");
    chmod(dir.c_str(), 0755);
    chmod(at("locked").c_str(), 0666);
    ChildResult r = runInChild([] {
        if (getuid() == 0 && setuid(65534) != 0) _exit(90);
        DosHandle h = noHandle;
        if (sys().openFile("T:\\locked\\file.txt", 0, &h) != errAccessDenied) _exit(91);
        if (sys().openFile("T:\\LOCKED\\nothing.txt", 0, &h) != errAccessDenied) _exit(92);
        if (sys().createFile("T:\\locked\\new.txt", &h) != errAccessDenied) _exit(93);
        if (sys().openFile("T:\\locked\\deeper\\file.txt", 0, &h) != errAccessDenied) _exit(94);
        char text[256];
        sys().describeName("T:\\locked\\file.txt", text, sizeof text);
        if (!std::string_view(text).ends_with("/locked may not be searched")) _exit(95);
        _exit(0);
    });
    chmod(at("locked").c_str(), 0777);
    EXPECT_EQ(r.exitCode, 0);
}

TEST_F(DosLinux, CreateOnCaseVariantTruncatesTheExistingFile) {
    writeFileBytes(at("Result.TXT"), "old contents");
    DosHandle h = createOk("T:\\RESULT.txt");
    write(h, "new");
    close(h);
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"Result.TXT"});
    EXPECT_EQ(readFileBytes(at("Result.TXT")), "new");
}

// A name that two entries of its directory answer to in any case (on the host's
// own disk there is only ever one) is refused with 5 by every service, whichever
// spelling is given, also the exact one, and for a directory on the way too;
// nothing is opened, made, renamed or erased. The sysop is told both names.
TEST_F(DosLinux, ANameThatTwoEntriesAnswerToIsRefused) {
    writeFileBytes(at("DOWNLOAD.TXT"), "host's log");
    writeFileBytes(at("download.txt"), "planted");
    writeFileBytes(at("other.txt"), "other");
    mkdir(at("Logs").c_str(), 0777);
    mkdir(at("LOGS").c_str(), 0777);
    writeFileBytes(at("Logs/file.txt"), "in Logs");
    using Service = std::function<DosError(const char* name)>;
    DosHandle h = noHandle;
    char temp[tempNameCapacity];
    DosFileInfo info{};
    char target[256];
    const std::pair<const char*, Service> services[] = {
        {"open", [&](const char* n) { return sys().openFile(n, 0x40, &h); }},
        {"open for writing", [&](const char* n) { return sys().openFile(n, 0x02, &h); }},
        {"create", [&](const char* n) { return sys().createFile(n, &h); }},
        {"createTemp", [&](const char* n) { return sys().createTemp(n, temp, &h); }},
        {"createNew", [&](const char* n) { return sys().createNew(n, nullptr, &h); }},
        {"createNew like it", [&](const char*) { return sys().createNew("T:\\NEW.TVK", "T:\\download.txt", &h); }},
        {"delete", [&](const char* n) { return sys().deleteFile(n); }},
        {"rename from", [&](const char* n) { return sys().renameFile(n, "T:\\moved.txt"); }},
        {"rename to", [&](const char* n) { return sys().renameFile("T:\\other.txt", n); }},
        {"replace", [&](const char* n) { return sys().replaceFile("T:\\other.txt", n); }},
        {"second name of", [&](const char* n) { return sys().linkFile(n, "T:\\LINKED.TXT"); }},
        {"fileInfo", [&](const char* n) { return sys().fileInfo(n, &info); }},
        {"linkTarget", [&](const char* n) { return sys().linkTarget(n, target, sizeof target); }},
    };
    for (const char* name : {"T:\\DOWNLOAD.TXT", "T:\\download.txt", "T:\\Download.Txt", "T:\\logs\\file.txt", "T:\\Logs\\file.txt"}) {
        for (const auto& [what, service] : services) {
            SCOPED_TRACE(std::string(what) + " " + name);
            // createNew like it always names the log; the others name the name.
            if (std::strcmp(what, "createNew like it") == 0 && name[3] == 'L') continue;
            h = noHandle;
            EXPECT_EQ(service(name), errAccessDenied);
            EXPECT_EQ(h, noHandle);
        }
    }
    EXPECT_EQ(directoryEntries(dir), (std::vector<std::string>{"DOWNLOAD.TXT", "LOGS", "Logs", "download.txt", "other.txt"}));
    EXPECT_EQ(readFileBytes(at("DOWNLOAD.TXT")), "host's log");
    EXPECT_EQ(readFileBytes(at("download.txt")), "planted");
    EXPECT_EQ(readFileBytes(at("other.txt")), "other");
    char text[512];
    sys().describeName("T:\\download.txt", text, sizeof text);
    EXPECT_EQ(std::string(text), dir + " holds both DOWNLOAD.TXT and download.txt, which differ only in letter case; neither is taken");
    sys().describeName("T:\\logs\\FILE.TXT", text, sizeof text);
    EXPECT_EQ(std::string(text), dir + " holds both LOGS and Logs, which differ only in letter case; neither is taken");

    // With one of them gone the name is the other's again, in any case.
    ASSERT_EQ(unlink(at("download.txt").c_str()), 0);
    DosHandle log = openOk("T:\\download.txt", 0x40);
    EXPECT_EQ(readToEnd(log), "host's log");
    close(log);
}

TEST_F(DosLinux, OpenRefusesBadCodesDirectoriesAndAFullTable) {
    writeFileBytes(at("f"), "x");
    mkdir(at("d").c_str(), 0777);
    DosHandle h = noHandle;
    for (uint8_t mode : {uint8_t{0x03}, uint8_t{0x07}, uint8_t{0x50}, uint8_t{0x72}}) {
        EXPECT_EQ(open("T:\\f", mode, &h), errInvalidAccessCode) << int(mode);
    }
    EXPECT_EQ(open("T:\\d", 0, &h), errAccessDenied);
    EXPECT_EQ(open("T:\\d", 2, &h), errAccessDenied);
    EXPECT_EQ(sys().createFile("T:\\d", &h), errAccessDenied);
    EXPECT_EQ(sys().deleteFile("T:\\D"), errAccessDenied);

    DosError last = 0;
    for (int i = 0; i < 40 && last == 0; ++i) last = open("T:\\f", 0x40, &h);
    EXPECT_EQ(last, errTooManyOpenFiles);
    for (DosHandle o : opened) {
        EXPECT_GE(o, 5);  // 3 and 4 are never given out
    }
}

TEST_F(DosLinux, UnknownClosedAndReservedHandles) {
    DosHandle h = createOk("T:\\f");
    close(h);
    char buffer[4];
    uint16_t count = 0;
    int64_t position = 0;
    uint16_t info = 0;
    for (DosHandle bad : {h, DosHandle{3}, DosHandle{4}, DosHandle{200}, noHandle}) {
        EXPECT_EQ(sys().readFile(bad, buffer, 4, &count), errInvalidHandle);
        EXPECT_EQ(sys().writeFile(bad, buffer, 4, &count), errInvalidHandle);
        EXPECT_EQ(sys().movePointer(bad, 0, seekFromStart, &position), errInvalidHandle);
        EXPECT_EQ(sys().deviceInfo(bad, &info), errInvalidHandle);
        EXPECT_EQ(sys().commitFile(bad), errInvalidHandle);
    }
    EXPECT_EQ(sys().closeFile(h), errInvalidHandle);
    for (DosHandle standard = 0; standard < 5; ++standard) EXPECT_EQ(sys().closeFile(standard), 0);
}

TEST(DosErrors, ErrnoValuesMapToDosCodes) {
    struct Case {
        int errnoValue;
        ErrnoSite site;
        DosError expected;
    } cases[] = {
        {ENOENT, ErrnoSite::general, 2},      {ENOTDIR, ErrnoSite::general, 3},
        {ENAMETOOLONG, ErrnoSite::general, 3}, {EMFILE, ErrnoSite::general, 4},
        {ENFILE, ErrnoSite::general, 4},      {EACCES, ErrnoSite::general, 5},
        {EPERM, ErrnoSite::general, 5},       {EISDIR, ErrnoSite::general, 5},
        {EBADF, ErrnoSite::general, 6},       {EROFS, ErrnoSite::general, 150},
        {ESPIPE, ErrnoSite::general, 156},    {EINVAL, ErrnoSite::pointerMove, 156},
        {EINVAL, ErrnoSite::general, 162},    {EIO, ErrnoSite::general, 162},
        {ENOSPC, ErrnoSite::general, 101},    {EXDEV, ErrnoSite::general, 162},
    };
    for (const Case& c : cases) EXPECT_EQ(dosErrorFromErrno(c.errnoValue, c.site), c.expected) << c.errnoValue;
}

TEST_F(DosLinux, PointerMovesBeforeTheStartOrOnAPipeAreSeekErrors) {
    DosHandle h = createOk("T:\\f");
    int64_t position = 0;
    EXPECT_EQ(sys().movePointer(h, -1, seekFromStart, &position), errSeek);
    EXPECT_EQ(sys().movePointer(h, 0, 3, &position), errInvalidFunction);
    ChildResult child = runInChild([] {
        int fds[2];
        if (pipe(fds) != 0) _exit(90);
        dup2(fds[0], 0);
        int64_t where = 0;
        uint16_t info = 0;
        if (sys().deviceInfo(0, &info) != 0 || info != deviceIsCharacter) _exit(91);
        _exit(sys().movePointer(0, 0, seekFromCurrent, &where));
    });
    EXPECT_EQ(child.exitCode, errSeek);
}

TEST_F(DosLinux, DeviceInfoMarksCharacterDevices) {
    DosHandle file = createOk("T:\\f");
    DosHandle device = openOk("/dev/null", 0x02);
    uint16_t info = 1;
    EXPECT_EQ(sys().deviceInfo(file, &info), 0);
    EXPECT_EQ(info, 0);
    EXPECT_EQ(sys().deviceInfo(device, &info), 0);
    EXPECT_EQ(info, deviceIsCharacter);
}

TEST_F(DosLinux, ReadOnlyFilesRefuseChangeButMayBeRenamed) {
    ASSERT_EQ(geteuid(), 0u) << "the refusals are the layer's own only when root would pass the system's";
    writeFileBytes(at("Locked.Dat"), "keep");
    writeFileBytes(at("other"), "other");
    chmod(at("Locked.Dat").c_str(), 0444);
    DosHandle h = noHandle;
    EXPECT_EQ(open("T:\\locked.dat", 0x01, &h), errAccessDenied);
    EXPECT_EQ(open("T:\\locked.dat", 0x42, &h), errAccessDenied);
    EXPECT_EQ(sys().createFile("T:\\LOCKED.DAT", &h), errAccessDenied);
    EXPECT_EQ(sys().deleteFile("T:\\locked.dat"), errAccessDenied);
    EXPECT_EQ(sys().replaceFile("T:\\other", "T:\\locked.DAT"), errAccessDenied);
    EXPECT_EQ(readFileBytes(at("Locked.Dat")), "keep");
    EXPECT_TRUE(fileExists(at("other")));

    h = openOk("T:\\locked.dat", 0x40);
    EXPECT_EQ(readToEnd(h), "keep");
    close(h);
    EXPECT_EQ(sys().renameFile("T:\\locked.dat", "T:\\moved.dat"), 0);
    EXPECT_EQ(readFileBytes(at("moved.dat")), "keep");
}

TEST_F(DosLinux, RenameNeverReplaces) {
    writeFileBytes(at("a.txt"), "a");
    writeFileBytes(at("B.TXT"), "b");
    mkdir(at("sub").c_str(), 0777);
    EXPECT_EQ(sys().renameFile("T:\\a.txt", "T:\\B.TXT"), errAccessDenied);
    EXPECT_EQ(sys().renameFile("T:\\a.txt", "T:\\b.txt"), errAccessDenied);  // the target in another case
    EXPECT_EQ(sys().renameFile("T:\\missing", "T:\\c.txt"), errFileNotFound);
    EXPECT_EQ(sys().renameFile("T:\\nodir\\a.txt", "T:\\c.txt"), errPathNotFound);
    EXPECT_EQ(sys().renameFile("T:\\a.txt", "T:\\nodir\\c.txt"), errPathNotFound);
    EXPECT_EQ(readFileBytes(at("B.TXT")), "b");

    EXPECT_EQ(sys().renameFile("T:\\A.TXT", "T:\\SUB\\c.txt"), 0);
    EXPECT_EQ(readFileBytes(at("sub/c.txt")), "a");
    // Renaming a file to itself in another case changes only its spelling.
    EXPECT_EQ(sys().renameFile("T:\\b.txt", "T:\\b.TXT"), 0);
    EXPECT_EQ(directoryEntries(dir), (std::vector<std::string>{"b.TXT", "sub"}));
}

TEST_F(DosLinux, ReplacePutsTheFileInPlaceKeepingTheTargetsSpelling) {
    writeFileBytes(at("DOWNLOAD.TXT"), "old log");
    writeFileBytes(at("work.tmp"), "new log");
    EXPECT_EQ(sys().replaceFile("T:\\WORK.TMP", "T:\\download.txt"), 0);
    EXPECT_EQ(directoryEntries(dir), std::vector<std::string>{"DOWNLOAD.TXT"});
    EXPECT_EQ(readFileBytes(at("DOWNLOAD.TXT")), "new log");

    // A new target takes the name as given; a directory target refuses.
    writeFileBytes(at("w2"), "second");
    mkdir(at("Dir").c_str(), 0777);
    EXPECT_EQ(sys().replaceFile("T:\\w2", "T:\\dir"), errAccessDenied);
    EXPECT_EQ(sys().replaceFile("T:\\w2", "T:\\Fresh.Txt"), 0);
    EXPECT_EQ(readFileBytes(at("Fresh.Txt")), "second");
    EXPECT_EQ(sys().replaceFile("T:\\gone", "T:\\Fresh.Txt"), errFileNotFound);

    // A temporary output gets the permissions of the file it is to replace, and its
    // owner where this process may give files away, as it is created: the
    // replacement then changes nothing by name.
    chmod(at("Fresh.Txt").c_str(), 0640);
    const bool privileged = geteuid() == 0;
    if (privileged) {
        ASSERT_EQ(chown(at("Fresh.Txt").c_str(), 4321, 4322), 0);
    }
    char tempName[tempNameCapacity];
    DosHandle h = noHandle;
    ASSERT_EQ(sys().createTemp("T:\\fresh.txt", tempName, &h), 0);
    opened.push_back(h);
    write(h, "third");
    close(h);
    EXPECT_EQ(sys().replaceFile(tempName, "T:\\fresh.txt"), 0);
    struct stat st;
    ASSERT_EQ(stat(at("Fresh.Txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (privileged) {
        EXPECT_EQ(st.st_uid, 4321u);
        EXPECT_EQ(st.st_gid, 4322u);
    }
}

// A new output takes its owner and permissions only from a file of one name that
// is no link: a file of several names, or one a link leads to, may be another
// user's, linked in, and lends nothing. The new file is then the runner's, with
// the permissions new files get, and the other file is left as it was.
TEST_F(DosLinux, OnlyAFileOfOneNameLendsANewOutputItsOwnerAndMode) {
    const std::string outside = makeTempDir();
    const mode_t mask = umask(0);
    umask(mask);
    const bool privileged = geteuid() == 0;
    struct Case {
        const char* name;
        bool temporary;  // createTemp over the name; else createNew like it
        bool hardLink;   // the name is a second hard link of the other file; else a symbolic link to it
    };
    for (const Case c : {Case{"createTemp over a hard link", true, true}, Case{"createTemp over a symbolic link", true, false},
                         Case{"createNew like a hard link", false, true}}) {
        SCOPED_TRACE(c.name);
        const std::string victim = outside + "/victim";
        writeFileBytes(victim, "another user's");
        chmod(victim.c_str(), 0600);
        if (privileged) {
            ASSERT_EQ(chown(victim.c_str(), 4321, 4322), 0);
        }
        ASSERT_EQ(c.hardLink ? link(victim.c_str(), at("ANSWER.TXT").c_str()) : symlink(victim.c_str(), at("ANSWER.TXT").c_str()), 0);
        char tempName[tempNameCapacity];
        DosHandle h = noHandle;
        ASSERT_EQ(c.temporary ? sys().createTemp("T:\\ANSWER.TXT", tempName, &h) : sys().createNew("T:\\NEW.TVK", "T:\\answer.txt", &h), 0);
        opened.push_back(h);
        const std::string madePath = c.temporary ? at(tempName + 3) : at("NEW.TVK");
        struct stat made;
        ASSERT_EQ(stat(madePath.c_str(), &made), 0);
        EXPECT_EQ(made.st_mode & 0777, 0666u & ~mask);
        EXPECT_EQ(made.st_uid, geteuid());
        struct stat other;
        ASSERT_EQ(stat(victim.c_str(), &other), 0);
        EXPECT_EQ(other.st_mode & 0777, 0600u);
        EXPECT_EQ(readFileBytes(victim), "another user's");
        close(h);
        unlink(at("ANSWER.TXT").c_str());
        unlink(madePath.c_str());
        unlink(victim.c_str());
    }
}

// Files are created new, never through a link, and an input must be a regular
// file: links planted where a file is to be created are refused and their targets
// untouched; a FIFO, a device or a directory given to read is refused at once.
TEST_F(DosLinux, CreationNeverFollowsALinkAndOnlyRegularFilesAreRead) {
    const std::string outside = makeTempDir();
    writeFileBytes(outside + "/victim", "keep me");
    chmod((outside + "/victim").c_str(), 0600);
    ASSERT_EQ(symlink((outside + "/victim").c_str(), at("WORK.TVK").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/nowhere").c_str(), at("DANGLING.TVK").c_str()), 0);
    writeFileBytes(at("LOG.TXT"), "log");
    chmod(at("LOG.TXT").c_str(), 0604);
    DosHandle h = noHandle;
    EXPECT_EQ(sys().createNew("T:\\WORK.TVK", "T:\\LOG.TXT", &h), errAccessDenied);
    EXPECT_EQ(sys().createNew("T:\\DANGLING.TVK", "T:\\LOG.TXT", &h), errAccessDenied);
    EXPECT_EQ(sys().createNew("T:\\LOG.TXT", nullptr, &h), errAccessDenied);
    EXPECT_EQ(readFileBytes(outside + "/victim"), "keep me");
    EXPECT_FALSE(fileExists(outside + "/nowhere"));
    struct stat st;
    ASSERT_EQ(stat((outside + "/victim").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    ASSERT_EQ(sys().createNew("T:\\NEW.TVK", "T:\\log.txt", &h), 0);
    opened.push_back(h);
    ASSERT_EQ(stat(at("NEW.TVK").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0604u);

    // A second name: never over an existing entry, a link at it never followed.
    EXPECT_EQ(sys().linkFile("T:\\LOG.TXT", "T:\\WORK.TVK"), errAccessDenied);
    EXPECT_EQ(sys().linkFile("T:\\LOG.TXT", "T:\\DANGLING.TVK"), errAccessDenied);
    EXPECT_EQ(sys().linkFile("T:\\LOG.TXT", "T:\\LOG.TVO"), 0);
    DosFileInfo log{}, second{}, link{}, dangling{}, missing{};
    EXPECT_EQ(sys().fileInfo("T:\\LOG.TXT", &log), 0);
    EXPECT_EQ(sys().fileInfo("T:\\log.tvo", &second), 0);
    EXPECT_EQ(sys().fileInfo("T:\\WORK.TVK", &link), 0);
    EXPECT_EQ(sys().fileInfo("T:\\DANGLING.TVK", &dangling), 0);
    EXPECT_EQ(sys().fileInfo("T:\\NONE.TXT", &missing), 0);
    EXPECT_TRUE(log.exists && !log.isLink && log.kind == fileKindRegular && log.links == 2);
    EXPECT_TRUE(second.volume == log.volume && second.file == log.file);
    EXPECT_TRUE(link.exists && link.isLink && link.kind == fileKindRegular && link.file != log.file);
    EXPECT_TRUE(dangling.exists && dangling.isLink && dangling.kind == fileKindMissing);
    EXPECT_FALSE(missing.exists);

    // Reading: a FIFO without a writer, a device, a link to one, a directory.
    ASSERT_EQ(mkfifo(at("FIFO.TXT").c_str(), 0600), 0);
    ASSERT_EQ(symlink("/dev/zero", at("ZERO.TXT").c_str()), 0);
    mkdir(at("DIR.TXT").c_str(), 0755);
    for (const char* name : {"T:\\FIFO.TXT", "T:\\ZERO.TXT", "/dev/zero", "/dev/null", "T:\\DIR.TXT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(open(name, 0x00, &h), errAccessDenied);
        EXPECT_EQ(open(name, 0x40, &h), errAccessDenied);
    }
    DosFileInfo fifo{};
    EXPECT_EQ(sys().fileInfo("T:\\FIFO.TXT", &fifo), 0);
    EXPECT_EQ(fifo.kind, fileKindSpecial);
}

// True once another process's open waits on the hold of the handle: the system
// then tells the holder that the hold is being broken (the lease it would be left
// with no longer the one held). Looked for up to a minute, however slow the machine.
bool waitUntilAnOpenIsHeldOff(DosHandle holder, int held) {
    for (int i = 0; i < 60000; ++i) {
        int lease = fcntl(descriptorOf(holder), F_GETLEASE);
        if (lease >= 0 && lease != held) return true;
        usleep(1000);
    }
    return false;
}

// The writers of a file are held off only while none has it open; a writer that
// opens meanwhile waits for the release, and then writes to the file it opened,
// even one that has lost its name.
TEST_F(DosLinux, WritersAreHeldOffOnlyWhileNoneHasTheFileOpen) {
    writeFileBytes(at("LOG.TXT"), "a\r\n");
    int writer = ::open(at("LOG.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(writer, 0);
    DosHandle h = openOk("T:\\LOG.TXT", 0x00);
    EXPECT_EQ(sys().holdWriters(h), errAccessDenied);
    ::close(writer);
    ASSERT_EQ(sys().holdWriters(h), 0);
    std::string path = at("LOG.TXT");
    pid_t late = fork();
    if (late == 0) {
        int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);  // waits for the release
        _exit(fd >= 0 && ::write(fd, "b\r\n", 3) == 3 ? 0 : 1);
    }
    ASSERT_TRUE(waitUntilAnOpenIsHeldOff(h, F_RDLCK));
    EXPECT_EQ(readFileBytes(path), "a\r\n");
    ASSERT_EQ(rename(path.c_str(), at("OLD.TXT").c_str()), 0);
    ASSERT_EQ(sys().releaseWriters(h), 0);
    int status = 0;
    waitpid(late, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(readFileBytes(at("OLD.TXT")), "a\r\nb\r\n");
    // Through a handle open for reading and writing every other open is held off,
    // and only while there is none: a reader first, then none.
    DosHandle reader = openOk("T:\\OLD.TXT", 0x00);
    DosHandle both = openOk("T:\\OLD.TXT", 0x02);
    sys().closeFile(h);
    EXPECT_EQ(sys().holdWriters(both), errAccessDenied);
    sys().closeFile(reader);
    ASSERT_EQ(sys().holdWriters(both), 0);
    std::string oldPath = at("OLD.TXT");
    pid_t blocked = fork();
    if (blocked == 0) {
        int fd = ::open(oldPath.c_str(), O_RDONLY);  // waits for the release
        char first = 0;
        _exit(fd >= 0 && ::read(fd, &first, 1) == 1 && first == 'x' ? 0 : 1);
    }
    ASSERT_TRUE(waitUntilAnOpenIsHeldOff(both, F_WRLCK));
    write(both, "x");
    ASSERT_EQ(sys().commitFile(both), 0);
    ASSERT_EQ(sys().releaseWriters(both), 0);
    waitpid(blocked, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST_F(DosLinux, CreateTempMakesAUniqueFileBesideTheTarget) {
    mkdir(at("Work").c_str(), 0777);
    writeFileBytes(at("Work/Result.txt"), "target");
    const std::string pid = std::to_string(getpid());
    writeFileBytes(at("Work/Result.txt." + pid + "-0.tmp"), "in the way");

    char tempName[tempNameCapacity];
    DosHandle h = noHandle;
    ASSERT_EQ(sys().createTemp("T:\\work\\RESULT.TXT", tempName, &h), 0);
    opened.push_back(h);
    EXPECT_STREQ(tempName, ("T:\\work\\Result.txt." + pid + "-1.tmp").c_str());
    write(h, "fresh");
    close(h);
    EXPECT_EQ(readFileBytes(at("Work/Result.txt." + pid + "-1.tmp")), "fresh");
    EXPECT_EQ(sys().replaceFile(tempName, "T:\\work\\result.txt"), 0);
    EXPECT_EQ(readFileBytes(at("Work/Result.txt")), "fresh");

    // A bare name keeps no prefix; a name that cannot fit its suffix is refused.
    ChildResult child = runInChild([] {
        char name[tempNameCapacity];
        DosHandle th;
        if (sys().createTemp("list.tvk", name, &th) != 0) _exit(90);
        _exit(std::string(name).rfind("list.tvk.", 0) == 0 && fileExists(name) ? 0 : 91);
    }, dir);
    EXPECT_EQ(child.exitCode, 0);
    std::string longName = "T:\\" + std::string(90, 'n');
    EXPECT_EQ(sys().createTemp(longName.c_str(), tempName, &h), errPathNotFound);
    EXPECT_EQ(sys().createTemp("T:\\nodir\\x", tempName, &h), errPathNotFound);
}

TEST_F(DosLinux, HeldBytesAreSeenByNameAtCloseAndAfterReplace) {
    DosHandle h = createOk("T:\\out.txt");
    write(h, "line one\r\n");
    EXPECT_EQ(readFileBytes(at("out.txt")), "");  // still held back
    // Any service by name hands held bytes over first.
    DosHandle reader = openOk("T:\\OUT.TXT", 0x40);
    EXPECT_EQ(readToEnd(reader), "line one\r\n");
    close(reader);
    write(h, "line two\r\n");
    close(h);
    EXPECT_EQ(readFileBytes(at("out.txt")), "line one\r\nline two\r\n");

    char tempName[tempNameCapacity];
    ASSERT_EQ(sys().createTemp("T:\\out.txt", tempName, &h), 0);
    opened.push_back(h);
    write(h, "replaced");
    EXPECT_EQ(sys().replaceFile(tempName, "T:\\out.txt"), 0);
    EXPECT_EQ(readFileBytes(at("out.txt")), "replaced");
    EXPECT_EQ(sys().commitFile(h), 0);
}

TEST_F(DosLinux, ExitHandsOverHeldBytes) {
    ChildResult child = runInChild([] {
        DosHandle h;
        uint16_t written;
        if (sys().createFile("T:\\last.txt", &h) != 0) _exit(90);
        sys().writeFile(h, "held", 4, &written);
        sys().exitProcess(3);
    });
    EXPECT_EQ(child.exitCode, 3);
    EXPECT_EQ(readFileBytes(at("last.txt")), "held");
}

TEST_F(DosLinux, AGrowingFileIsReadToItsNewEnd) {
    std::string first(100000, 'a');
    writeFileBytes(at("DOWNLOAD.TXT"), first);
    DosHandle h = openOk("T:\\download.txt", 0x40);
    std::string seen = readToEnd(h);
    EXPECT_EQ(seen, first);
    int appender = ::open(at("DOWNLOAD.TXT").c_str(), O_WRONLY | O_APPEND);
    ASSERT_EQ(::write(appender, "appended\r\n", 10), 10);
    ::close(appender);
    EXPECT_EQ(readToEnd(h), "appended\r\n");
}

// The look at the read-ahead moves only within the block read, never reads by
// itself, and what it takes or gives back is what the next read serves.
TEST_F(DosLinux, TheReadAheadLookTakesAndGivesBackWithinTheBlock) {
    std::string bytes(200000, 'x');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    writeFileBytes(at("LOG.TXT"), bytes);
    DosHandle h = openOk("T:\\log.txt", 0x40);
    DosReadAhead view{nullptr, 1};
    ASSERT_EQ(sys().readAhead(h, 0, &view), 0);
    EXPECT_EQ(view.length, 0u) << "nothing is read ahead before the first read";
    ASSERT_EQ(read(h, 128), bytes.substr(0, 128));
    ASSERT_EQ(sys().readAhead(h, -100, &view), 0);
    ASSERT_EQ(view.length, 65536u - 28);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.bytes), 10), bytes.substr(28, 10));
    // Out of the block either way: nothing moves, nothing is shown.
    for (int32_t advance : {-29, 65536 - 28 + 1}) {
        ASSERT_EQ(sys().readAhead(h, advance, &view), 0);
        EXPECT_EQ(view.length, 0u) << advance;
    }
    EXPECT_EQ(read(h, 10), bytes.substr(28, 10));
    ASSERT_EQ(sys().readAhead(h, 65536 - 38 - 5, &view), 0);
    EXPECT_EQ(view.length, 5u);
    ASSERT_EQ(read(h, 128), bytes.substr(65536 - 5, 128));
    EXPECT_EQ(sys().readAhead(h, 0, &view), 0);
    EXPECT_EQ(view.length, 65536u - 123) << "the next block, read by readFile alone";

    DosHandle out = createOk("T:\\OUT.TXT");
    write(out, "abc");
    ASSERT_EQ(sys().readAhead(out, 0, &view), 0);
    EXPECT_EQ(view.length, 0u) << "a file being written shows nothing";
    EXPECT_EQ(sys().readAhead(0x7777, 0, &view), errInvalidHandle);
}

TEST_F(DosLinux, AZeroByteWriteEndsTheFileWhereThePointerIs) {
    DosHandle h = createOk("T:\\f");
    write(h, std::string(300, 'x'));
    EXPECT_EQ(seek(h, 120, seekFromStart), 120);
    uint16_t written = 1;
    EXPECT_EQ(sys().writeFile(h, "", 0, &written), 0);
    EXPECT_EQ(written, 0);
    EXPECT_EQ(seek(h, 0, seekFromEnd), 120);
    close(h);
    EXPECT_EQ(readFileBytes(at("f")).size(), 120u);
}

TEST_F(DosLinux, AFullDiskIsAShortWriteNotAFailure) {
    DosHandle h = openOk("/dev/full", 0x01);
    uint16_t written = 99;
    EXPECT_EQ(sys().writeFile(h, "abc", 3, &written), 0);
    EXPECT_EQ(written, 0);
}

TEST_F(DosLinux, DenyModesRefuseEveryOtherOpen) {
    writeFileBytes(at("shared.txt"), "contents");
    struct Case {
        uint8_t first;
        uint8_t second;
        DosError expected;
    } cases[] = {
        {0x12, 0x40, errAccessDenied},  // deny all, then deny none
        {0x20, 0x02, errAccessDenied},  // deny write, then compatibility
        {0x30, 0x20, errAccessDenied},  // deny read, then deny write
        {0x40, 0x41, 0},                // deny none twice
        {0x02, 0x40, 0},                // compatibility, then deny none
    };
    for (const Case& c : cases) {
        DosHandle first = openOk("T:\\shared.txt", c.first);
        DosHandle second = noHandle;
        EXPECT_EQ(open("T:\\SHARED.TXT", c.second, &second), c.expected) << int(c.first) << " " << int(c.second);
        if (second != noHandle) close(second);
        close(first);
    }
    DosHandle holder = openOk("T:\\shared.txt", 0x12);
    DosHandle h;
    EXPECT_EQ(sys().createFile("T:\\shared.txt", &h), errAccessDenied);
    close(holder);
    EXPECT_EQ(readFileBytes(at("shared.txt")), "contents");  // the refused create truncated nothing
    close(openOk("T:\\shared.txt", 0x12));
}

TEST_F(DosLinux, DirectoryLockWithAndWithoutWait) {
    mkdir(at("Area").c_str(), 0777);
    DosHandle held = noHandle;
    ASSERT_EQ(sys().lockDirectory("T:\\area\\DOWNLOAD.TXT", false, &held), 0);
    opened.push_back(held);
    DosHandle second = noHandle;
    EXPECT_EQ(sys().lockDirectory("T:\\AREA\\other", false, &second), errAccessDenied);
    EXPECT_EQ(sys().lockDirectory("T:\\nodir\\other", false, &second), errPathNotFound);

    // A waiting child gets the lock once this process lets it go.
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        // The lock belongs to the open directory that fork shared with this child:
        // let go of the child's copy, so that only the parent's close releases it.
        sys().closeFile(held);
        DosHandle mine;
        if (::write(ready[1], "w", 1) != 1) _exit(90);
        _exit(sys().lockDirectory("T:\\area\\x", true, &mine) == 0 ? 0 : 91);
    }
    ::close(ready[1]);
    char c;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ::close(ready[0]);
    usleep(100000);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, WNOHANG), 0);  // still waiting
    close(held);
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // A plain name means the current directory.
    ChildResult plain = runInChild([] {
        DosHandle h;
        _exit(sys().lockDirectory("DOWNLOAD.TXT", false, &h));
    }, at("Area"));
    EXPECT_EQ(plain.exitCode, 0);
}

// A handle tells of the file it is open on, whatever is done to its name since;
// a name tells of what it leads to now. Both give the owner and the length.
TEST_F(DosLinux, HandleInfoTellsOfTheOpenFileItself) {
    writeFileBytes(at("LOG.TXT"), "12345");
    DosHandle h = openOk("T:\\LOG.TXT", 0x02);
    seek(h, 0, seekFromEnd);
    write(h, "67");  // held back by the layer, and counted
    DosFileInfo byHandle{}, byName{};
    ASSERT_EQ(sys().handleInfo(h, &byHandle), 0);
    ASSERT_EQ(sys().fileInfo("T:\\log.txt", &byName), 0);
    EXPECT_TRUE(byHandle.exists);
    EXPECT_FALSE(byHandle.isLink);
    EXPECT_EQ(byHandle.kind, fileKindRegular);
    EXPECT_EQ(byHandle.size, 7u);
    EXPECT_EQ(byName.size, 7u);
    EXPECT_EQ(byHandle.owner, geteuid());
    EXPECT_TRUE(byHandle.ownedByRunner);
    EXPECT_EQ(byHandle.file, byName.file);
    EXPECT_EQ(byHandle.volume, byName.volume);
    // Another file under the name: the handle still tells of its own.
    ASSERT_EQ(rename(at("LOG.TXT").c_str(), at("OLD.TXT").c_str()), 0);
    writeFileBytes(at("LOG.TXT"), "x");
    ASSERT_EQ(chown(at("LOG.TXT").c_str(), 4321, 4321), 0);
    ASSERT_EQ(sys().handleInfo(h, &byHandle), 0);
    ASSERT_EQ(sys().fileInfo("T:\\LOG.TXT", &byName), 0);
    EXPECT_NE(byHandle.file, byName.file);
    EXPECT_EQ(byHandle.links, 1u);
    EXPECT_EQ(byName.size, 1u);
    EXPECT_EQ(byName.owner, 4321u);
    EXPECT_FALSE(byName.ownedByRunner);
    DosFileInfo none{};
    EXPECT_EQ(sys().handleInfo(noHandle, &none), errInvalidHandle);
}

// The current directory is the directory itself: renaming a directory on the way
// and putting a link to another in its place afterwards changes nothing of where
// plain names go. A link on the way is never followed.
TEST_F(DosLinux, TheCurrentDirectoryIsPinnedAndNeverReachedThroughALink) {
    mkdir(at("logs").c_str(), 0755);
    mkdir(at("logs/area").c_str(), 0755);
    mkdir(at("other").c_str(), 0755);
    ASSERT_EQ(symlink(at("other").c_str(), at("link").c_str()), 0);
    ChildResult r = runInChild([&] {
        if (sys().changeDirectory("T:\\LINK") != errAccessDenied) _exit(81);
        if (sys().changeDirectory("T:\\nowhere") != errPathNotFound) _exit(82);
        if (sys().changeDirectory("T:\\logs\\nowhere\\x") != errPathNotFound) _exit(83);
        if (sys().changeDirectory((dir + "/LOGS/Area").c_str()) != 0) _exit(84);
        if (rename(at("logs").c_str(), at("moved").c_str()) != 0) _exit(85);
        if (symlink(at("other").c_str(), at("logs").c_str()) != 0) _exit(86);
        DosHandle h = noHandle;
        if (sys().createNew("DOWNLOAD.TVK", nullptr, &h) != 0 || sys().closeFile(h) != 0) _exit(87);
        if (sys().commitDirectory("DOWNLOAD.TVK") != 0) _exit(88);
        _exit(0);
    });
    EXPECT_EQ(r.exitCode, 0) << r.errors;
    EXPECT_TRUE(fileExists(at("moved/area/DOWNLOAD.TVK")));
    EXPECT_EQ(directoryEntries(at("other")), std::vector<std::string>{});
    EXPECT_EQ(sys().commitDirectory("T:\\nowhere\\x"), errPathNotFound);
    EXPECT_EQ(sys().commitDirectory("T:\\moved\\area\\DOWNLOAD.TVK"), 0);
}

TEST(DosLinuxProgram, CommandTailJoinsTheArgumentsUncut) {
    std::string longArgument(200, 'p');
    char program[] = "dlcredit";
    char first[] = "C:\\BBS";
    std::vector<char*> argv = {program, first, longArgument.data()};
    setProgramArguments(3, argv.data());
    EXPECT_EQ(sys().commandTail(), "C:\\BBS " + longArgument);
    setProgramArguments(1, argv.data());
    EXPECT_EQ(sys().commandTail(), "");
    EXPECT_EQ(sys().getVersion().major, 5);
    DosDate date = sys().getDate();
    EXPECT_GE(date.year, 2024);
    EXPECT_TRUE(date.month >= 1 && date.month <= 12 && date.day >= 1 && date.day <= 31);
}

void interruptEnds(uint8_t exitCode) {
    sys().consoleOut('I');
    sys().exitProcess(exitCode);
}
void divisionEnds() { sys().exitProcess(43); }

TEST(DosLinuxProgram, AnInterruptWaitsForTheServiceToEnd) {
    // The console interrupt keeps 255; the requests to end the run give 128 plus
    // the signal's number, as a shell reports them.
    const struct {
        int signalNumber;
        int exitCode;
    } stops[] = {{SIGINT, 255},  {SIGTERM, 143},        {SIGHUP, 129},       {SIGQUIT, 131},
                {SIGUSR1, 138}, {SIGALRM, 128 + SIGALRM}, {SIGPWR, 128 + SIGPWR}, {SIGXCPU, 128 + SIGXCPU}};
    for (const auto& stop : stops) {
        SCOPED_TRACE(strsignal(stop.signalNumber));
        ChildResult outside = runInChild([&] {
            sys().installHandlers(interruptEnds, divisionEnds);
            raise(stop.signalNumber);
            _exit(1);
        });
        EXPECT_EQ(outside.exitCode, stop.exitCode);
        EXPECT_EQ(outside.output, "I");

        ChildResult inside = runInChild([&] {
            sys().installHandlers(interruptEnds, divisionEnds);
            {
                ServiceScope service;
                raise(stop.signalNumber);
                raise(SIGINT);  // a second signal changes nothing: the first is acted on
                sys().consoleOut('S');  // the service goes on to its end
            }
            _exit(1);
        });
        EXPECT_EQ(inside.exitCode, stop.exitCode);
        EXPECT_EQ(inside.output, "SI");
    }

    // A fault's signal that another program sends is a request to end as well; one
    // that the process itself raises, or its own abort, ends it as the system would.
    for (int fault : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        SCOPED_TRACE(strsignal(fault));
        ChildResult sent = runInChild([&] {
            sys().installHandlers(interruptEnds, divisionEnds);
            {
                ServiceScope service;
                sendFromAnotherProcess(fault);
                sys().consoleOut('S');
            }
            _exit(1);
        });
        EXPECT_EQ(sent.exitCode, 128 + fault);
        EXPECT_EQ(sent.output, "SI");
    }
    for (int fault : {SIGILL, SIGTRAP, SIGSYS, SIGABRT}) {
        SCOPED_TRACE(strsignal(fault));
        ChildResult own = runInChild([&] {
            sys().installHandlers(interruptEnds, divisionEnds);
            raise(fault);
            _exit(1);
        });
        EXPECT_EQ(own.exitCode, 128 + fault);
        EXPECT_EQ(own.output, "");
    }
    ChildResult aborted = runInChild([] {
        sys().installHandlers(interruptEnds, divisionEnds);
        std::abort();
    });
    EXPECT_EQ(aborted.exitCode, 128 + SIGABRT);
    EXPECT_EQ(aborted.output, "");

    ChildResult division = runInChild([] {
        sys().installHandlers(interruptEnds, divisionEnds);
        raise(SIGFPE);
        _exit(1);
    });
    EXPECT_EQ(division.exitCode, 43);

    ChildResult restored = runInChild([] {
        sys().installHandlers(interruptEnds, divisionEnds);
        sys().restoreHandlers();
        raise(SIGINT);
        _exit(1);
    });
    EXPECT_EQ(restored.exitCode, 128 + SIGINT);
}

}  // namespace
