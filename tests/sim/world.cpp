// Running a schedule on a world.
#include "world.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "dlcredit.h"
#include "logpurge.h"
#include "runtime/runtime.h"
#include "ulcheck.h"

namespace sim {

// Shows at most the first 160 bytes. Printable ASCII stays as it is and any other byte becomes
// four characters, so "AB" followed by a carriage return comes out as AB\x0D.
std::string shownBytes(std::string_view bytes) {
    std::string s;
    for (char c : bytes.substr(0, 160)) {
        // Without this cast a signed char above 0x7F would be negative, fail the range test
        // wrongly signed and print as FFFFFFE9 instead of E9.
        unsigned char u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127) {
            s += c;
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", u);
            s += hex;
        }
    }
    return s;
}

namespace {

// A run never waits this long: every wait the programs document is bounded far below.
constexpr int64_t endlessWaitMs = 3 * 60 * 1000;
// After this many pauses in a row the rest of a wait is one long stretch, where a
// placement is no longer worth trying.
constexpr int waitingAfter = 3;
// Bounds the loop in World::run, where a program that keeps asking for another run would otherwise
// repeat without end.
constexpr int maximumRuns = 4;

}  // namespace

const char* programName(Program program) {
    switch (program) {
        case Program::logpurge: return "logpurge";
        case Program::dlcredit: return "dlcredit";
        case Program::ulcheck: return "ulcheck";
    }
    return "?";
}

bool World::trace = false;

// The scenario fills the machine before the write hook is set. The hook captures this, so a World
// has to stay at its address for as long as its machine is in use.
World::World(const Scenario& scenario) : program(scenario.program), runner(scenario.runner) {
    scenario.setUp(*this);
    // What the purge adds to the live log begins on a fresh line: behind the rest
    // of a line a host has not finished (or a power cut has torn or zero-filled),
    // it would spoil both.
    machine.onProgramWrite = [this](int inode, std::size_t at, std::string_view bytes) {
        // The name is looked up at each write, because a rename can put another inode behind it.
        // Writes to a file that does not bear the log's name at that moment are not judged.
        if (program != Program::logpurge || inode != machine.find(logDirectory + "/DOWNLOAD.TXT")) return;
        const std::string& data = machine.inode(inode).data;
        bool freshLine = !bytes.empty() && (bytes[0] == '\r' || bytes[0] == '\n');
        if (!freshLine && at > 0 && at <= data.size() && data[at - 1] != '\n' && data[at - 1] != '\r') {
            // The byte before the write is no line end here, so the search finds the end of the
            // line before. With "ab\r\ncd" and at = 6 it finds index 3, from becomes 4 and the
            // message shows "cd".
            std::size_t from = data.find_last_of("\r\n", at - 1);
            from = from == std::string::npos ? 0 : from + 1;
            fail("a record glued behind the rest of an unfinished line: \"" +
                 shownBytes(data.substr(from, at - from)) + "\"");
        }
    };
}

// The index returned is what Record::host and Event::actor refer to, so actors must keep their
// order once records or schedules name them.
int World::addActor(Actor actor) {
    actor.pid = machine.startProcess(actor.uid, actor.cwd);
    actors.push_back(std::move(actor));
    return static_cast<int>(actors.size()) - 1;
}

int World::addRecord(int actor, std::string text) {
    int sequence = 0;
    // Numbers the records host by host from 0: a host that already has two records gets 2 for its
    // third, whatever other hosts have added between.
    for (const Record& r : records) sequence += r.host == actor ? 1 : 0;
    records.push_back(Record{actor, sequence, std::move(text)});
    return static_cast<int>(records.size()) - 1;
}

void World::fail(const std::string& why) {
    // The first failure is kept, since later ones are often only its consequences.
    if (outcome_.failed) return;
    outcome_.failed = true;
    // firePoint has already counted the point on when something fails in it, hence the minus one.
    // Without a schedule, as in a clean run, no point is named.
    outcome_.failure = schedule_ ? "at point " + std::to_string(point_ == 0 ? 0 : point_ - 1) + ": " + why : why;
}

