// The other processes of the machine: hosts that write the log in their own
// ways, the host's script, another user who plants files or holds a lock. Each
// is a list of actions, and each action a few system calls done at one point of
// the schedule; an open that must wait for a lease holds the action up until
// the kernel lets it through.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine.h"

namespace sim {

enum class Op : uint8_t {
    openAppend,  // open for writing in append mode (O_APPEND)
    openWrite,   // open for writing without it, as a DOS program does
    openTrunc,   // open for writing, truncating the file
    seekEnd,
    write,       // `text`, or the part `part` of record `record`
    sync,
    close,
    remove,        // unlink `path`
    renameOver,    // rename `text` (a path) over `path`
    createAs,      // a new file `path` holding `text`, with owner and mode
    hardLink,      // a second name `path` for the file `text`
    symLink,       // a symbolic link `path` to `text`
    lockDirectory, // flock the directory `path`, exclusively, waiting
    writeLease,    // open `path` for writing and take a write lease on it
    renewLease,    // let the lease go and take it again at once
    rotate,        // what the host wrote so far may go: it truncates or replaces the log next
    markWritten,   // record `record` now stands in the log, on the disk
};

struct ActorOp {
    ActorOp(Op o, std::string p = {}, std::string t = {}, int r = -1, int half = -1, Uid who = hostUser, int m = 0644)
        : op(o), path(std::move(p)), text(std::move(t)), record(r), part(half), owner(who), mode(m) {}
    Op op;
    std::string path;
    std::string text;
    int record = -1;  // a host record, for the checks
    int part = -1;    // -1: the whole record; 0, 1: its halves
    Uid owner = hostUser;
    int mode = 0644;
};

struct Actor {
    std::string name;
    Uid uid = hostUser;
    std::string cwd = "/";
    std::vector<std::vector<ActorOp>> actions;
    // Every timerPeriod ms, the action timerAction runs by itself (0: never).
    int64_t timerPeriod = 0;
    std::vector<ActorOp> timerAction;
    int64_t nextTimer = 0;
    // Where it stands.
    std::size_t nextAction = 0;
    std::size_t nextOp = 0;
    bool inAction = false;  // an action begun and held up at an open
    int deferred = 0;       // actions placed while it was held up, to run once it may
    int pid = 0;
    int description = -1;
    int heldInode = -1;  // the file its waiting open has found
};

// A record a host writes: its text without the line end.
struct Record {
    int host;
    int sequence;  // its place among that host's records
    std::string text;
    bool started = false;
    bool finished = false;
    bool synced = false;
    bool glued = false;  // the host itself began it after an unfinished line
    bool optional = false;  // a rotation of the log dropped it with the host's consent
    bool noLineEnd = false;  // the host writes it without CR LF: the log's last line stays open
    int finishedAt = -1;  // the number of power cuts before it was finished
    int syncedAt = -1;
};

}  // namespace sim
