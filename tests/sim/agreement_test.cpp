// The model against the real system: short schedules of host actions and signals
// run both in the simulation and for real (processes, real leases, on the
// temporary directory's file system and on tmpfs), with the same exit statuses
// and the same files afterwards.
#include <gtest/gtest.h>
#include <linux/magic.h>
#include <sys/vfs.h>

#include "explore.h"
#include "realrun.h"

namespace sim {
namespace {

// Worlds whose files and hosts the real run can make: no other user, no power.
const std::vector<std::string> agreeing = {
    "logpurge/fresh",
    "logpurge/whole-records",
    "logpurge/two-hosts",
    "logpurge/dos-host",
    "logpurge/partial-work-file",
    "logpurge/work-file-alone",
    "logpurge/second-name-of-log",
    "logpurge/late-record-pending",
    "logpurge/late-record-pending/record-in-two-writes",
    "dlcredit/fresh",
    "dlcredit/older-result",
    "dlcredit/host-appending",
    "ulcheck/fresh",
    "ulcheck/older-answer",
};

// The schedules tried: none; one host action at every third point worth one; a
// host's two actions close together; a signal at every third point. Only those
// whose waits are short (a real pause takes real time).
std::vector<Schedule> schedulesOf(const ScenarioEntry& entry) {
    std::vector<Schedule> schedules;
    Outcome base = runSchedule(entry.scenario, Schedule{});
    World shape(entry.scenario);
    schedules.push_back(Schedule{});
    static const uint8_t signals[] = {15, 2, 1, 3};
    int turn = 0;
    for (uint32_t p = 0; p < base.points; p += 3) {
        if (!(base.flags[p] & pointAfterCall) || (base.flags[p] & pointWaiting)) continue;
        if (!shape.actors.empty()) {
            Event e;
            e.point = p;
            e.kind = EventKind::action;
            e.actor = static_cast<uint8_t>(shape.actors.size() - 1);
            schedules.push_back(Schedule{{e}});
            if (shape.actors.back().actions.size() > 1) {
                Event second = e;
                second.point = p + 2;
                schedules.push_back(Schedule{{e, second}});
            }
        }
        Event s;
        s.point = p;
        s.kind = EventKind::signal;
        s.signal = signals[turn++ % 4];
        schedules.push_back(Schedule{{s}});
    }
    std::vector<Schedule> quick;
    for (const Schedule& s : schedules) {
        World world(entry.scenario);
        world.checking = false;
        if (world.run(s).elapsedMs <= 200) quick.push_back(s);
    }
    return quick;
}

// The file systems tried: the temporary directory's (ext4 here) and, where it
// is one, the memory file system of /dev/shm.
struct Place {
    std::string world;
    std::string base;
};

bool isTmpfs(const char* path) {
    struct statfs about {};
    return statfs(path, &about) == 0 && about.f_type == TMPFS_MAGIC;
}

std::vector<Place> places() {
    std::vector<Place> list;
    for (const std::string& world : agreeing) {
        list.push_back(Place{world, "/tmp"});
        if (isTmpfs("/dev/shm")) list.push_back(Place{world, "/dev/shm"});
    }
    return list;
}

class Agreement : public ::testing::TestWithParam<Place> {};

TEST_P(Agreement, TheSimulationAndTheRealSystemEndAlike) {
    const ScenarioEntry* entry = findScenario(GetParam().world);
    ASSERT_NE(entry, nullptr);
    int compared = 0, unforced = 0;
    for (const Schedule& schedule : schedulesOf(*entry)) {
        World world(entry->scenario);
        world.checking = false;
        Outcome outcome = world.run(schedule);
        Comparison simulated = comparisonOf(world, outcome);
        // The real run is forced into the schedule's order by waiting on what the
        // hosts do, each wait bounded; one that a busy machine keeps from its order
        // is tried again, and after three tries left out (and told), never failed.
        std::string problem;
        Comparison real;
        for (int attempt = 0; attempt < 3; ++attempt) {
            problem.clear();
            real = runForReal(entry->scenario, schedule, &problem, GetParam().base);
            if (problem.empty()) break;
        }
        if (!problem.empty()) {
            ++unforced;
            std::printf("not forced into its order: \"%s\": %s\n", formatSchedule(schedule).c_str(), problem.c_str());
            continue;
        }
        ++compared;
        EXPECT_EQ(simulated.codes, real.codes) << GetParam().world << " \"" << formatSchedule(schedule) << "\"";
        EXPECT_EQ(simulated.files, real.files) << GetParam().world << " \"" << formatSchedule(schedule) << "\"";
    }
    RecordProperty("schedules", std::to_string(compared));
    RecordProperty("unforced", std::to_string(unforced));
    EXPECT_GT(compared, 1);
}

INSTANTIATE_TEST_SUITE_P(Worlds, Agreement, ::testing::ValuesIn(places()), [](const auto& param) {
    std::string s;
    for (char c : param.param.world + param.param.base) s += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return s;
});

}  // namespace
}  // namespace sim