// --- the other processes --------------------------------------------------------

bool World::stepOp(Actor& actor, const ActorOp& op) {
    // The result tells continueActor what to do next: true moves on to the next step, also after a
    // step that failed for good, while false leaves the actor at this step to try it again later.
    Machine::OpenFlags flags;
    bool wouldWait = false;
    switch (op.op) {
        case Op::openAppend:
        case Op::openWrite:
        case Op::openTrunc: {
            flags.read = false;
            flags.write = true;
            flags.create = true;
            flags.append = op.op == Op::openAppend;
            flags.truncate = op.op == Op::openTrunc;
            // A Windows host opens in DOS's compatibility sharing (others may read and
            // write), and tries a refused open again, as DOS's sharing retry does.
            flags.share = shareRead | shareWrite;
            // An open that had to wait has already settled on an inode. The retry opens that same
            // inode, even if the path has come to name another file in the meantime.
            int error = actor.heldInode >= 0
                            ? machine.openInode(actor.pid, actor.heldInode, flags, &actor.description, &wouldWait)
                            : machine.open(actor.pid, op.path, flags, &actor.description, &wouldWait);
            if (wouldWait) {
                actor.heldInode = machine.heldInode;
                return false;
            }
            if (error == eShare) {
                if (trace) std::fprintf(stderr, "  %s: open refused (sharing)\n", actor.name.c_str());
                return false;
            }
            // The wait is over, whether the open worked or failed, so the next open goes by its
            // path again.
            actor.heldInode = -1;
            if (error) {
                // The host could not write its record: the log (or its directory) no
                // longer lets the host's user in, say.
                actor.description = -1;
                fail(actor.name + ": the host's open of " + op.path + " failed (errno " + std::to_string(error) + ")");
            }
            return true;
        }
        case Op::seekEnd: {
            int64_t position = 0;
            if (actor.description >= 0) machine.seek(actor.description, 0, 2, &position);
            return true;
        }
        case Op::write: {
            // After a failed open there is nothing to write to. The step counts as done and the
            // record is never marked as started.
            if (actor.description < 0) return true;
            std::string text = op.text;
            if (op.record >= 0) {
                Record& record = records[op.record];
                std::string whole = record.text + (record.noLineEnd ? "" : "\r\n");
                // The split is taken from the text without its line end. For 9 characters, part 0
                // writes 4 and the other part writes the remaining 5 plus the CR LF; a negative
                // part writes everything at once.
                std::size_t half = record.text.size() / 2;
                text = op.part < 0 ? whole : op.part == 0 ? whole.substr(0, half) : whole.substr(half);
                if (op.part <= 0) {
                    const Description& d = machine.description(actor.description);
                    const std::string& data = machine.inode(d.inode).data;
                    std::size_t at = d.append ? data.size() : static_cast<std::size_t>(d.position);
                    // Has to be worked out before the write, and only for the first or only part:
                    // the second half of a record always follows its own first half, which would
                    // look like an unfinished line.
                    record.glued = at > 0 && at <= data.size() && data[at - 1] != '\n' && data[at - 1] != '\r';
                    record.started = true;
                }
            }
            std::size_t written = 0;
            machine.write(actor.description, text, &written);
            if (op.record >= 0 && op.part != 0) {
                records[op.record].finished = true;
                // The count of power cuts serves as a clock: a stamp lower than the present count
                // means the record was finished before the latest cut.
                records[op.record].finishedAt = cuts;
            }
            return true;
        }
        case Op::sync:
            if (actor.description >= 0) {
                machine.fsync(actor.description);
                for (Record& r : records) {
                    // Compares addresses, so the actor passed in must be the element of actors
                    // itself and not a copy; otherwise no record would be marked as synced.
                    if (&actors[r.host] == &actor && r.finished && !r.synced) {
                        r.synced = true;
                        r.syncedAt = cuts;
                    }
                }
            }
            return true;
        case Op::close:
            if (actor.description >= 0) machine.close(actor.description);
            actor.description = -1;
            return true;
        case Op::remove:
            machine.unlink(actor.pid, op.path);
            return true;
        // The text holds the old name and the path the new one. Syncing the directory straight
        // away makes the rename durable instead of leaving it to a later power cut.
        case Op::renameOver:
            machine.rename(actor.pid, op.text, op.path, false);
            machine.fsyncPath(actor.pid, std::string(directoryPart(op.path)));
            return true;
        // Uses a description of its own, so that whatever the actor has open stays open. The open
        // is exclusive: if the name already exists, nothing is written and the step still counts
        // as done.
        case Op::createAs: {
            flags.read = false;
            flags.write = true;
            flags.create = true;
            flags.exclusive = true;
            flags.noFollow = true;
            int description = -1;
            if (machine.open(actor.pid, op.path, flags, &description, &wouldWait) == 0) {
                std::size_t written = 0;
                machine.write(description, op.text, &written);
                machine.chmod(description, op.mode);
                machine.fsync(description);
                machine.close(description);
            }
            return true;
        }
        case Op::hardLink:
            machine.link(actor.pid, op.text, op.path);
            return true;
        case Op::symLink:
            machine.symlink(actor.pid, op.text, op.path);
            return true;
        case Op::lockDirectory: {
            // A retry finds the directory already open from the first attempt and goes straight to
            // the lock.
            if (actor.description < 0) {
                flags.directory = true;
                if (machine.open(actor.pid, op.path, flags, &actor.description, &wouldWait) != 0) return true;
            }
            int locked = machine.flock(actor.description, flockExclusive, true, &wouldWait);
            // Only a lock held by somebody else is waited for; any other error ends the step.
            return locked == 0 || !wouldWait;
        }
        case Op::writeLease: {
            if (actor.description < 0) {
                flags.write = true;
                // An open that would wait is tried again, while one that fails outright gives up
                // the lease and lets the actor go on.
                if (machine.open(actor.pid, op.path, flags, &actor.description, &wouldWait) != 0) return !wouldWait;
            }
            // A refused lease holds the actor at this step; the description stays open for the
            // next attempt.
            return machine.setLease(actor.description, leaseWrite) == 0;
        }
        case Op::markWritten:
            // Only the bookkeeping changes here, no bytes are written, so the record's text has to
            // reach the disk by another step.
            records[op.record].started = records[op.record].finished = records[op.record].synced = true;
            records[op.record].finishedAt = records[op.record].syncedAt = cuts;
            return true;
        case Op::rotate:
            for (Record& r : records) {
                // Records that no host has begun by now stay as they are: only what was there
                // before the rotation may go missing with it.
                if (r.started || r.finished) r.optional = true;
            }
            originalsOptional = true;
            return true;
        case Op::renewLease:
            if (actor.description >= 0) {
                // Letting go and taking the lease again are one step, and neither result is looked
                // at, so this never holds the actor up.
                machine.setLease(actor.description, leaseNone);
                machine.setLease(actor.description, leaseWrite);
            }
            return true;
    }
    return true;
}

