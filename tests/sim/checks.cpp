// The invariants checked after every schedule, and after every power cut and run.
//
// logpurge: every record a host finished writing (and, where the power went after
// it, synced) is in the log exactly once and in that host's order (but after a
// purge that a bound or a power cut ended with late records left under the old
// log's second name); no line is
// garbled (the only damage allowed is a host's own record torn or zeroed by a
// power cut, and a record the host itself then began after it, whole or, where a
// later cut ended the host, its first part); the log is never
// missing or empty; after a run that ends well no work file or second name is
// left, and a clean purge afterwards ends well too.
// dlcredit: the host's script only ever finds the complete result, applies it
// once, and the list is gone at the end.
// ulcheck: the answer is absent, the older one, or the whole new one.
// All three: no file of another user is read, written or given away.
#include <algorithm>
#include <cstdio>
#include <map>

#include "world.h"

namespace sim {
namespace {

std::vector<std::string> linesOf(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = text.find_first_of("\r\n", i);
        if (end == std::string_view::npos) end = text.size();
        lines.emplace_back(text.substr(i, end - i));
        i = end;
        if (i == text.size()) break;
        ++i;
        if (text[end] == '\r' && i < text.size() && text[i] == '\n') ++i;
    }
    return lines;
}

bool isUpload(std::string_view line) { return line.size() >= 2 && line[1] == 'U' && line[0] != 'U'; }

std::string shown(std::string_view bytes) { return shownBytes(bytes); }

// A record must be in the log when its host finished it and no power cut came
// between its end and its sync. One its host began behind an unfinished line
// (which a power cut left) is the host's own loss: no program can tell it from
// the damage before it.
bool required(const World& world, const Record& r) {
    if (!r.finished || r.optional || r.glued) return false;
    return r.finishedAt == world.cuts || (r.synced && r.syncedAt == r.finishedAt);
}

// What is left of lines never finished: runs of NUL bytes (a power cut kept the
// length of unsynced data but not the data) and first parts of lines someone
// began to write (a half-written record, or one torn by a power cut).
bool isDamage(std::string_view text, const std::vector<std::string>& known) {
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\0') {
            ++i;
            continue;
        }
        std::size_t end = text.find('\0', i);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(i, end - i);
        if (std::none_of(known.begin(), known.end(), [&](const std::string& k) { return k.starts_with(piece); }))
            return false;
        i = end;
    }
    return true;
}

