// Exploring the schedules of a scenario: every placement of a few host actions
// and one signal or power cut among the program's calls, shortest first, and
// beyond that random schedules from a seed. A failure comes back with the
// shortest schedule found for it, to be replayed and kept as a test.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "scenarios.h"
#include "world.h"

namespace sim {

Outcome runSchedule(const Scenario& scenario, const Schedule& schedule);

struct Found {
    bool failed = false;
    Schedule schedule;
    std::string failure;
    std::string files;       // the files as the failing schedule left them
    uint64_t schedules = 0;  // how many were run
};

// All schedules within the scenario's bounds, fewest events first.
Found exploreExhaustively(const ScenarioEntry& entry);

// count random schedules, the i-th drawn from (seed, i) alone, from `first` on.
Found exploreRandomly(const ScenarioEntry& entry, uint64_t seed, uint64_t first, uint64_t count);

// A long random run that goes on past failures: each kind of failure (a known
// fault, or the words of an unknown one) counted, with the shortest schedule of
// its first appearance.
struct FailureKind {
    std::string kind;
    bool known = false;
    uint64_t count = 0;
    uint64_t firstIndex = 0;
    Schedule schedule;
    std::string failure;
};
struct Tally {
    uint64_t schedules = 0;
    std::vector<FailureKind> kinds;
};
Tally exploreRandomlyOnward(const ScenarioEntry& entry, uint64_t seed, uint64_t first, uint64_t count);

// Takes events away and moves them earlier while the schedule still fails (in
// the way `same` accepts, when given).
Schedule shrink(const Scenario& scenario, const Schedule& failing,
                const std::function<bool(const std::string&)>& same = {});

// The lines a failure is told in: scenario, seed, schedule, what broke.
std::string describeFailure(const Scenario& scenario, const Found& found, uint64_t seed);

}  // namespace sim
