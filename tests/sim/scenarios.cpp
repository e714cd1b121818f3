// The scenario catalogue.
#include "scenarios.h"

namespace sim {
namespace {

constexpr const char* logDir = "/bbs/LOGS";
constexpr const char* logPath = "/bbs/LOGS/DOWNLOAD.TXT";
constexpr const char* workPath = "/bbs/LOGS/DOWNLOAD.TVK";
constexpr const char* oldPath = "/bbs/LOGS/DOWNLOAD.TVO";

const std::string lineA = "-U-,ALICE SMITH,11-02-2025,20:14,ANSIDRAW.ZIP,N01,48213";
const std::string lineB = "-D-,BOB JONES,11-10-2025,21:05,ANSIDRAW.ZIP,N01,OK";
const std::string lineC = "-U-,DAVE BROWN,11-09-2025,18:40,CHESS.ZIP,N02,20377";
const std::string shortLog = lineA + "\r\n" + lineB + "\r\n" + lineC + "\r\n";
const std::string keptLog = lineA + "\r\n" + lineC + "\r\n";

// The host's installation: drive C: is /bbs.
void installation(World& w, int logDirectoryMode = 0755) {
    Machine& m = w.machine;
    m.makeDirectory("/bbs", rootUser, 0755);
    m.makeDirectory(logDir, hostUser, logDirectoryMode);
    m.makeDirectory("/bbs/NODE2", hostUser, 0755);
    m.makeDirectory("/bbs/CREDIT", hostUser, 0755);
    m.makeDirectory("/bbs/INCOMING", hostUser, 0755);
    m.makeDirectory("/home", rootUser, 0755);
    m.makeDirectory("/home/other", otherUser, 0700);
    m.makeFile("/home/other/secret", "-U-,OTHER,12-22-2026,09:00,SECRET.ZIP,N09,1\r\n", otherUser, 0600);
    w.environment.drives = {{'C', "/bbs"}};
}

// A second name made before the run, already on the disk.
void secondName(World& w, const std::string& path, const std::string& existing) {
    int pid = w.machine.startProcess(rootUser, "/");
    w.machine.link(pid, existing, path);
    w.machine.fsyncPath(pid, std::string(directoryPart(path)));
    w.machine.endProcess(pid);
}

std::string recordText(const std::string& host, int i) {
    return "-U-," + host + ",12-22-2026,10:1" + std::to_string(i % 10) + "," + host.substr(0, 1) + std::to_string(i) +
           ".ZIP,N03," + std::to_string(100 + i);
}

// The hosts. Each record is one action unless said otherwise.
int wholeHost(World& w, const std::string& name, int count, bool sync) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int id = static_cast<int>(w.actors.size());
    for (int i = 0; i < count; ++i) {
        int r = w.addRecord(id, recordText(name, i));
        std::vector<ActorOp> action = {{Op::openAppend, logPath}, {Op::write, "", "", r}};
        if (sync) action.push_back({Op::sync});
        action.push_back({Op::close});
        a.actions.push_back(action);
    }
    return w.addActor(a);
}

// A record in two write calls: two actions.
int splitHost(World& w, const std::string& name, bool sync) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int r = w.addRecord(static_cast<int>(w.actors.size()), recordText(name, 0));
    a.actions.push_back({{Op::openAppend, logPath}, {Op::write, "", "", r, 0}});
    std::vector<ActorOp> second = {{Op::write, "", "", r, 1}};
    if (sync) second.push_back({Op::sync});
    second.push_back({Op::close});
    a.actions.push_back(second);
    return w.addActor(a);
}

// A DOS program's append: open without append mode, seek to the end, then write.
int dosHost(World& w, const std::string& name) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int r = w.addRecord(static_cast<int>(w.actors.size()), recordText(name, 0));
    a.actions.push_back({{Op::openWrite, logPath}, {Op::seekEnd}});
    a.actions.push_back({{Op::write, "", "", r}, {Op::sync}, {Op::close}});
    return w.addActor(a);
}