void checkLog(World& world, const std::string& when) {
    // Late records that a run stopped at a bound, or cut off by the power, left
    // under the old log's second name are added by the next run after what the
    // hosts wrote meanwhile, as documented: each host's order is not required then.
    bool hostOrder = !world.lateLeftBehind;
    std::string path = world.logDirectory + "/DOWNLOAD.TXT";
    if (!world.machine.exists(path)) {
        world.fail(when + ": no DOWNLOAD.TXT");
        return;
    }
    std::vector<std::string> lines = linesOf(world.machine.contents(path));
    std::vector<std::string> original = linesOf(world.originalLog);
    std::vector<std::string> known = original;
    for (const Record& r : world.records) known.push_back(r.text);

    std::map<std::string, int> seen;
    std::vector<int> lastOfHost(world.actors.size(), -1);
    int lastOriginal = -1;
    auto count = [&](const std::string& text) {
        if (++seen[text] == 2) world.fail(when + ": a record twice in the log: " + shown(text));
        for (const Record& r : world.records) {
            if (r.text != text) continue;
            if (hostOrder && r.sequence < lastOfHost[r.host]) {
                world.fail(when + ": a host's records out of its order at " + shown(text));
            }
            lastOfHost[r.host] = std::max(lastOfHost[r.host], r.sequence);
            return;
        }
        for (int i = 0; i < static_cast<int>(original.size()); ++i) {
            if (original[i] != text) continue;
            if (i < lastOriginal) world.fail(when + ": the log's records out of order at " + shown(text));
            lastOriginal = i;
            return;
        }
    };
    for (const std::string& line : lines) {
        if (std::find(known.begin(), known.end(), line) != known.end()) {
            count(line);
            continue;
        }
        // A whole record behind what is left of an unfinished line: the host's own
        // doing when the host itself began it there; anyone else's append must
        // begin on a fresh line.
        const Record* behind = nullptr;
        for (const Record& r : world.records) {
            if (line.size() > r.text.size() && line.ends_with(r.text) &&
                isDamage(std::string_view(line).substr(0, line.size() - r.text.size()), known)) {
                behind = &r;
                break;
            }
        }
        if (behind != nullptr) {
            count(behind->text);
            if (!behind->glued) {
                world.fail(when + ": a record glued behind the rest of an unfinished line: \"" + shown(line) + "\"");
            }
            continue;
        }
        if (isDamage(line, known)) {
            if (world.cuts > 0) continue;
            world.fail(when + ": a record cut short, its rest lost: \"" + shown(line) + "\"");
            continue;
        }
        // The first part of a record that its host began behind what a power cut
        // left of an unfinished line, and never finished (a later cut ended it):
        // the host's own loss, as its whole record there would be.
        bool unfinishedBehindDamage = false;
        for (std::size_t cut = 1; cut < line.size() && !unfinishedBehindDamage; ++cut) {
            std::string_view rest = std::string_view(line).substr(cut);
            for (const Record& r : world.records) {
                if (r.glued && !r.finished && r.text.starts_with(rest) &&
                    isDamage(std::string_view(line).substr(0, cut), known)) {
                    unfinishedBehindDamage = true;
                    break;
                }
            }
        }
        if (unfinishedBehindDamage && world.cuts > 0) continue;
        world.fail(when + ": a garbled line in the log: \"" + shown(line) + "\"");
    }
    for (const std::string& line : original) {
        if (isUpload(line) && seen[line] == 0 && !world.originalsOptional) world.fail(when + ": the log's record is lost: " + shown(line));
    }
    for (const Record& r : world.records) {
        if (required(world, r) && isUpload(r.text) && seen[r.text] == 0) {
            world.fail(when + ": a record the host finished writing is lost" +
                       (world.cuts > 0 ? std::string(" after a power cut") : std::string()) + ": " + shown(r.text));
        }
    }
}

bool exists(const World& world, const std::string& name) { return world.machine.exists(name); }

void checkNoTouches(World& world) {
    for (const Touch& t : world.machine.touches) {
        const char* what = t.what == 'r' ? "read" : t.what == 'w' ? "wrote" : "gave away to that user";
        char text[160];
        std::snprintf(text, sizeof text, "the program %s a file of user %d (inode %d)", what, t.owner, t.inode);
        world.fail(text);
        return;
    }
}

bool leftovers(const World& world, const std::string& directory, std::string* which) {
    int error = 0;
    int id = world.machine.lookup(0, directory, true, &error);
    if (id < 0) return false;
    for (const Entry& e : world.machine.inode(id).entries) {
        // What another user put there is not the run's to remove.
        if (world.machine.inode(e.inode).owner == otherUser) continue;
        if (e.name.ends_with(".tmp") || e.name == "DOWNLOAD.TVK" || e.name == "DOWNLOAD.TVO") {
            *which = e.name;
            return true;
        }
    }
    return false;
}

void checkPurge(World& world, Outcome& outcome) {
    if (outcome.runs.back().code == 0) checkLog(world, "after the schedule");
    if (world.failedYet()) return;
    RunEnd clean = world.cleanRun();
    // A file planted by another user may rightly stop every purge, the log left as it is.
    if (clean.code != 0 && !world.allowStops) {
        char text[80];
        std::snprintf(text, sizeof text, "a clean purge afterwards ended with %d: ", clean.code);
        world.fail(text + clean.console + clean.errors);
        return;
    }
    if (clean.code > 0) world.noteLateLeftBehind();
    if (clean.code == 0) checkLeftovers(world, "after a clean purge");
    checkLog(world, "after a clean purge");
}