// Takes the actor as far as it can get. A step that is held up leaves nextOp where it is, so the
// next call resumes with that step and does not repeat the earlier ones.
void World::continueActor(Actor& actor) {
    while (actor.inAction) {
        const std::vector<ActorOp>& ops = actor.actions[actor.nextAction];
        while (actor.nextOp < ops.size()) {
            if (!stepOp(actor, ops[actor.nextOp])) return;  // held up: tried again later
            ++actor.nextOp;
        }
        actor.inAction = false;
        ++actor.nextAction;
        actor.nextOp = 0;
        // Actions asked for while this one was held up follow at once: with deferred at 2, the
        // next two actions run in this same call unless one of them is held up too.
        if (actor.deferred > 0 && actor.nextAction < actor.actions.size()) {
            --actor.deferred;
            actor.inAction = true;
        }
    }
}

void World::startActorAction(Actor& actor) {
    // The steps of two actions must not mix, as they share one description. A request that comes
    // too early is only counted, and continueActor makes good on it.
    if (actor.inAction) {
        ++actor.deferred;
        return;
    }
    // Requests beyond the actor's last action are ignored.
    if (actor.nextAction >= actor.actions.size()) return;
    actor.inAction = true;
    actor.nextOp = 0;
    continueActor(actor);
}

