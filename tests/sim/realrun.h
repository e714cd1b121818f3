// The same schedule on the real system, for the agreement of the model with it:
// the world's files made for real under a temporary directory, the program run
// in a child process over the Linux table with every service call counted as
// the simulation counts its points, the hosts as processes of their own that act
// when a point says so, and signals raised at their points. Power cuts have no
// real counterpart and are left out.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "world.h"

namespace sim {

struct Comparison {
    std::vector<int> codes;                    // each run's exit status
    std::map<std::string, std::string> files;  // path below the world's root: bytes
};

// The files of a simulated world, as the comparison sees them: regular files
// below /bbs, the numbers of temporary files' names left out (they hold process
// numbers).
Comparison comparisonOf(const World& world, const Outcome& outcome);

// Runs the schedule for real, the world made in a new directory below `base`
// (its file system is the one tried); `problem` is set (and the result empty)
// when the real run could not be forced into the schedule's order.
Comparison runForReal(const Scenario& scenario, const Schedule& schedule, std::string* problem,
                      const std::string& base = "/tmp");

}  // namespace sim
