// The simulation in the tests: the model itself on a few cases with a known
// answer, every scenario explored exhaustively within its bounds, and the
// schedules the exploration has found kept as cases of their own.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "explore.h"
#include "services.h"

namespace sim {
namespace {

// --- the model --------------------------------------------------------------------

struct Kernel : ::testing::Test {
    Machine m;
    int root = 0;
    void SetUp() override {
        m.makeDirectory("/d", hostUser, 0755);
        m.makeFile("/d/log", "abc\r\n", hostUser, 0644);
        root = m.startProcess(rootUser, "/d");
    }
    int openFor(int pid, bool writing, int* d) {
        Machine::OpenFlags flags;
        flags.write = writing;
        flags.append = writing;
        bool wait = false;
        int error = m.open(pid, "log", flags, d, &wait);
        return wait ? -1 : error;
    }
};

TEST_F(Kernel, AReadLeaseWaitsForWritersToCloseAndHoldsTheirOpensOffUntilReleasedOrBroken) {
    int host = m.startProcess(hostUser, "/d");
    int writer = -1, reader = -1, late = -1;
    ASSERT_EQ(openFor(host, true, &writer), 0);
    ASSERT_EQ(openFor(root, false, &reader), 0);
    EXPECT_EQ(m.setLease(reader, leaseRead), eAgain);  // a writer has it open
    m.close(writer);
    ASSERT_EQ(m.setLease(reader, leaseRead), 0);
    EXPECT_EQ(openFor(host, true, &late), -1);  // held off
    // The waiting open found the file before a rename: it opens that file.
    ASSERT_EQ(m.rename(root, "/d/log", "/d/old", false), 0);
    m.makeFile("/d/log", "", hostUser, 0644);
    int held = m.heldInode;
    m.advance(m.options.leaseBreakMs - 1);
    bool wait = false;
    Machine::OpenFlags flags;
    flags.write = true;
    EXPECT_EQ(m.openInode(host, held, flags, &late, &wait), eAgain);
    m.advance(1);  // the break time is up: the kernel lets it through
    EXPECT_EQ(m.openInode(host, held, flags, &late, &wait), 0);
    EXPECT_EQ(m.description(late).inode, m.find("/d/old"));
}

TEST_F(Kernel, AWriteLeaseIsHadOnlyWithoutAnyOtherOpen) {
    int other = -1, self = -1;
    ASSERT_EQ(openFor(root, false, &other), 0);
    Machine::OpenFlags both;
    both.write = true;
    bool wait = false;
    ASSERT_EQ(m.open(root, "log", both, &self, &wait), 0);
    EXPECT_EQ(m.setLease(self, leaseWrite), eAgain);
    m.close(other);
    EXPECT_EQ(m.setLease(self, leaseWrite), 0);
    int reader = -1;
    EXPECT_EQ(openFor(root, false, &reader), -1);  // its own process's open is held off too
}

TEST_F(Kernel, APowerCutKeepsWhatWasSyncedAndDecidesTheRest) {
    struct Case {
        DataLoss loss;
        bool keepRename;
        const char* log;  // what /d/log holds afterwards; nullptr: no such name
        const char* moved;
    };
    const Case cases[] = {
        {DataLoss::lost, false, "abc\r\n", nullptr},
        {DataLoss::kept, false, "abc\r\n0123456789ABCDEFGHIJ\r\n", nullptr},
        {DataLoss::torn, false, "abc\r\n0123456789A", nullptr},  // cut at the 16-byte sector
        {DataLoss::zeroed, false, "abc\r\n\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", nullptr},
        {DataLoss::lost, true, nullptr, "abc\r\n"},
    };
    for (const Case& c : cases) {
        Machine machine;
        machine.makeDirectory("/d", hostUser, 0755);
        machine.makeFile("/d/log", "abc\r\n", hostUser, 0644);
        int pid = machine.startProcess(hostUser, "/d");
        Machine::OpenFlags flags;
        flags.write = flags.append = true;
        int d = -1;
        bool wait = false;
        ASSERT_EQ(machine.open(pid, "log", flags, &d, &wait), 0);
        std::size_t written = 0;
        machine.write(d, "0123456789ABCDEFGHIJ\r\n", &written);
        machine.rename(pid, "/d/log", "/d/moved", false);
        machine.powerCut(c.loss, {c.keepRename});
        std::size_t zeros = c.loss == DataLoss::zeroed ? 22 : 0;
        if (c.log) {
            EXPECT_EQ(machine.contents("/d/log"), std::string(c.log, std::strlen(c.log) + zeros));
        } else {
            EXPECT_FALSE(machine.exists("/d/log"));
        }
        if (c.moved) EXPECT_EQ(machine.contents("/d/moved"), c.moved);
        else EXPECT_FALSE(machine.exists("/d/moved"));
    }
}

TEST_F(Kernel, ASyncedDirectoryKeepsItsChangesAndAnUnsyncedOneMayLoseAny) {
    m.unlink(root, "/d/log");
    Machine copy = m;
    copy.fsyncPath(root, "/d");
    copy.powerCut(DataLoss::lost, {});
    EXPECT_FALSE(copy.exists("/d/log"));
    m.powerCut(DataLoss::lost, {false});
    EXPECT_EQ(m.contents("/d/log"), "abc\r\n");  // the erasure undone, the file back whole
}

TEST(WindowsKernel, ShareModesRefuseWhatAnOpenDoesNotShare) {
    Machine m;
    m.options.windows = true;
    m.makeDirectory("/d", hostUser, 0755);
    m.makeFile("/d/log", "abc\r\n", hostUser, 0644);
    int pid = m.startProcess(hostUser, "/d");
    auto open = [&](bool write, int share, int* d) {
        Machine::OpenFlags flags;
        flags.write = write;
        flags.share = share;
        bool wait = false;
        return m.open(pid, "log", flags, d, &wait);
    };
    int host = -1, reader = -1, writer = -1;
    // A DOS host in compatibility sharing: others may read and write, not delete.
    ASSERT_EQ(open(true, shareRead | shareWrite, &host), 0);
    EXPECT_EQ(open(false, shareAll, &reader), 0);
    EXPECT_EQ(m.rename(pid, "/d/log", "/d/old", false), eShare);  // it does not share deleting
    EXPECT_EQ(m.unlink(pid, "/d/log"), eShare);
    // A hold of writers: an open that denies writing is refused while one writes.
    EXPECT_EQ(open(false, shareRead | shareDelete, &writer), eShare);
    m.close(host);
    int hold = -1;
    ASSERT_EQ(open(false, shareRead | shareDelete, &hold), 0);
    EXPECT_EQ(open(true, shareAll, &writer), eShare);  // now writers are refused
    EXPECT_EQ(m.rename(pid, "/d/log", "/d/old", false), 0);  // and the file may be renamed: all share deleting
    m.makeFile("/d/log", "", hostUser, 0644);
    EXPECT_EQ(open(true, shareRead | shareWrite, &writer), 0);  // a retried open finds the name as it is now
    EXPECT_EQ(m.setLease(reader, leaseRead), eInval);  // no leases on Windows
}

// The service table follows the Linux table's name rules.
struct Names : ::testing::Test, PointHost {
    Machine m;
    void atPoint(const char*) override {}
    void waitTick(int64_t ms, bool) override { m.advance(ms); }
    void SetUp() override {
        m.makeDirectory("/bbs", rootUser, 0755);
        m.makeDirectory("/bbs/LOGS", hostUser, 0755);
        m.makeFile("/bbs/LOGS/DOWNLOAD.TXT", "log", hostUser, 0644);
        m.makeFile("/bbs/LOGS/READ.ME", "r", hostUser, 0444);
        m.makeDirectory("/bbs/TWINS", hostUser, 0755);
        m.makeFile("/bbs/TWINS/LOG", "one", hostUser, 0644);
        m.makeFile("/bbs/TWINS/log", "two", hostUser, 0644);
        int pid = m.startProcess(rootUser, "/bbs/LOGS");
        ProgramEnvironment env;
        env.drives = {{'C', "/bbs"}};
        installServices(m, *this, pid, env);
    }
    void TearDown() override { dos = &linuxServices(); }
    std::string read(const char* name, DosError* error) {
        DosHandle h = noHandle;
        *error = dos->openFile(name, 0, &h);
        if (*error) return "";
        char buffer[16];
        uint16_t got = 0;
        dos->readFile(h, buffer, sizeof buffer, &got);
        dos->closeFile(h);
        return std::string(buffer, got);
    }
};

TEST_F(Names, AreFoundInAnyCaseThroughDriveVariablesAndNeverBetweenTwins) {
    struct Case {
        const char* name;
        DosError error;
        const char* bytes;
    };
    const Case cases[] = {
        {"DOWNLOAD.TXT", 0, "log"},            // exact
        {"download.txt", 0, "log"},            // in another case
        {"C:\\TWINS\\LOG", errAccessDenied, ""},  // two entries answer to it: neither is taken
        {"C:\\twins\\Log", errAccessDenied, ""},
        {"C:\\LOGS\\download.TXT", 0, "log"},  // a drive and backslashes
        {"c:/logs/READ.ME", 0, "r"},           // a small letter, slashes, any case of the directories
        {"D:\\LOGS\\READ.ME", errPathNotFound, ""},  // no variable for D:
        {"C:\\NONE\\READ.ME", errPathNotFound, ""},
        {"C:\\LOGS\\NONE", errFileNotFound, ""},
        {"C:\\LOGS\\READ.ME\\", errPathNotFound, ""},
        {"C:\\LOGS", errAccessDenied, ""},  // a directory
    };
    for (const Case& c : cases) {
        DosError error = 0;
        EXPECT_EQ(read(c.name, &error), c.bytes) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
    DosHandle h = noHandle;
    EXPECT_EQ(dos->openFile("READ.ME", 2, &h), errAccessDenied);  // read-only, also for root
    EXPECT_EQ(dos->deleteFile("read.me"), errAccessDenied);
}

// --- the exploration ----------------------------------------------------------------

std::string testName(const std::string& name) {
    std::string s;
    for (char c : name) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
}

// A failure passes only while it is the scenario's known fault, told in its words.
void expectPassesOrKnown(const Scenario& scenario, bool failed, const std::string& failure, const std::string& report) {
    if (!failed) return;
    if (const Scenario::KnownFault* known = scenario.knownAs(failure)) {
        std::printf("known fault still present: %s\n  %s\n", known->fault.c_str(),
                    report.substr(0, report.find('\n')).c_str());
        return;
    }
    ADD_FAILURE() << report;
}

// Under the sanitizers a run is some twenty times slower: there the schedules
// place one host action at most, which the release build's full bounds contain.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif
#else
constexpr bool sanitized = false;
#endif

class Exhaustive : public ::testing::TestWithParam<std::string> {};

TEST_P(Exhaustive, EveryScheduleWithinTheBoundsKeepsTheInvariants) {
    const ScenarioEntry* listed = findScenario(GetParam());
    ASSERT_NE(listed, nullptr);
    ScenarioEntry bounded = *listed;
    if (sanitized && bounded.bounds.actions > 1) bounded.bounds.actions = 1;
    const ScenarioEntry* entry = &bounded;
    Found found = exploreExhaustively(*entry);
    RecordProperty("schedules", std::to_string(found.schedules));
    expectPassesOrKnown(entry->scenario, found.failed, found.failure, describeFailure(entry->scenario, found, 0));
}

std::vector<std::string> scenarioNames() {
    std::vector<std::string> names;
    for (const ScenarioEntry& e : allScenarios()) names.push_back(e.scenario.name);
    return names;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, Exhaustive, ::testing::ValuesIn(scenarioNames()),
                         [](const auto& param) { return testName(param.param); });

// The schedules the exploration found, each the shortest for its fault, kept so
// that a mend stays mended and a fault, while present, stays the one known. Found
// on b660c62 (release 1.1.0) unless said otherwise; where mended, by what.
struct Kept {
    const char* scenario;
    const char* schedule;
};
const Kept kept[] = {
    // The purge's faults that this exploration was to find (mended by 8b1db58, the
    // one writer into the live log and the power-loss mends, and d0746a6):
    {"logpurge/late-record-pending/record-in-two-writes", "A1@0"},  // a take-in into a half-written record
    {"logpurge/late-record-pending/dos-host", "A1@0"},              // a take-in a DOS host then writes over
    {"logpurge/late-record-pending/unsynced-record", "A1@0 CTn@0"},  // a torn line glued to the next record
    {"logpurge/unsynced-record", "A0@0 CLa@20"},                    // a work file holding a record the log lost
    {"dlcredit/fresh", "CLn@18"},                                   // the list's erasure not durable: credited twice
    // The purge's other faults found (mended by 8b1db58 unless said otherwise):
    {"logpurge/work-file-alone", "CLo2@14"},        // the lone work file's restore not durable: every record gone
    {"logpurge/fresh", "S3@19 CZo0@21"},            // a work file of NUL bytes stops every purge (random, seed 3)
    {"logpurge/two-hosts", "A0@23 S1@43 CZo2@43"},  // a take-in behind a zero-filled line (random, seed 3)
    {"logpurge/shared/planted-old-log", "-"},
    {"logpurge/shared/old-log-linked-to-secret", "-"},
    {"logpurge/shared/planted-work-file", "-"},
    {"logpurge/shared/directory-lock-held", "-"},       // mended by 3a5ab50: the wait has its bound
    {"logpurge/lease-renewed", "-"},                    // mended by 3a5ab50
    {"dlcredit/shared/log-name-in-lower-case", "A0@0"},  // mended by 7d7edd6: twins are refused
    {"ulcheck/older-answer-linked-to-secret", "-"},      // mended by 35ab925: a file of two names lends nothing
    // A second signal during the first one's stop parted the removal of the run's
    // unfinished outputs (random, seed 3; mended here, in the runtime).
    {"ulcheck/fresh", "S15@5 S15@6"},
    // Still present on main (found on b660c62, and again after 8b1db58 where said):
    {"logpurge/record-in-two-writes", "A0@0 A0@221"},          // split after a stall (after 8b1db58)
    {"logpurge/whole-records", "A0@20 A0@20 S3@35"},           // order after a signal (mended below)
    {"logpurge/log-truncated", "A0@20"},                       // after 8b1db58
    {"logpurge/log-replaced", "A0@34"},                        // after 8b1db58
    {"logpurge/no-leases", "A0@19 A0@24"},                     // order without a hold
    {"logpurge/no-leases", "A0@20 A0@32"},                     // overwritten without a hold (after 8b1db58)
    {"logpurge/no-second-names", "A0@20 S3@35"},
    {"logpurge/late-record-pending", "S2@25 CLn@52"},          // after 8b1db58 (random, seed 11)
    {"logpurge/work-file-alone", "S2@14 CP96c6.o2@30"},        // after 8b1db58 (random, seed 12)
    {"logpurge/work-file-alone", "S3@14 CTm4972@28"},          // after 8b1db58 (random, seed 11)
    // Each host's order through a purge (found on 225e24e, mended here): a signal
    // just after the replacement left the old log's late records to the next run,
    // which added them after the host's newer ones (the stop now waits until they
    // are in); the new log let go a second after the replacement while the host
    // still had the old log open, so that its next record, written once it had
    // closed that, came before its late one (the new log is now held while the old
    // log has a writer); and so too when another host's open waited on the new
    // log meanwhile (it is let through once the old log's records so far are in,
    // and the new log is held again).
    {"logpurge/whole-records", "A0@21 A0@21 S15@36"},
    {"logpurge/host-reopens-log", "A0@21 A0@260"},
    {"logpurge/host-reopens-log/another-host", "A0@21 A1@40 A0@500"},
    // A host that appends after each of the copy's three rounds: the third record
    // comes after the last round and is copied with the writers held off.
    {"logpurge/host-never-quiet", "A0@20 A0@31 A0@41"},
    // No fault (found by the sim_purge fuzz target on 7bb8fd8): a run killed at the
    // take-in's commit, a power cut that tears the late record it had written, a host
    // that begins its record behind the torn bytes and is ended by a second cut; the
    // line of both is the host's own loss, and the late record is taken in again.
    {"logpurge/late-record-pending/record-in-two-writes", "A0@17 S2@26 CTn@49 A1@72 S1@91 CKn@112"},
};

class KeptSchedule : public ::testing::TestWithParam<Kept> {};

TEST_P(KeptSchedule, PassesOrMeetsOnlyItsKnownFault) {
    const ScenarioEntry* entry = findScenario(GetParam().scenario);
    ASSERT_NE(entry, nullptr);
    Schedule schedule;
    ASSERT_TRUE(parseSchedule(GetParam().schedule, schedule));
    Outcome outcome = runSchedule(entry->scenario, schedule);
    Found found;
    found.failed = outcome.failed;
    found.schedule = schedule;
    found.failure = outcome.failure;
    found.files = outcome.summary;
    expectPassesOrKnown(entry->scenario, outcome.failed, outcome.failure, describeFailure(entry->scenario, found, 0));
}

INSTANTIATE_TEST_SUITE_P(Found, KeptSchedule, ::testing::ValuesIn(kept), [](const auto& param) {
    return testName(std::string(param.param.scenario) + "_" + param.param.schedule);
});

TEST(Schedules, ReadBackAsWritten) {
    for (const char* text : {"A0@0 A1@3 S15@7", "CLn@4", "CTa@0 CZo2@9 CKx1@10", "CP1f.m5@3"}) {
        Schedule schedule;
        ASSERT_TRUE(parseSchedule(text, schedule)) << text;
        EXPECT_EQ(formatSchedule(schedule), text);
    }
    Schedule none;
    EXPECT_FALSE(parseSchedule("Q1@2", none));
}

TEST(Random, TheSameSeedGivesTheSameSchedulesAndResults) {
    const ScenarioEntry* entry = findScenario("logpurge/two-hosts");
    ASSERT_NE(entry, nullptr);
    Found first = exploreRandomly(*entry, 7, 0, 300);
    Found again = exploreRandomly(*entry, 7, 0, 300);
    EXPECT_EQ(first.failed, again.failed);
    EXPECT_EQ(first.schedules, again.schedules);
    EXPECT_EQ(formatSchedule(first.schedule), formatSchedule(again.schedule));
}

}  // namespace
}  // namespace sim
