// One world of the simulation: the machine, its files as a scenario sets them
// up, the other processes, and the program under test, run on it and run again
// after a signal, a stop or a power cut, with a schedule saying what happens
// between which two of its service calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "actors.h"
#include "machine.h"
#include "services.h"

namespace sim {

enum class Program : uint8_t { logpurge, dlcredit, ulcheck };
const char* programName(Program program);

enum class EventKind : uint8_t { action, signal, powerCut };
enum class DirFate : uint8_t { noneKept, allKept, onlyKept, allButKept, mask };
enum class LossKind : uint8_t { lost, kept, torn, zeroed, perFile };

// Something that happens just before the program's service call number `point`
// (counted over all its runs and the pauses between them).
struct Event {
    uint32_t point = 0;
    EventKind kind = EventKind::action;
    uint8_t actor = 0;   // action: whose next action
    uint8_t signal = 0;  // 2 SIGINT, 15 SIGTERM, 1 SIGHUP, 3 SIGQUIT
    LossKind loss = LossKind::lost;
    DirFate dirFate = DirFate::noneKept;
    uint32_t arg = 0;  // onlyKept, allButKept: the change; mask: the bits; perFile: the seed
};

struct Schedule {
    std::vector<Event> events;  // in the order of their points
};

std::string formatSchedule(const Schedule& schedule);
bool parseSchedule(const std::string& text, Schedule& schedule);

// The program's run, as the world saw it end.
struct RunEnd {
    int code = -1;  // -1: the power went
    std::string console;
    std::string errors;
};

class World;

struct Scenario {
    std::string name;
    Program program = Program::logpurge;
    Uid runner = rootUser;
    std::function<void(World&)> setUp;
    // The known faults of the programs that this scenario meets while they are
    // present: what each is, and the words its failure is told in.
    struct KnownFault {
        std::string fault;
        std::string signature;
    };
    std::vector<KnownFault> known;
    // The known fault a failure is, or nullptr.
    const KnownFault* knownAs(const std::string& failure) const {
        for (const KnownFault& k : known) {
            if (failure.find(k.signature) != std::string::npos) return &k;
        }
        return nullptr;
    }
};

// What a point was, for the choice of placements: inside a long wait (not worth
// one), after a call of the program that touched the kernel (worth an action of
// another process), after a change of what a power cut decides (worth a cut),
// with data not yet synced.
inline constexpr uint8_t pointWaiting = 1;
inline constexpr uint8_t pointAfterCall = 2;
inline constexpr uint8_t pointAfterChange = 4;
inline constexpr uint8_t pointUnsynced = 8;

struct Outcome {
    bool failed = false;
    std::string failure;
    uint32_t points = 0;            // the points the schedule's runs made
    std::vector<uint8_t> flags;     // per point
    std::vector<uint8_t> pending;   // per point: unsynced directory changes
    std::vector<RunEnd> runs;
    std::string summary;            // the files at the end, for a report
    int64_t elapsedMs = 0;          // the simulated time the schedule took
};

class World final : public PointHost {
public:
    explicit World(const Scenario& scenario);

    Machine machine;
    std::vector<Actor> actors;
    std::vector<Record> records;
    Program program;
    ProgramEnvironment environment;
    std::string cwd;
    Uid runner;
    std::vector<std::string> arguments;

    // Set up by a scenario.
    std::string logDirectory = "/bbs/LOGS";
    std::string originalLog;  // the log as it stood at the start
    std::string expectedResult;  // dlcredit: the complete credit result
    std::string expectedAnswer;  // ulcheck: the answer line
    bool logMayVanish = false;   // an actor removes or replaces the log itself
    bool originalsOptional = false;  // the host has rotated the log: its old records may go

    // The host's script after dlcredit: the results it applied, in order.
    std::vector<std::string> applied;

    int addActor(Actor actor);
    int addRecord(int actor, std::string text);

    Outcome run(const Schedule& schedule);
    // A run with nothing else happening, after the schedule (for the checks).
    RunEnd cleanRun();
    bool allowStops = false;  // a run may end with a stop of its own (the scenario's point)
    bool checking = true;     // false: run leaves the files as the schedule left them, unchecked

    // PointHost.
    void atPoint(const char* service) override;
    void waitTick(int64_t milliseconds, bool point) override;

    static bool trace;  // every point and event to standard error
    void fail(const std::string& why);
    bool failedYet() const { return outcome_.failed; }
    int cuts = 0;
    // A run ended by a bound or a power cut left DOWNLOAD.TVO as another file than
    // the log: the next adds its late records after what the hosts wrote since.
    bool lateLeftBehind = false;
    void noteLateLeftBehind();
    std::string olderAnswer;  // ulcheck: an answer left by an earlier run, if any
    std::string olderResult;  // dlcredit: a result left by an earlier run, if any

private:
    const Schedule* schedule_ = nullptr;
    std::size_t nextEvent_ = 0;
    uint32_t point_ = 0;
    int streak_ = 0;
    bool programRunning_ = false;
    int64_t runStart_ = 0;
    bool logSeen_ = false;
    uint64_t callsAtPoint_ = 0;
    uint64_t changesAtPoint_ = 0;
    Outcome outcome_;

    void firePoint(bool waitingPoint);
    void fire(const Event& event);
    void cutPower(const Event& event);
    void startActorAction(Actor& actor);
    void continueActor(Actor& actor);
    bool stepOp(Actor& actor, const ActorOp& op);
    void retryActors();
    void runTimers();
    RunEnd runProgram();
    void idlePoint();
    void applyResult();
    void finishActors();
    void checkAtPoint();
    void checkOutputs();
};

// The files a run that ended well must not leave behind (checks.cpp).
void checkLeftovers(World& world, const std::string& when);
// The checks after a schedule, for the world's program (checks.cpp).
void checkOutcome(World& world, Outcome& outcome);
// Bytes in printable form: other bytes as \xNN.
std::string shownBytes(std::string_view bytes);
// The files of the world, shown for a failure report.
std::string describeFiles(const World& world);

}  // namespace sim