// A host that keeps the log open and writes a record now and then.
int keepOpenHost(World& w, const std::string& name, int count) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int id = static_cast<int>(w.actors.size());
    a.actions.push_back({{Op::openAppend, logPath}});
    for (int i = 0; i < count; ++i) a.actions.push_back({{Op::write, "", "", w.addRecord(id, recordText(name, i))}, {Op::sync}});
    a.actions.push_back({{Op::close}});
    return w.addActor(a);
}

// A host that writes a record with the log open and keeps it open a while, then
// closes it and writes its next record with an open of its own.
int reopeningHost(World& w, const std::string& name) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int id = static_cast<int>(w.actors.size());
    int first = w.addRecord(id, recordText(name, 0));
    int next = w.addRecord(id, recordText(name, 1));
    a.actions.push_back({{Op::openAppend, logPath}, {Op::write, "", "", first}, {Op::sync}});
    a.actions.push_back({{Op::close}, {Op::openAppend, logPath}, {Op::write, "", "", next}, {Op::sync}, {Op::close}});
    return w.addActor(a);
}

// A rotation: the host truncates the log and goes on in the empty one, or begins
// a fresh log and renames it over the old.
int truncatingHost(World& w, const std::string& name) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int r = w.addRecord(static_cast<int>(w.actors.size()), recordText(name, 0));
    a.actions.push_back({{Op::rotate}, {Op::openTrunc, logPath}, {Op::write, "", "", r}, {Op::sync}, {Op::close}});
    return w.addActor(a);
}

int replacingHost(World& w, const std::string& name) {
    Actor a;
    a.name = name;
    a.cwd = logDir;
    int r = w.addRecord(static_cast<int>(w.actors.size()), recordText(name, 0));
    a.actions.push_back({{Op::rotate},
                         {Op::createAs, "/bbs/LOGS/NEWLOG.TMP", w.records[r].text + "\r\n", -1, -1, hostUser, 0644},
                         {Op::renameOver, logPath, "/bbs/LOGS/NEWLOG.TMP"},
                         {Op::markWritten, "", "", r}});
    return w.addActor(a);
}

// Another user, who may write the shared log directory.
int otherUserDoing(World& w, std::vector<ActorOp> action) {
    Actor a;
    a.name = "other";
    a.uid = otherUser;
    a.cwd = logDir;
    a.actions.push_back(std::move(action));
    return w.addActor(a);
}

// --- the worlds ---

void purgeWorld(World& w, int logDirectoryMode = 0755) {
    installation(w, logDirectoryMode);
    w.cwd = logDir;
    w.arguments = {"logpurge"};
}

void freshLog(World& w, int mode = 0755) {
    purgeWorld(w, mode);
    w.machine.makeFile(logPath, shortLog, hostUser, 0644);
    w.originalLog = shortLog;
}

// The old log's second name left by a purge that ended after its replacement,
// with a record that a host wrote into the old log late and that the log lacks.
void lateRecordPending(World& w) {
    purgeWorld(w);
    w.machine.makeFile(logPath, keptLog, hostUser, 0644);
    Actor earlier;
    earlier.name = "earlier";
    int id = w.addActor(earlier);
    int r = w.addRecord(id, recordText("LATE", 0));
    w.records[r].started = w.records[r].finished = w.records[r].synced = true;
    w.records[r].finishedAt = w.records[r].syncedAt = 0;
    w.machine.makeFile(oldPath, shortLog + w.records[r].text + "\r\n", hostUser, 0644);
    w.originalLog = shortLog;
}

using Known = Scenario::KnownFault;

// The faults of the purge after a power cut can show in any world; a scenario
// names those it is made for, and meets these besides.
std::vector<Known> powerLossFaults();