void World::retryActors() {
    for (Actor& actor : actors) {
        if (actor.inAction) continueActor(actor);
    }
}

void World::runTimers() {
    for (Actor& actor : actors) {
        if (actor.timerPeriod <= 0 || machine.now < actor.nextTimer) continue;
        // Counts from the present and not from the time that was due, so missed periods are not
        // made up. With a period of 100, due at 100 and reached at 350, the timer acts once and is
        // next due at 450.
        actor.nextTimer = machine.now + actor.timerPeriod;
        // The results are dropped: a timer step that would have to wait is not retried, and the
        // steps after it still run.
        for (const ActorOp& op : actor.timerAction) stepOp(actor, op);
    }
}

void World::finishActors() {
    // Whatever the hosts still had to do, they do now; nothing holds them up any
    // more once the program has ended.
    for (Actor& actor : actors) {
        // The guard ends the loop for an actor that stays held up for good; its remaining actions
        // are then left undone.
        for (int guard = 0; guard < 100 && (actor.inAction || actor.nextAction < actor.actions.size()); ++guard) {
            if (actor.inAction) {
                continueActor(actor);
                // Moves time on by the lease break period, so that a step waiting for a lease to
                // be broken can get through on the next turn.
                if (actor.inAction) machine.advance(machine.options.leaseBreakMs);
            } else {
                startActorAction(actor);
            }
        }
    }
}

// --- points ---------------------------------------------------------------------

void World::fire(const Event& event) {
    if (trace) {
        Schedule one;
        one.events.push_back(event);
        std::fprintf(stderr, "  event %s\n", formatSchedule(one).c_str());
    }
    switch (event.kind) {
        case EventKind::action:
            if (event.actor < actors.size()) startActorAction(actors[event.actor]);
            break;
        case EventKind::signal:
            // A signal that falls due between two runs has no program to reach and is dropped, but
            // its event is used up.
            if (programRunning_) raiseSignal(event.signal);
            break;
        case EventKind::powerCut:
            cutPower(event);
            break;
    }
}

void World::firePoint(bool waitingPoint) {
    // Counted on before anything else, because a power cut below leaves by an exception and the
    // next run must go on with a new number.
    uint32_t here = point_++;
    bool eventDue = schedule_ && nextEvent_ < schedule_->events.size() && schedule_->events[nextEvent_].point <= here;
    bool actorsWait = std::any_of(actors.begin(), actors.end(), [](const Actor& a) { return a.inAction || a.timerPeriod > 0; });
    // Skips the checks and leaves the stored counters alone, so a change is still seen at the next
    // full point. An entry is added all the same, since flags and pending are indexed by point
    // number.
    if (waitingPoint && !eventDue && !actorsWait) {
        // Deep in a wait nothing can change but the time.
        outcome_.flags.push_back(pointWaiting);
        outcome_.pending.push_back(0);
        return;
    }
    uint8_t flags = waitingPoint ? pointWaiting : 0;
    if (machine.programCalls != callsAtPoint_ || here == 0) flags |= pointAfterCall;
    if (machine.changes != changesAtPoint_ || here == 0) flags |= pointAfterChange;
    if (machine.hasUnsyncedData()) flags |= pointUnsynced;
    outcome_.flags.push_back(flags);
    // The entry is one byte wide; without the cap 256 pending changes would be recorded as 0.
    outcome_.pending.push_back(static_cast<uint8_t>(std::min(machine.pendingCount(), 255)));
    // Actors held up earlier get their turn before new events, so an action fired at this point
    // finds them as far along as they can be.
    retryActors();
    runTimers();
    while (schedule_ && nextEvent_ < schedule_->events.size() && schedule_->events[nextEvent_].point <= here) {
        // The index moves on before the event fires. A power cut throws out of this loop, and
        // otherwise the same cut would fire again in the next run. Later events due at this point
        // then fire at the next full one.
        const Event& event = schedule_->events[nextEvent_++];
        fire(event);
    }
    // Taken after the events, so that what the hosts did at this point does not count as a change
    // at the next one.
    callsAtPoint_ = machine.programCalls;
    changesAtPoint_ = machine.changes;
    checkAtPoint();
}

