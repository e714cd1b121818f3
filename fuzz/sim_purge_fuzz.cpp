// The purge's recovery paths driven through the simulated machine: a scenario
// of the simulation (a leftover work file, DOWNLOAD.TVO to take in, DOWNLOAD.TVO
// without DOWNLOAD.TXT, a lone work file, no hold of the writers, no second
// names, hosts of each kind) and a schedule of host actions, signals and power
// cuts, both from the input. Every invariant of the simulation must hold after
// the schedule (a fault still known on this build, told in its own words,
// excepted), and the same input must give the same outcome twice.
//
// Input: a scenario byte, then five bytes an event: the point (two bytes), the
// kind, and two of details.
#include "explore.h"
#include "fuzz_support.h"

using namespace sim;

namespace {

std::vector<const ScenarioEntry*> purgeScenarios() {
    std::vector<const ScenarioEntry*> list;
    for (const ScenarioEntry& e : allScenarios()) {
        if (e.scenario.program == Program::logpurge) list.push_back(&e);
    }
    return list;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    static const std::vector<const ScenarioEntry*> scenarios = purgeScenarios();
    FuzzInput in(data, size);
    const ScenarioEntry& entry = *scenarios[in.byte() % scenarios.size()];
    World shape(entry.scenario);
    Schedule schedule;
    for (int events = 0; events < 6 && size > 1 + 5u * events; ++events) {
        Event e;
        e.point = static_cast<uint32_t>(in.byte() | in.byte() << 8) % 120;
        uint8_t kind = in.byte();
        uint8_t a = in.byte(), b = in.byte();
        if (kind % 3 == 0 && !shape.actors.empty()) {
            e.kind = EventKind::action;
            e.actor = static_cast<uint8_t>(a % shape.actors.size());
        } else if (kind % 3 == 1) {
            static const uint8_t signals[] = {2, 15, 1, 3};
            e.kind = EventKind::signal;
            e.signal = signals[a % 4];
        } else {
            e.kind = EventKind::powerCut;
            e.loss = static_cast<LossKind>(a % 5);
            e.dirFate = static_cast<DirFate>(b % 5);
            e.arg = static_cast<uint32_t>(a) << 16 | b;
        }
        schedule.events.push_back(e);
    }
    std::stable_sort(schedule.events.begin(), schedule.events.end(),
                     [](const Event& x, const Event& y) { return x.point < y.point; });
    Outcome outcome = runSchedule(entry.scenario, schedule);
    FUZZ_CHECK(!outcome.failed || entry.scenario.knownAs(outcome.failure) != nullptr,
               "scenario %s, schedule \"%s\": %s\n%s", entry.scenario.name.c_str(), formatSchedule(schedule).c_str(),
               outcome.failure.c_str(), outcome.summary.c_str());
    Outcome again = runSchedule(entry.scenario, schedule);
    FUZZ_CHECK(again.failure == outcome.failure && again.points == outcome.points && again.summary == outcome.summary,
               "scenario %s, schedule \"%s\": not the same twice", entry.scenario.name.c_str(),
               formatSchedule(schedule).c_str());
    return 0;
}