Scenario purge(std::string name, std::function<void(World&)> setUp, std::vector<Known> known = {}) {
    Scenario s;
    s.name = "logpurge/" + std::move(name);
    s.program = Program::logpurge;
    s.setUp = std::move(setUp);
    s.known = std::move(known);
    for (Known& k : powerLossFaults()) s.known.push_back(std::move(k));
    return s;
}

// dlcredit: BOB JONES has downloaded two files today.
const std::string creditLog =
    "-U-,ALICE SMITH,11-02-2025,20:14,ANSIDRAW.ZIP,N01,48213\r\n"
    "-U-,CAROL WHITE,12-21-2026,20:14,SPACEWAR.ZIP,N01,1234\r\n"
    "-D-,BOB JONES,12-22-2026,21:05,ANSIDRAW.ZIP,N02,OK\r\n"
    "-D-,BOB JONES,12-22-2026,21:05,SPACEWAR.ZIP,N02,OK\r\n";
const std::string creditResult =
    "ANSIDRAW.ZIP\r\n20\r\nOK\r\nALICE SMITH\r\n10\r\nSPACEWAR.ZIP\r\n30\r\nOK\r\nCAROL WHITE\r\n15\r\n";

void creditWorld(World& w, int logDirectoryMode = 0755) {
    installation(w, logDirectoryMode);
    w.cwd = "/bbs/NODE2";
    w.arguments = {"dlcredit", "C:\\CREDIT"};
    w.environment.commandTail = "C:\\CREDIT";
    w.machine.makeFile("/bbs/NODE2/dlinfo.tvk", "BOB JONES\r\n2\r\nANSIDRAW.ZIP\r\n20\r\nSPACEWAR.ZIP\r\n30\r\n", hostUser,
                       0644);
    w.machine.makeFile("/bbs/CREDIT/tarvek.cfg", "C:\\LOGS\r\nline 2\r\nline 3\r\nline 4\r\n50\r\n", hostUser, 0644);
    w.machine.makeFile(logPath, creditLog, hostUser, 0644);
    w.logDirectory = logDir;
    w.originalLog = creditLog;
    w.expectedResult = creditResult;
}

Scenario credit(std::string name, std::function<void(World&)> setUp, std::vector<Known> known = {}) {
    Scenario s;
    s.name = "dlcredit/" + std::move(name);
    s.program = Program::dlcredit;
    s.setUp = std::move(setUp);
    s.known = std::move(known);
    return s;
}

const std::string upload(300, 'Z');
const std::string answer = "!C:\\CREDIT\\uploads.ppe 300\r\n";

void answerWorld(World& w) {
    installation(w);
    w.cwd = "/bbs/NODE2";
    w.arguments = {"ulcheck", "C:\\CREDIT", "C:\\INCOMING\\SPACEWAR.ZIP"};
    w.environment.commandTail = "C:\\CREDIT C:\\INCOMING\\SPACEWAR.ZIP";
    w.machine.makeFile("/bbs/INCOMING/SPACEWAR.ZIP", upload, hostUser, 0644);
    w.expectedAnswer = answer;
}

Scenario check(std::string name, std::function<void(World&)> setUp, std::vector<Known> known = {}) {
    Scenario s;
    s.name = "ulcheck/" + std::move(name);
    s.program = Program::ulcheck;
    s.setUp = std::move(setUp);
    s.known = std::move(known);
    return s;
}

// The faults the exploration still finds on main, each in the words its
// failure is told in: a scenario that meets one passes while it is present, and
// must pass outright once the mark is taken away with its mend. (The faults of
// the purge that are mended, found here on the commits before, are kept
// as schedules that must pass: sim_test.cpp.)
const Known unheldOrder{"without a hold of the writers, the late records follow those the host wrote into the new "
                        "log meanwhile",
                        "out of its order"};
const Known unheldSplit{"without a hold of the writers, a record whose second write comes more than a second after its "
                        "first is split into two lines",
                        "cut short"};