void World::atPoint(const char* service) {
    if (trace) {
        int log = machine.find(logDirectory + "/DOWNLOAD.TXT");
        std::fprintf(stderr, "point %u: %s%s   [log inode %d, %zu bytes]\n", point_, service, programRunning_ ? "" : " (idle)",
                     log, log >= 0 ? machine.inode(log).data.size() : 0);
    }
    bool waitingCall = std::strcmp(service, "pause") == 0;
    // These calls may come between the pauses of one wait, so they neither lengthen the streak nor
    // break it; any other service resets it. With waitingAfter at 3, the fourth pause in a row is
    // the first waiting point.
    bool partOfAWait = waitingCall || std::strcmp(service, "holdWriters") == 0 || std::strcmp(service, "readFile") == 0 ||
                       std::strcmp(service, "holdWaitedOn") == 0;
    if (waitingCall) ++streak_;
    else if (!partOfAWait) streak_ = 0;
    firePoint(streak_ > waitingAfter);
}

void World::waitTick(int64_t milliseconds, bool point) {
    machine.advance(milliseconds);
    // Measured from the start of this run in simulated time. The throw unwinds the program, and
    // runProgram turns it into a failure.
    if (programRunning_ && machine.now - runStart_ > endlessWaitMs) throw EndlessWait{};
    if (!point) {
        // A pause: its call was the point; the others act while it lasts.
        retryActors();
        runTimers();
        return;
    }
    ++streak_;
    firePoint(streak_ > waitingAfter);
}

void World::idlePoint() {
    if (trace) std::fprintf(stderr, "point %u: between runs\n", point_);
    streak_ = 0;
    firePoint(false);
}

void World::checkAtPoint() {
    if (program != Program::logpurge || logMayVanish) return;
    bool there = machine.find(logDirectory + "/DOWNLOAD.TXT") >= 0;
    // A log that has not existed yet is no failure; only its disappearance after it was seen at
    // some point is.
    if (there) logSeen_ = true;
    else if (logSeen_) fail("there was a moment without DOWNLOAD.TXT");
}

// --- the power ------------------------------------------------------------------

void World::noteLateLeftBehind() {
    int old = machine.find(logDirectory + "/DOWNLOAD.TVO");
    // Two names for the same inode do not count as a file left behind.
    if (old >= 0 && old != machine.find(logDirectory + "/DOWNLOAD.TXT")) lateLeftBehind = true;
}

