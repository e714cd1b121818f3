// The exhaustive and the random exploration.
#include "explore.h"

#include <algorithm>

namespace sim {
namespace {

// The exhaustive search picks by point number, so a point gets one signal and not four, while
// neighbouring points get different ones: point 6 takes index 2, which is signal 1. The random
// search draws the index instead.
constexpr uint8_t signalRotation[] = {15, 2, 1, 3};  // SIGTERM, SIGINT, SIGHUP, SIGQUIT

struct Search {
    const ScenarioEntry& entry;
    int level;  // events in the schedules of this round
    Found found;
    // Indexed like the world's actors, so an event's actor number can be used on it directly.
    std::vector<int> actionsOf;  // per actor: how many actions it has
};

// The power cuts worth trying at a point: every fate of unsynced data where there
// is any, and every fate of the unsynced directory changes that keeps or drops
// one change against the others.
std::vector<Event> cutsAt(uint32_t point, uint8_t flags, int pending) {
    std::vector<Event> cuts;
    std::vector<LossKind> losses = {LossKind::lost};
    if (flags & pointUnsynced) losses = {LossKind::lost, LossKind::kept, LossKind::torn, LossKind::zeroed};
    for (LossKind loss : losses) {
        Event e;
        e.point = point;
        e.kind = EventKind::powerCut;
        e.loss = loss;
        e.dirFate = DirFate::noneKept;
        cuts.push_back(e);
        if (pending == 0) continue;
        e.dirFate = DirFate::allKept;
        cuts.push_back(e);
        // With a single pending change, keeping only that one is the same as keeping all, so the
        // loop starts at two.
        for (int k = 0; pending > 1 && k < pending; ++k) {
            e.dirFate = DirFate::onlyKept;
            e.arg = static_cast<uint32_t>(k);
            cuts.push_back(e);
            // With two pending changes, keeping all but one is the same as keeping only the other,
            // so these cuts are added from three on.
            if (pending > 2) {
                e.dirFate = DirFate::allButKept;
                cuts.push_back(e);
            }
        }
    }
    return cuts;
}

// Extends schedule (whose run gave outcome) by `left` more events, in every way
// the bounds allow; false once a failure has been found.
bool extend(Search& search, const Schedule& schedule, const Outcome& outcome, int left) {
    const Bounds& bounds = search.entry.bounds;
    int placedActions = 0;
    bool faultPlaced = false;
    std::vector<int> placedOf(search.actionsOf.size(), 0);
    for (const Event& e : schedule.events) {
        if (e.kind == EventKind::action) {
            ++placedActions;
            ++placedOf[e.actor];
        } else {
            faultPlaced = true;
        }
    }
    // A new event never goes before the last one, so the events stay sorted and the same set at
    // different points is not built twice. The same point is allowed again, which tries two actors
    // there in both orders.
    uint32_t from = schedule.events.empty() ? 0 : schedule.events.back().point;
    auto tryEvent = [&](const Event& e) {
        Schedule next = schedule;
        next.events.push_back(e);
        Outcome result = runSchedule(search.entry.scenario, next);
        ++search.found.schedules;
        // Only a schedule of full length is judged. A shorter one that fails was already judged as
        // the full length of an earlier round, so here it serves only as a stem for longer ones.
        if (left == 1) {
            if (result.failed) {
                search.found.failed = true;
                search.found.schedule = next;
                search.found.failure = result.failure;
                search.found.files = result.summary;
                // False goes up through every level of the recursion and ends the round, leaving
                // the first failure in found.
                return false;
            }
            return true;
        }
        return extend(search, next, result, left - 1);
    };
    for (uint32_t p = from; p < outcome.points; ++p) {
        uint8_t flags = p < outcome.flags.size() ? outcome.flags[p] : 0;
        if (flags & pointWaiting) continue;
        if (placedActions < bounds.actions && (flags & pointAfterCall)) {
            for (std::size_t a = 0; a < search.actionsOf.size(); ++a) {
                // An event names the actor and not the action, so counting the events already
                // placed for that actor is enough to know whether it has one left.
                if (placedOf[a] >= search.actionsOf[a]) continue;
                Event e;
                e.point = p;
                e.kind = EventKind::action;
                e.actor = static_cast<uint8_t>(a);
                if (!tryEvent(e)) return false;
            }
        }
        // One signal or power cut per schedule at most. The test stands after the actions, so host
        // actions can still be placed behind a fault.
        if (faultPlaced) continue;
        // A signal after a call that did nothing in the kernel (a read served from
        // the read-ahead, a pause) finds the files and the run's discards as at the
        // point before.
        if (bounds.signals && (flags & pointAfterCall)) {
            Event e;
            e.point = p;
            e.kind = EventKind::signal;
            e.signal = signalRotation[p % 4];
            if (!tryEvent(e)) return false;
        }
        bool cutAllowed = bounds.cuts && (bounds.cutsWithActions || placedActions == 0);
        // A cut with actions still to place comes only where the schedule ends
        // with them placed: the last event is the cut's only in the round with no
        // actions left, so the search never places a cut and then nothing.
        if (cutAllowed && (flags & pointAfterChange)) {
            // An action placed at this point may itself leave unsynced data or
            // changes, which the point's marks (made before it) do not show.
            int pending = p < outcome.pending.size() ? outcome.pending[p] : 0;
            // The next point's count includes what an action at this point left: 0 pending here
            // and 2 at the next gives cuts for 2.
            if (p + 1 < outcome.pending.size()) pending = std::max<int>(pending, outcome.pending[p + 1]);
            // This changes only the local copy, and only after the test above, so it widens the
            // fates tried at this point without letting in further points.
            if (placedActions > 0) flags |= pointUnsynced;
            for (const Event& e : cutsAt(p, flags, pending)) {
                // Where cuts and actions may not be mixed, nothing could follow the cut, so it is
                // tried only as the last event.
                if (!bounds.cutsWithActions && left > 1) break;
                if (!tryEvent(e)) return false;
            }
        }
    }
    return true;
}

// splitmix64: the same numbers everywhere.
uint64_t mix(uint64_t x) {
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

struct Random {
    uint64_t state;
    // Each output is also the next state, so the order and number of draws decide all that
    // follows. One more draw anywhere in randomSchedule changes the schedules that a known seed
    // and index stand for.
    uint64_t next() { return state = mix(state); }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : static_cast<uint32_t>(next() % n); }
};

// The generator is started from the seed and the index alone, so schedule i can be made again
// without making those before it, given the same scenario and span.
Schedule randomSchedule(const ScenarioEntry& entry, const World& shape, uint32_t span, uint64_t seed, uint64_t i) {
    Random random{mix(seed) ^ mix(i + 0x51ED)};
    Schedule schedule;
    for (std::size_t a = 0; a < shape.actors.size(); ++a) {
        for (std::size_t k = 0; k < shape.actors[a].actions.size(); ++k) {
            // Each action is placed with a chance of 7 in 10. The event does not say which action
            // it is, since k only counts them.
            if (random.below(10) < 7) {
                Event e;
                e.point = random.below(span);
                e.kind = EventKind::action;
                e.actor = static_cast<uint8_t>(a);
                schedule.events.push_back(e);
            }
        }
    }
    // Zero, one or two faults, so two faults in one schedule come only from the random search.
    uint32_t faults = random.below(3);
    for (uint32_t f = 0; f < faults; ++f) {
        Event e;
        e.point = random.below(span);
        // Where both kinds are allowed, half of the faults are cuts. Where only one is, no draw is
        // spent on the choice.
        bool cut = entry.bounds.cuts && (!entry.bounds.signals || random.below(2) == 0);
        if (!cut && !entry.bounds.signals) continue;
        if (cut) {
            e.kind = EventKind::powerCut;
            // The bounds of 5 here and on the next line are tied to the enumerators' values: a
            // kind added with value 5 or more is not drawn until they grow.
            e.loss = static_cast<LossKind>(random.below(5));
            e.dirFate = static_cast<DirFate>(random.below(5));
            // The low 16 bits hold a whole mask for DirFate::mask, otherwise a number from 0 to 3
            // where cutsAt puts the index of a change. The high 16 bits are random in either case.
            e.arg = static_cast<uint32_t>(random.below(0x10000) << 16 | random.below(e.dirFate == DirFate::mask ? 0x10000 : 4));
        } else {
            e.kind = EventKind::signal;
            e.signal = signalRotation[random.below(4)];
        }
        schedule.events.push_back(e);
    }
    // Events must be in order of their points. The stable sort keeps events of one point as they
    // were drawn, actions before faults, so the result does not depend on the library's sort.
    std::stable_sort(schedule.events.begin(), schedule.events.end(),
                     [](const Event& a, const Event& b) { return a.point < b.point; });
    return schedule;
}

}  // namespace

// A new world for every run, so nothing carries over from one schedule to the next.
Outcome runSchedule(const Scenario& scenario, const Schedule& schedule) {
    World world(scenario);
    return world.run(schedule);
}

// Goes by rounds of growing length, so a failure is reported with as few events as the bounds
// allow. Later rounds run the shorter stems again, so the count returned is of runs, not of
// different schedules.
Found exploreExhaustively(const ScenarioEntry& entry) {
    World shape(entry.scenario);
    std::vector<int> actionsOf;
    for (const Actor& a : shape.actors) actionsOf.push_back(static_cast<int>(a.actions.size()));
    // One level per action and one for the single fault: 2 actions with signals allowed gives
    // rounds 0 to 3.
    int maxLevel = entry.bounds.actions + (entry.bounds.signals || entry.bounds.cuts ? 1 : 0);
    uint64_t schedules = 0;
    for (int level = 0; level <= maxLevel; ++level) {
        Search search{entry, level, Found{}, actionsOf};
        Schedule empty;
        Outcome base = runSchedule(entry.scenario, empty);
        ++search.found.schedules;
        if (level == 0) {
            if (base.failed) {
                search.found.failed = true;
                search.found.failure = base.failure;
                search.found.files = base.summary;
            }
        } else {
            extend(search, empty, base, level);
        }
        schedules += search.found.schedules;
        if (search.found.failed) {
            search.found.schedules = schedules;
            return search.found;
        }
    }
    Found none;
    none.schedules = schedules;
    return none;
}

Found exploreRandomly(const ScenarioEntry& entry, uint64_t seed, uint64_t first, uint64_t count) {
    World shape(entry.scenario);
    Outcome base = runSchedule(entry.scenario, Schedule{});
    // Twice the undisturbed run and a little more, because events can make a run longer: 40 points
    // give a span of 88.
    uint32_t span = base.points * 2 + 8;
    Found found;
    // The range is half open: first 100 and count 50 try 100 to 149, so separate calls can share
    // out the indexes.
    for (uint64_t i = first; i < first + count; ++i) {
        Schedule schedule = randomSchedule(entry, shape, span, seed, i);
        Outcome outcome = runSchedule(entry.scenario, schedule);
        ++found.schedules;
        if (outcome.failed) {
            found.failed = true;
            found.schedule = shrink(entry.scenario, schedule);
            // Shrinking without a condition may end at another failure than the one found, so the
            // message and files are taken from a run of the shrunk schedule.
            Outcome again = runSchedule(entry.scenario, found.schedule);
            found.failure = again.failure;
            found.files = again.summary;
            return found;
        }
    }
    return found;
}

namespace {

// The words of a failure without its numbers, which tell one schedule from another.
std::string kindOf(const Scenario& scenario, const std::string& failure, bool* known) {
    if (const Scenario::KnownFault* k = scenario.knownAs(failure)) {
        *known = true;
        return k->fault;
    }
    *known = false;
    std::string words;
    std::size_t start = failure.starts_with("at point") ? failure.find(": ") + 2 : 0;
    for (std::size_t i = start; i < failure.size() && words.size() < 70; ++i) {
        char c = failure[i];
        // What follows a quote or a line break is file contents, which differ between schedules.
        // Digits go too: "ended with 3: " becomes "ended with : ".
        if (c == '\n' || c == '"') break;
        if (c >= '0' && c <= '9') continue;
        words += c;
    }
    return words;
}

}  // namespace

// Unlike exploreRandomly it does not stop at a failure, but counts failures by kind and keeps one
// shrunk example of each.
Tally exploreRandomlyOnward(const ScenarioEntry& entry, uint64_t seed, uint64_t first, uint64_t count) {
    World shape(entry.scenario);
    Outcome base = runSchedule(entry.scenario, Schedule{});
    uint32_t span = base.points * 2 + 8;
    Tally tally;
    for (uint64_t i = first; i < first + count; ++i) {
        Schedule schedule = randomSchedule(entry, shape, span, seed, i);
        Outcome outcome = runSchedule(entry.scenario, schedule);
        ++tally.schedules;
        if (!outcome.failed) continue;
        bool known = false;
        std::string kind = kindOf(entry.scenario, outcome.failure, &known);
        FailureKind* seen = nullptr;
        for (FailureKind& k : tally.kinds) {
            if (k.kind == kind) seen = &k;
        }
        if (seen == nullptr) {
            FailureKind k;
            k.kind = kind;
            k.known = known;
            k.firstIndex = i;
            // Shrinking costs many runs, so it is done only for the first of a kind. The condition
            // keeps it from sliding into a failure of another kind.
            k.schedule = shrink(entry.scenario, schedule, [&](const std::string& f) {
                bool sameKnown = false;
                return kindOf(entry.scenario, f, &sameKnown) == kind;
            });
            k.failure = runSchedule(entry.scenario, k.schedule).failure;
            tally.kinds.push_back(std::move(k));
            // The pointer is good only until the next push_back, which may move the elements, so
            // it is looked up anew for each failure.
            seen = &tally.kinds.back();
        }
        ++seen->count;
    }
    return tally;
}

// Greedy: first drops events one at a time, starting over after each success, and moves events
// earlier only when none can be dropped. Each change removes an event or lowers a point, so it
// ends.
Schedule shrink(const Scenario& scenario, const Schedule& failing, const std::function<bool(const std::string&)>& same) {
    Schedule best = failing;
    auto fails = [&](const Schedule& s) {
        Outcome outcome = runSchedule(scenario, s);
        return outcome.failed && (!same || same(outcome.failure));
    };
    for (bool changed = true; changed;) {
        changed = false;
        for (std::size_t i = 0; i < best.events.size(); ++i) {
            Schedule fewer = best;
            fewer.events.erase(fewer.events.begin() + static_cast<std::ptrdiff_t>(i));
            if (fails(fewer)) {
                best = fewer;
                changed = true;
                break;
            }
        }
        if (changed) continue;
        for (std::size_t i = 0; i < best.events.size() && !changed; ++i) {
            // The event before is the lower limit, which keeps the schedule sorted.
            uint32_t floor = i == 0 ? 0 : best.events[i - 1].point;
            // The earliest point where it still fails, found by halving the distance.
            while (best.events[i].point > floor) {
                Schedule earlier = best;
                // Always below the current point, so each step narrows the range. From 20 with
                // floor 0 it tries 10; if that fails it tries 5, and if 5 passes the floor becomes
                // 6 and 8 is next.
                uint32_t mid = floor + (best.events[i].point - floor) / 2;
                earlier.events[i].point = mid;
                if (fails(earlier)) {
                    best = earlier;
                    changed = true;
                } else {
                    floor = mid + 1;
                }
            }
        }
    }
    return best;
}

// The schedule is printed in formatSchedule's form, with the files last, one per line.
std::string describeFailure(const Scenario& scenario, const Found& found, uint64_t seed) {
    std::string text = "scenario " + scenario.name + " seed " + std::to_string(seed) + " schedule \"" +
                       formatSchedule(found.schedule) + "\" (" + std::to_string(found.schedules) +
                       " schedules run): " + found.failure + "\n";
    if (const Scenario::KnownFault* known = scenario.knownAs(found.failure)) text += "  known fault: " + known->fault + "\n";
    text += found.files;
    return text;
}

}  // namespace sim