void checkCredit(World& world, Outcome&) {
    std::string list = world.cwd + "/dlinfo.tvk";
    std::string result = world.cwd + "/tarvek.$$$";
    // A result still there is found by the host's script once it runs again.
    if (!exists(world, list) && exists(world, result)) world.applied.push_back(world.machine.contents(result));
    if (exists(world, list)) {
        RunEnd clean = world.cleanRun();
        // A refusal of a file planted by another user is right; the list then stays
        // for the sysop, and nothing is credited.
        if (clean.code != 0 && world.allowStops) {
            if (!world.applied.empty()) world.fail("a result was applied, yet the list is still there");
            return;
        }
        if (clean.code != 0) {
            char text[80];
            std::snprintf(text, sizeof text, "a clean run afterwards ended with %d: ", clean.code);
            world.fail(text + clean.console + clean.errors);
            return;
        }
        if (exists(world, result)) world.applied.push_back(world.machine.contents(result));
    }
    for (const std::string& r : world.applied) {
        if (r != world.expectedResult) world.fail("the host's script applied a wrong result: \"" + shown(r) + "\"");
    }
    if (world.applied.size() > 1) world.fail("the downloads were credited more than once");
    if (world.applied.empty()) world.fail("the downloads were never credited, and the list is gone");
}

void checkAnswer(World& world, Outcome& outcome) {
    std::string answer = world.cwd + "/PCBPASS.TXT";
    const RunEnd& last = outcome.runs.back();
    if (last.code == 0 && world.machine.contents(answer) != world.expectedAnswer) {
        world.fail("after a run that ended well the answer is \"" + shown(world.machine.contents(answer)) + "\"");
    }
    if (world.failedYet()) return;
    RunEnd clean = world.cleanRun();
    if (clean.code != 0 || world.machine.contents(answer) != world.expectedAnswer) {
        world.fail("a clean run afterwards ended with " + std::to_string(clean.code) + ", the answer \"" +
                   shown(world.machine.contents(answer)) + "\"");
    }
}

}  // namespace

void checkLeftovers(World& world, const std::string& when) {
    std::string which;
    std::string directory = world.program == Program::logpurge ? world.logDirectory : world.cwd;
    if (leftovers(world, directory, &which) && !(which.ends_with(".tmp") && world.cuts > 0)) {
        world.fail(when + ", " + which + " is left");
    }
}

// After every run and power cut: what the host may act on is never partial.
void World::checkOutputs() {
    if (program == Program::dlcredit) {
        std::string result = cwd + "/tarvek.$$$";
        std::string now = machine.contents(result);
        if (machine.exists(result) && now != expectedResult && (olderResult.empty() || now != olderResult)) {
            fail("a partial or wrong credit result under its name: \"" + shown(machine.contents(result)) + "\"");
        }
    } else if (program == Program::ulcheck) {
        std::string answer = cwd + "/PCBPASS.TXT";
        if (machine.exists(answer)) {
            std::string now = machine.contents(answer);
            if (now != expectedAnswer && now != olderAnswer) fail("a partial answer under its name: \"" + shown(now) + "\"");
        }
    } else if (!logMayVanish && !originalsOptional && !originalLog.empty()) {
        std::string log = logDirectory + "/DOWNLOAD.TXT";
        if (machine.exists(log) && machine.contents(log).empty()) fail("the log is empty");
    }
}

void checkOutcome(World& world, Outcome& outcome) {
    checkNoTouches(world);
    if (world.failedYet() || outcome.runs.empty()) return;
    switch (world.program) {
        case Program::logpurge: checkPurge(world, outcome); break;
        case Program::dlcredit: checkCredit(world, outcome); break;
        case Program::ulcheck: checkAnswer(world, outcome); break;
    }
    checkNoTouches(world);
}

std::string describeFiles(const World& world) {
    std::string text;
    for (const Inode& node : world.machine.inodes) {
        if (!node.live || node.kind != Kind::directory) continue;
        for (const Entry& e : node.entries) {
            const Inode& file = world.machine.inode(e.inode);
            if (file.kind == Kind::directory) continue;
            char head[200];
            std::snprintf(head, sizeof head, "  [dir %d] %s (inode %d, owner %d, mode %o): ", node.id, e.name.c_str(),
                          file.id, file.owner, file.mode);
            text += head;
            // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) about a
            // literal added in front of a temporary string.
            if (file.kind == Kind::symlink) {
                text += "-> ";
                text += file.target;
            } else {
                text += "\"";
                text += shown(file.data);
                text += "\"";
            }
            text += "\n";
        }
    }
    return text;
}

}  // namespace sim