void World::cutPower(const Event& event) {
    // Read before the cut, because keep has to answer these changes one for one, in the same
    // order.
    std::vector<std::pair<int, int>> pending = machine.pendingChanges();
    std::vector<bool> keep(pending.size(), false);
    // The low 16 bits choose among the directory changes; the bits above them are the seed for
    // perFile, so both can vary independently.
    uint32_t change = event.arg & 0xFFFF;
    for (std::size_t i = 0; i < pending.size(); ++i) {
        switch (event.dirFate) {
            case DirFate::noneKept: keep[i] = false; break;
            case DirFate::allKept: keep[i] = true; break;
            case DirFate::onlyKept: keep[i] = i == change; break;
            case DirFate::allButKept: keep[i] = i != change; break;
            // Bit i stands for change i: a mask of 5 keeps changes 0 and 2 and loses change 1.
            // Changes from the seventeenth on have no bit and are kept.
            case DirFate::mask: keep[i] = i < 16 ? (change >> i & 1) != 0 : true; break;
        }
    }
    std::vector<DataLoss> lossOf;
    DataLoss loss = DataLoss::lost;
    switch (event.loss) {
        case LossKind::lost: loss = DataLoss::lost; break;
        case LossKind::kept: loss = DataLoss::kept; break;
        case LossKind::torn: loss = DataLoss::torn; break;
        case LossKind::zeroed: loss = DataLoss::zeroed; break;
        case LossKind::perFile: {
            // Each file's fate from the seed: two bits a file.
            uint64_t bits = (event.arg >> 16) * 0x9E3779B97F4A7C15ull;
            for (std::size_t i = 0; i < machine.inodes.size(); ++i) {
                // The entry's place is the inode number and its value comes from the top two bits,
                // so the same seed gives the same fates again. Reordering DataLoss would alter
                // what a seed means.
                lossOf.push_back(static_cast<DataLoss>(bits >> 62));
                bits = bits * 6364136223846793005ull + 1442695040888963407ull;
            }
            break;
        }
    }
    // Raised before the checks below, so that records stamped earlier count as older than this
    // cut.
    ++cuts;
    for (Record& r : records) {
        if (r.started && !r.finished) r.started = false;  // the host never finished it
    }
    machine.powerCut(loss, keep, lossOf);
    if (program == Program::logpurge) noteLateLeftBehind();
    // The cut itself may have taken the log's name away. Starting afresh keeps checkAtPoint from
    // calling that a moment in which the program lost it.
    logSeen_ = machine.find(logDirectory + "/DOWNLOAD.TXT") >= 0;
    // Every process is gone; the hosts start again with their next records.
    for (Actor& actor : actors) {
        if (actor.inAction) {
            actor.inAction = false;
            // An interrupted action is not taken up again; the host goes on with the one after it.
            ++actor.nextAction;
        }
        actor.nextOp = 0;
        // Actions that were only queued are not lost: they are still in the list, but need a new
        // event or finishActors to start them.
        actor.deferred = 0;
        actor.description = -1;
        actor.heldInode = -1;
        actor.pid = machine.startProcess(actor.uid, actor.cwd);
    }
    checkOutputs();
    // Between runs there is no program to unwind, so the function simply returns and World::run
    // notices the cut by the changed count.
    if (programRunning_) throw PowerLoss{};
}

RunEnd World::cleanRun() {
    // With no schedule, points are still counted but no events fire.
    schedule_ = nullptr;
    RunEnd end = runProgram();
    finishActors();
    return end;
}

// --- the program ----------------------------------------------------------------

RunEnd World::runProgram() {
    if (trace) std::fprintf(stderr, "-- a run of %s\n", programName(program));
    int pid = machine.startProcess(runner, cwd);
    machine.programPid = pid;
    installServices(machine, *this, pid, environment);
    // Several runs share one process, so what an earlier run left in these two must not carry over
    // into this one.
    ioStatus = 0;
    defaultOpenMode = 2;
    // The program gets pointers into a copy, so it may change its arguments without spoiling them
    // for the next run. The closing null matches what main receives.
    std::vector<std::string> words = arguments;
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(words.size());
    RunEnd end;
    programRunning_ = true;
    runStart_ = machine.now;
    streak_ = 0;
    try {
        // The cases need no break because a run ends by one of the exceptions caught below; a call
        // that returned would run on into the next program.
        switch (program) {
            case Program::logpurge: runLogpurge(argc, argv.data());
            case Program::dlcredit: runDlcredit(argc, argv.data());
            case Program::ulcheck: runUlcheck(argc, argv.data());
        }
    } catch (const ProgramEnd& e) {
        end.code = e.code;
    } catch (const PowerLoss&) {
        end.code = -1;
    } catch (const EndlessWait&) {
        end.code = -2;
        fail(std::string(programName(program)) + " waited more than three minutes without end");
    }
    programRunning_ = false;
    if (trace) std::fprintf(stderr, "-- ended with %d\n", end.code);
    end.console = programProcess().console;
    end.errors = programProcess().errors;
    // After a power cut the process is already gone with all the others, so only other endings
    // have one to end.
    if (end.code != -1) machine.endProcess(pid);
    forgetHandles();
    machine.programPid = 0;
    return end;
}

