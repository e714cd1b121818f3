// The worlds the exploration runs the programs in: a short log and the files
// around it as a purge, a download or an upload check finds them, after a clean
// run or after one that a signal or a power cut ended, with hosts of every kind
// and another user beside them.
#pragma once

#include <string>
#include <vector>

#include "world.h"

namespace sim {

// How far the exhaustive exploration goes in a scenario.
struct Bounds {
    int actions = 2;       // placements of host actions
    bool signals = true;   // and one signal
    bool cuts = true;      // or one power cut
    bool cutsWithActions = true;  // a cut together with the actions (else only alone)
};

struct ScenarioEntry {
    Scenario scenario;
    Bounds bounds;
};

const std::vector<ScenarioEntry>& allScenarios();
const ScenarioEntry* findScenario(const std::string& name);

}  // namespace sim