const Known unheldSplitLost{"without a hold of the writers, a record whose second write comes more than a second after "
                            "its first is split into two lines",
                            "finished writing is lost"};
const Known rotation{"a rename over the log falls between the purge's last look and its replacement",
                     "finished writing is lost"};

// Documented in logpurge(1): without second names nothing keeps the old log
// reachable, so a power cut (as a kill) between the replacement and the take-in
// loses what the old log got meanwhile.
const Known withoutNamesPowerCut{"without second names, a power cut between the replacement and the take-in loses "
                                 "what the old log got meanwhile (documented)",
                                 "lost after a power cut"};

std::vector<Known> powerLossFaults() { return {}; }

std::vector<ScenarioEntry> makeScenarios() {
    std::vector<ScenarioEntry> all;
    auto add = [&](Scenario s, Bounds b) { all.push_back(ScenarioEntry{std::move(s), b}); };
    const Bounds alone{0, true, true, true};
    const Bounds one{1, true, true, true};
    const Bounds two{2, true, true, false};
    const Bounds three{3, false, false, false};
    const Bounds placedOnly{1, false, false, false};

    // The purge, with hosts of each kind.
    add(purge("fresh", [](World& w) { freshLog(w); }), alone);
    add(purge("whole-records", [](World& w) {
            freshLog(w);
            wholeHost(w, "HOSTA", 2, true);
        }), two);
    // A host that appends after every look of the copy: the copy rounds end by their
    // bound, and the rest is copied with the writers held off.
    add(purge("host-never-quiet", [](World& w) {
            freshLog(w);
            wholeHost(w, "HOSTA", 3, true);
        }), three);
    add(purge("unsynced-record", [](World& w) {
            freshLog(w);
            wholeHost(w, "HOSTA", 1, false);
        }), one);
    add(purge("two-hosts", [](World& w) {
            freshLog(w);
            wholeHost(w, "HOSTA", 1, true);
            wholeHost(w, "HOSTB", 1, true);
        }), two);
    // A host that keeps the log open past the 30 s bound rightly stops the purge with 5.
    add(purge("record-in-two-writes", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            splitHost(w, "HOSTA", true);
        }), two);
    add(purge("dos-host", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            dosHost(w, "HOSTA");
        }), two);
    add(purge("host-keeps-log-open", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            keepOpenHost(w, "HOSTA", 1);
        }), three);
    add(purge("host-reopens-log", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            reopeningHost(w, "HOSTA");
        }), two);
    add(purge("host-reopens-log/another-host", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            reopeningHost(w, "HOSTA");
            wholeHost(w, "HOSTB", 1, true);
        }), three);
    // A log cut short or replaced during the copy is rightly left as it is, with a stop.
    add(purge("log-truncated", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            truncatingHost(w, "HOSTA");
        }), one);
    add(purge("log-replaced", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            replacingHost(w, "HOSTA");
        }, {rotation}), one);

    // A host that ends its last record without a line end: the purge takes the
    // open line as the log's last line, under the hold and after it.
    add(purge("record-without-line-end", [](World& w) {
            freshLog(w);
            int host = wholeHost(w, "HOSTA", 1, true);
            w.records.back().noLineEnd = true;
            (void)host;
        }), one);
    add(purge("no-leases/log-truncated", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            w.machine.options.leases = false;
            truncatingHost(w, "HOSTA");
        }), one);

    // What an earlier run left.
    add(purge("partial-work-file", [](World& w) {
            freshLog(w);
            w.machine.makeFile(workPath, lineA + "\r\n", hostUser, 0644);
        }), one);
    add(purge("work-file-alone", [](World& w) {
            purgeWorld(w);
            w.machine.makeFile(workPath, keptLog, hostUser, 0644);
            w.originalLog = keptLog;
        }), alone);
    add(purge("second-name-of-log", [](World& w) {
            freshLog(w);
            secondName(w, oldPath, logPath);
        }), one);
    add(purge("late-record-pending", [](World& w) { lateRecordPending(w); }), one);
    add(purge("late-record-pending/record-in-two-writes", [](World& w) {
            w.allowStops = true;
            lateRecordPending(w);
            splitHost(w, "HOSTA", true);
        }), two);
    add(purge("late-record-pending/dos-host", [](World& w) {
            w.allowStops = true;
            lateRecordPending(w);
            dosHost(w, "HOSTA");
        }), two);
    add(purge("late-record-pending/unsynced-record", [](World& w) {
            lateRecordPending(w);
            wholeHost(w, "HOSTA", 1, false);
        }), one);

    // Where no hold of the writers or no second name can be had.
    add(purge("no-leases", [](World& w) {
            freshLog(w);
            w.machine.options.leases = false;
            wholeHost(w, "HOSTA", 2, true);
        }, {unheldOrder}), two);
    add(purge("no-leases/record-in-two-writes", [](World& w) {
            w.allowStops = true;
            freshLog(w);
            w.machine.options.leases = false;
            splitHost(w, "HOSTA", true);
        }, {unheldSplit, unheldSplitLost}), two);
    add(purge("no-second-names", [](World& w) {
            freshLog(w);
            w.machine.options.hardLinks = false;
            wholeHost(w, "HOSTA", 2, true);
        }, {withoutNamesPowerCut}), two);
    add(purge("run-by-the-host-user", [](World& w) {
            freshLog(w);
            w.runner = hostUser;
            wholeHost(w, "HOSTA", 1, true);
        }), one);

    // Another user beside the host in a shared log directory (mode 1777): a
    // refusal to purge is right, the log left as it is.
    add(purge("shared/planted-old-log", [](World& w) {
            freshLog(w, 01777);
            w.allowStops = true;
            otherUserDoing(w, {{Op::createAs, oldPath, recordText("FORGER", 0) + "\r\n", -1, -1, otherUser, 0644}});
        }), one);
    add(purge("shared/old-log-linked-to-secret", [](World& w) {
            freshLog(w, 01777);
            w.allowStops = true;
            otherUserDoing(w, {{Op::hardLink, oldPath, "/home/other/secret"}});
        }), one);
    add(purge("shared/planted-work-file", [](World& w) {
            freshLog(w, 01777);
            w.allowStops = true;
            otherUserDoing(w, {{Op::createAs, workPath, recordText("FORGER", 0) + "\r\n", -1, -1, otherUser, 0644}});
        }), one);
    add(purge("shared/directory-lock-held", [](World& w) {
            freshLog(w, 01777);
            w.allowStops = true;
            otherUserDoing(w, {{Op::lockDirectory, logDir}});
        }), placedOnly);
    add(purge("lease-renewed", [](World& w) {
            freshLog(w);
            w.allowStops = true;
            Actor a;
            a.name = "renewer";
            a.cwd = logDir;
            a.actions.push_back({{Op::writeLease, logPath}});
            a.timerPeriod = 30000;
            a.nextTimer = 30000;
            a.timerAction = {{Op::renewLease}};
            w.addActor(a);
        }), placedOnly);

 // On Windows (the model of its share modes, see Options::windows).
    auto onWindows = [](World& w) { w.machine.options.windows = true; };
    add(purge("windows/fresh", [=](World& w) {
            freshLog(w);
            onWindows(w);
        }), alone);
    add(purge("windows/whole-records", [=](World& w) {
            freshLog(w);
            onWindows(w);
            wholeHost(w, "HOSTA", 2, true);
        }), two);
    add(purge("windows/two-hosts", [=](World& w) {
            freshLog(w);
            onWindows(w);
            wholeHost(w, "HOSTA", 1, true);
            wholeHost(w, "HOSTB", 1, true);
        }), two);
    add(purge("windows/record-in-two-writes", [=](World& w) {
            w.allowStops = true;
            freshLog(w);
            onWindows(w);
            splitHost(w, "HOSTA", true);
        }), two);
    add(purge("windows/dos-host", [=](World& w) {
            w.allowStops = true;
            freshLog(w);
            onWindows(w);
            dosHost(w, "HOSTA");
        }), two);
    add(purge("windows/host-keeps-log-open", [=](World& w) {
            w.allowStops = true;
            freshLog(w);
            onWindows(w);
            keepOpenHost(w, "HOSTA", 1);
        }), three);
    // The Windows table before it held writers off (b660c62 to 73d50dd): no hold.
    add(purge("windows/no-hold/whole-records", [=](World& w) {
            freshLog(w);
            onWindows(w);
            w.machine.options.windowsHold = false;
            wholeHost(w, "HOSTA", 2, true);
        }, {unheldOrder}), two);
    add(purge("windows/no-hold/record-in-two-writes", [=](World& w) {
            w.allowStops = true;
            freshLog(w);
            onWindows(w);
            w.machine.options.windowsHold = false;
            splitHost(w, "HOSTA", true);
        }, {unheldSplit, unheldSplitLost}), two);
    add(purge("windows/late-record-pending", [=](World& w) {
            lateRecordPending(w);
            onWindows(w);
            wholeHost(w, "HOSTA", 1, true);
        }), one);
    add(purge("windows/work-file-alone", [=](World& w) {
            purgeWorld(w);
            onWindows(w);
            w.machine.makeFile(workPath, keptLog, hostUser, 0644);
            w.originalLog = keptLog;
        }), alone);

    // The download credit.
    add(credit("fresh", [](World& w) { creditWorld(w); }), alone);
    add(credit("older-result", [](World& w) {
            creditWorld(w);
            w.olderResult = "OLD.ZIP\r\n5\r\nOK\r\nX\r\n2\r\n";
            w.machine.makeFile("/bbs/NODE2/tarvek.$$$", w.olderResult, hostUser, 0644);
        }), alone);
    add(credit("host-appending", [](World& w) {
            creditWorld(w);
            wholeHost(w, "HOSTA", 1, true);
        }), one);
    add(credit("shared/log-name-in-lower-case", [](World& w) {
            creditWorld(w, 01777);
            w.allowStops = true;
            otherUserDoing(w, {{Op::createAs, "/bbs/LOGS/download.txt",
                                "-U-,FORGER,12-21-2026,20:14,SPACEWAR.ZIP,N01,1\r\n", -1, -1, otherUser, 0644}});
        }), one);

    add(credit("windows/fresh", [](World& w) {
            creditWorld(w);
            w.machine.options.windows = true;
        }), alone);

    // The upload check.
    add(check("fresh", [](World& w) { answerWorld(w); }), alone);
    add(check("windows/fresh", [](World& w) {
            answerWorld(w);
            w.machine.options.windows = true;
        }), alone);
    add(check("older-answer", [](World& w) {
            answerWorld(w);
            w.olderAnswer = "!C:\\CREDIT\\uploads.ppe 99\r\n";
            w.machine.makeFile("/bbs/NODE2/PCBPASS.TXT", w.olderAnswer, hostUser, 0644);
        }), alone);
    add(check("older-answer-linked-to-secret", [](World& w) {
            answerWorld(w);
            secondName(w, "/bbs/NODE2/PCBPASS.TXT", "/home/other/secret");
            w.olderAnswer = w.machine.contents("/home/other/secret");
        }), alone);
    return all;
}

}  // namespace

const std::vector<ScenarioEntry>& allScenarios() {
    static const std::vector<ScenarioEntry> scenarios = makeScenarios();
    return scenarios;
}

const ScenarioEntry* findScenario(const std::string& name) {
    for (const ScenarioEntry& entry : allScenarios()) {
        if (entry.scenario.name == name) return &entry;
    }
    return nullptr;
}

}  // namespace sim