// The host's script after a run of dlcredit that ended with 0: it applies the
// result and deletes it.
void World::applyResult() {
    std::string path = cwd + "/tarvek.$$$";
    int id = machine.find(path);
    if (id < 0) return;
    // One entry is added for each application, so a result applied twice shows up as two entries.
    applied.push_back(machine.inode(id).data);
    // The script's own work is durable once done: the credits are in its users'
    // file and the result is gone, both on the disk (what the host does is not
    // what is explored here).
    int pid = machine.startProcess(hostUser, cwd);
    machine.unlink(pid, path);
    machine.fsyncPath(pid, cwd);
    machine.endProcess(pid);
}

Outcome World::run(const Schedule& schedule) {
    // Only a pointer is kept, so the schedule must outlive this call; it is cleared again before
    // the hosts finish.
    schedule_ = &schedule;
    nextEvent_ = 0;
    point_ = 0;
    // Only the outcome and the counters start afresh. The machine, the records and the actors
    // carry on as they are, so an independent run needs a new World.
    outcome_ = Outcome{};
    for (int runs = 0; runs < maximumRuns && !outcome_.failed; ++runs) {
        int cutsBefore = cuts;
        RunEnd end = runProgram();
        outcome_.runs.push_back(end);
        if (end.code == -2) break;
        // After a power cut, cutPower has already checked the outputs.
        if (end.code != -1) checkOutputs();
        if (end.code == 0) checkLeftovers(*this, "after a run that ended well");
        // 129, 131 and 143 follow the convention of 128 plus the signal number, here 1, 3 and 15.
        // These endings are followed by another run instead of being judged as stops.
        bool signalled = end.code == 255 || end.code == 129 || end.code == 131 || end.code == 143;
        if (program == Program::logpurge && end.code > 0 && !signalled) noteLateLeftBehind();
        if (end.code > 0 && !signalled && !allowStops) {
            char text[64];
            std::snprintf(text, sizeof text, "run %d stopped with %d", runs + 1, end.code);
            fail(text + (": " + end.console + end.errors));
        }
        // Two points between runs: the host's script acts between them after a
        // complete run of dlcredit.
        idlePoint();
        // The cuts are compared after the idle point, so a power cut that falls between the run
        // and the script also keeps the result from being applied here.
        if (end.code == 0 && cuts == cutsBefore && program == Program::dlcredit) applyResult();
        idlePoint();
        // The same program runs again on what a signal or a power cut left; a stop
        // of its own is left for the clean run afterwards.
        bool again = signalled || cuts != cutsBefore;
        // Here even a run that ended well is repeated as long as dlinfo.tvk exists, and without
        // that file an interrupted run is not.
        if (program == Program::dlcredit) again = machine.exists(cwd + "/dlinfo.tvk") && (again || end.code == 0);
        if (!again) break;
    }
    outcome_.points = point_;
    outcome_.elapsedMs = machine.now;
    schedule_ = nullptr;
    // The hosts write their remaining records first, so that checkOutcome judges the final state
    // of the files.
    finishActors();
    if (!outcome_.failed && checking) checkOutcome(*this, outcome_);
    if (outcome_.failed || trace) outcome_.summary = describeFiles(*this);
    return outcome_;
}

}  // namespace sim
