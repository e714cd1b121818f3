// Turning a DOS name into a path on this system. Backslashes and slashes both
// separate directories; "X:" stands for the directory in BBS_DRIVE_X; each
// component is found as the one entry of its directory that matches it without
// regard to ASCII letter case. So a name always reaches the entry that exists
// under another case, and nothing makes a second file that differs from one only
// in case. A directory that holds two such entries (DOWNLOAD.TXT and
// download.txt) is refused with 5 for that name: on the host's own disk there can
// be only one, and taking either could read one file where another program (or
// the host) writes the other.
#pragma once

#include <sys/stat.h>

#include "dos/dos.h"

inline constexpr int pathCapacity = 1024;

struct ResolvedName {
    char path[pathCapacity];  // the system's path: existing components in their own spelling
    int length;
    int finalStart;           // offset in path of the final component (0 when it is all there is)
    bool exists;              // the final component names an existing entry
    struct stat info;         // that entry's status (symbolic links followed), when it exists
    // Set with the refusal (5) of a component that two entries of its directory
    // answer to: path is that directory, the two are the first two such names in
    // byte order.
    bool ambiguous;
    char clash[2][256];
};

// Resolves name into out. Fails with 3 when a directory on the way is missing or
// is not a directory, the drive has no mapping, or the path is too long; with 5
// when a directory on the way may not be searched, or holds two entries that
// differ only in case for a component (ambiguous); a missing final component is
// not a failure (exists is false, the spelling as given kept).
DosError resolveName(const char* name, ResolvedName& out);

// True when the resolved name is itself an existing directory (a root, say).
bool directoryIsThere(const ResolvedName& name);

// For the sysop: the system's path of a name, or how far it could be followed and
// why not further, as zero-terminated text.
void describeResolution(const char* name, char* text, uint16_t capacity);
// For the sysop: "the directory P may not be written by USER" when the directory
// that holds the name refuses this user new entries, else empty text.
void describeUnwritableDirectory(const char* name, char* text, uint16_t capacity);

// The directory that holds the resolved entry, as a path ("." for the current one).
void directoryOf(const ResolvedName& name, char (&directory)[pathCapacity]);

// Offset of the final component in a DOS name as given (after its last separator
// or its drive prefix).
int finalComponentOffset(const char* name);

bool isDosSeparator(char c);

// A regular file with no write permission bit: DOS's read-only attribute.
bool isReadOnlyFile(const struct stat& info);
