// The table's open files and their names.
#include "dos/dos16/dos16_files.h"

#include <cstring>

#include "dos/dos16/dos16_calls.h"
#include "dos/dos16/dos16_names.h"
#include "dos/dos16/dos16_raw.h"

namespace {

constexpr int trackedFileCount = 12;

// eraseAtClose: the old file a replacement put aside.
struct TrackedFile {
    bool inUse;
    bool eraseAtClose;
    uint8_t accessMode;
    DosHandle handle;
    char name[nameCapacity];
};
TrackedFile tracked[trackedFileCount];

TrackedFile* trackedOf(DosHandle handle) {
    for (TrackedFile& file : tracked) {
        if (file.inUse && file.handle == handle) return &file;
    }
    return nullptr;
}

FileAccess fileAccessOf(uint8_t accessMode) {
    uint8_t access = accessMode & 0x07;
    return access == 0 ? FileAccess::read : access == 1 ? FileAccess::write : FileAccess::readWrite;
}

// A handle of the table on a file being replaced, and where it stood.
struct HeldPlace {
    DosHandle handle;
    uint8_t accessMode;
    int64_t position;
};

// Opens `name` again onto the handle number the place had, and moves to its place.
void reopen(const HeldPlace& place, const char* name, bool eraseAtClose) {
    DosHandle handle = noHandle;
    if (openNamed(name, place.accessMode, &handle) != 0) return;
    if (handle != place.handle) {
        // Function 46h makes the wanted number a duplicate of the new handle.
        DosRegisters force{0x4600, handle, place.handle, 0, 0, 0};
        DosError forced = dosCall(force);
        DosRegisters close{0x3E00, handle, 0, 0, 0, 0};
        dosCall(close);
        if (forced != 0) return;
    }
    keepOpenFile(place.handle, name, place.accessMode);
    trackedOf(place.handle)->eraseAtClose = eraseAtClose;
    int64_t position = 0;
    movePointerOf(openFiles, place.handle, place.position, seekFromStart, &position);
}

}  // namespace

void keepOpenFile(DosHandle handle, const char* name, uint8_t accessMode, bool cached) {
    for (TrackedFile& file : tracked) {
        if (file.inUse) continue;
        file.inUse = true;
        file.eraseAtClose = false;
        file.accessMode = accessMode;
        file.handle = handle;
        fullNameOf(name, file.name);
        break;
    }
    if (cached) adoptHandle(openFiles, handle, fileAccessOf(accessMode));
}

const char* nameOfOpenFile(DosHandle handle) {
    TrackedFile* file = trackedOf(handle);
    return file ? file->name : nullptr;
}

DosError closeOpenFile(DosHandle handle) {
    DosError code = releaseHandle(openFiles, handle);
    if (TrackedFile* file = trackedOf(handle)) {
        if (file->eraseAtClose) eraseNamed(file->name);
        *file = TrackedFile{};
    }
    return code;
}

void closeOpenFilesOn(const char* name) {
    char full[nameCapacity];
    fullNameOf(name, full);
    for (TrackedFile& file : tracked) {
        if (!file.inUse || std::strcmp(file.name, full) != 0) continue;
        dropHeldBytes(openFiles, file.handle);
        releaseHandle(openFiles, file.handle);
        file = TrackedFile{};
    }
}

void renameOpenFilesOn(const char* from, const char* to) {
    char fullFrom[nameCapacity], fullTo[nameCapacity];
    fullNameOf(from, fullFrom);
    fullNameOf(to, fullTo);
    for (TrackedFile& file : tracked) {
        if (file.inUse && std::strcmp(file.name, fullFrom) == 0) std::memcpy(file.name, fullTo, sizeof fullTo);
    }
}

void eraseFilesPutAside() {
    for (TrackedFile& file : tracked) {
        if (file.inUse && file.eraseAtClose) closeOpenFile(file.handle);
    }
}

DosError replaceExisting(const char* from, const char* to) {
    char full[nameCapacity];
    fullNameOf(to, full);
    HeldPlace places[trackedFileCount];
    int held = 0;
    for (TrackedFile& file : tracked) {
        if (!file.inUse || std::strcmp(file.name, full) != 0) continue;
        HeldPlace& place = places[held++];
        place = HeldPlace{file.handle, file.accessMode, 0};
        if (DosError code = movePointerOf(openFiles, file.handle, 0, seekFromCurrent, &place.position)) return code;
    }
    if (held == 0) {
        // Nobody here reads the old file: it goes, and the new one takes its name.
        if (DosError code = eraseNamed(to)) return code;
        return renameNamed(from, to);
    }
    // The old file is closed for the renames (SHARE refuses to rename an open file),
    // renamed aside, and opened again under the same handle numbers at the same places.
    for (int i = 0; i < held; ++i) {
        releaseHandle(openFiles, places[i].handle);
        *trackedOf(places[i].handle) = TrackedFile{};
    }
    char aside[nameCapacity];
    DosError code = createUnique(to, "OLD", aside, sizeof aside,
                                 [&](const char* candidate) { return renameNamed(to, candidate); });
    bool putAside = code == 0;
    if (putAside) {
        code = renameNamed(from, to);
        // A file made under the name meanwhile keeps it; the old one then stays
        // aside, whole, and is not erased.
        if (code != 0 && renameNamed(aside, to) == 0) putAside = false;
    }
    for (int i = 0; i < held; ++i) reopen(places[i], putAside ? aside : to, putAside && code == 0);
    return code;
}
