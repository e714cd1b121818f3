// The simulation from the command line: the exhaustive exploration of the
// scenarios, a long random run, or the replay of one schedule.
//
//   sim-explore --list
//   sim-explore --exhaustive [--scenario NAME | --program logpurge]
//   sim-explore --random COUNT --seed SEED [--first I] [--program P | --scenario NAME] [--onward]
//
// --onward goes on past failures and counts each kind, known faults apart.
//   sim-explore --replay "A0@12 S15@30" --scenario NAME [--trace] [--real]
//
// --real runs the schedule on the real system too and compares the outcomes.
//
// Exit status 1 when a schedule failed; the failure is printed with its seed and
// the shortest schedule found, which --replay runs again.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "explore.h"
#include "realrun.h"

using namespace sim;

// Reads the arguments into flags first, then takes the first mode that applies: the list, a
// replay, the onward random run, or one exploration per selected scenario. Since the arguments are
// all read before anything runs, their order does not matter, and a bad one ends the program with
// status 2 before any schedule is run. The random modes share the seed and the first index. Replay
// looks up its one scenario by name, while the explorations go through all scenarios and skip
// those the selection leaves out.
int main(int argc, char** argv) {
    std::string scenarioName, programFilter, replay;
    bool list = false, exhaustive = false, onward = false, real = false;
    uint64_t randomCount = 0, seed = 1, first = 0;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Moves i past the value, so the loop does not read it as an option of its own. An option
        // that ends the line gets an empty string, which the numeric options turn into 0.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--list") list = true;
        else if (arg == "--exhaustive") exhaustive = true;
        else if (arg == "--scenario") scenarioName = value();
        else if (arg == "--program") programFilter = value();
        else if (arg == "--random") randomCount = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--seed") seed = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--first") first = std::strtoull(value().c_str(), nullptr, 10);
        else if (arg == "--replay") replay = value();
        else if (arg == "--trace") World::trace = true;
        else if (arg == "--onward") onward = true;
        else if (arg == "--real") real = true;
        else {
            std::fprintf(stderr, "sim-explore: unknown argument %s\n", arg.c_str());
            return 2;
        }
    }
    // A scenario name outranks a program filter: when both are given, the filter is not looked at.
    // With neither, every scenario is selected.
    auto selected = [&](const ScenarioEntry& e) {
        if (!scenarioName.empty()) return e.scenario.name == scenarioName;
        if (!programFilter.empty()) return programFilter == programName(e.scenario.program);
        return true;
    };
    if (list) {
        for (const ScenarioEntry& e : allScenarios()) std::printf("%s\n", e.scenario.name.c_str());
        return 0;
    }
    if (!replay.empty()) {
        const ScenarioEntry* entry = findScenario(scenarioName);
        Schedule schedule;
        // The null test comes first, so without a known scenario the text is not parsed. Past this
        // point both entry and schedule can be used.
        if (entry == nullptr || !parseSchedule(replay, schedule)) {
            std::fprintf(stderr, "sim-explore: --replay needs a --scenario and a schedule\n");
            return 2;
        }
        if (real) {
            World world(entry->scenario);
            world.checking = false;
            Comparison simulated = comparisonOf(world, world.run(schedule));
            std::string problem;
            Comparison forReal = runForReal(entry->scenario, schedule, &problem);
            // An empty problem means that the real run followed the schedule. Otherwise the text
            // is printed, but the status below still rests on the comparison alone.
            std::printf("%s\n", problem.empty() ? "the real run was forced into the schedule" : problem.c_str());
            for (auto* c : {&simulated, &forReal}) {
                std::printf("%s:", c == &simulated ? "simulated" : "real");
                for (int code : c->codes) std::printf(" %d", code);
                std::printf("\n");
                for (const auto& [name, bytes] : c->files) std::printf("  %s: %s\n", name.c_str(), shownBytes(bytes).c_str());
            }
            // Exit codes and file contents must both match exactly for status 0.
            return simulated.codes == forReal.codes && simulated.files == forReal.files ? 0 : 1;
        }
        Outcome outcome = runSchedule(entry->scenario, schedule);
        std::printf("%s \"%s\": %s (%u points, %zu runs:", entry->scenario.name.c_str(), formatSchedule(schedule).c_str(),
                    outcome.failed ? outcome.failure.c_str() : "passes", outcome.points, outcome.runs.size());
        for (const RunEnd& r : outcome.runs) std::printf(" %d", r.code);
        std::printf(")\n%s", outcome.summary.c_str());
        return outcome.failed ? 1 : 0;
    }
    // Counts kinds of unknown failure in the onward run and failed scenarios in the other, and
    // only its being above zero matters.
    int failures = 0;
    // Without a count, --onward has no effect and the exhaustive exploration below runs instead.
    if (onward && randomCount > 0) {
        for (const ScenarioEntry& entry : allScenarios()) {
            if (!selected(entry)) continue;
            auto start = std::chrono::steady_clock::now();
            Tally tally = exploreRandomlyOnward(entry, seed, first, randomCount);
            double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            uint64_t unknown = 0;
            // Adds up occurrences, not kinds: one unknown kind met 5 times adds 5 here, but only 1
            // to failures.
            for (const FailureKind& k : tally.kinds) unknown += k.known ? 0 : k.count;
            std::printf("%-55s %10llu schedules %8.2f s  %llu failed (%llu of no known fault)\n",
                        entry.scenario.name.c_str(), static_cast<unsigned long long>(tally.schedules), seconds,
                        static_cast<unsigned long long>([&] {
                            uint64_t n = 0;
                            for (const FailureKind& k : tally.kinds) n += k.count;
                            return n;
                        }()),
                        static_cast<unsigned long long>(unknown));
            for (const FailureKind& k : tally.kinds) {
                // Only the first line of the failure is shown. Without a newline, find gives npos
                // and substr keeps the whole text.
                std::printf("  %s %s: %llu times, first #%llu, shortest \"%s\": %s\n", k.known ? "known:" : "NEW:",
                            k.kind.c_str(), static_cast<unsigned long long>(k.count),
                            static_cast<unsigned long long>(k.firstIndex),
                            formatSchedule(k.schedule).c_str(), k.failure.substr(0, k.failure.find('\n')).c_str());
                // Known faults are listed but leave the exit status at 0.
                if (!k.known) ++failures;
            }
            std::fflush(stdout);
        }
        return failures > 0 ? 1 : 0;
    }
    for (const ScenarioEntry& entry : allScenarios()) {
        if (!selected(entry)) continue;
        auto start = std::chrono::steady_clock::now();
        // Exhaustive is the default: it also runs when no count is given, and it wins when both
        // modes are asked for.
        Found found = exhaustive || randomCount == 0 ? exploreExhaustively(entry)
                                                     : exploreRandomly(entry, seed, first, randomCount);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%-55s %10llu schedules %8.2f s  %s\n", entry.scenario.name.c_str(),
                    static_cast<unsigned long long>(found.schedules), seconds, found.failed ? "FAILED" : "ok");
        if (found.failed) {
            ++failures;
            std::printf("%s", describeFailure(entry.scenario, found, seed).c_str());
        }
        // Output into a pipe or a file is buffered, so without the flush a long run would show
        // nothing for finished scenarios.
        std::fflush(stdout);
    }
    return failures > 0 ? 1 : 0;
}
