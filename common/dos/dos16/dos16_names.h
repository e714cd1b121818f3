// Names as DOS takes them: a name's directory and the names beside it, the full
// name DOS knows a file by, its attributes, and the calls by name that the table's
// services are made of.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "dos/dos16/dos16_calls.h"

inline constexpr int nameCapacity = 128;  // a DOS path with its drive and terminator, as function 60h gives it
inline constexpr uint16_t attributeReadOnly = 0x01;
inline constexpr uint16_t attributeHidden = 0x02;
inline constexpr uint16_t attributeDirectory = 0x10;

// The length of a name's directory part, with its last separator or its drive.
std::size_t directoryLength(const char* name);
// The name in name's directory with the final name given; false when it is too long.
bool nameBeside(const char* name, const char* finalName, char* out, std::size_t capacity);
// The full name DOS knows a file by (function 60h), or the name in capitals
// where DOS cannot tell it.
void fullNameOf(const char* name, char (&full)[nameCapacity]);

// The attributes of an existing entry (function 4300h).
DosError attributesOf(const char* name, uint16_t* attributes);
bool isReadOnlyFile(const char* name);

DosError eraseNamed(const char* name);
// Never replaces: DOS refuses an existing target with 5.
DosError renameNamed(const char* from, const char* to);
// The open of 3Dh with the access-and-sharing byte as this DOS takes it (bit 7,
// openNoLink, dropped; the access alone before DOS 3).
DosError openNamed(const char* name, uint8_t accessMode, DosHandle* handle);
// Creates `name` new (function 5Bh, DOS 3 and later): an existing entry refuses
// with 5. A DOS before 3 has no such create: the name is looked at first.
DosError createNamedNew(const char* name, uint16_t attributes, DosHandle* handle);
// Writes every buffer of DOS to the disk (function 0Dh): directory entries too.
void flushDosBuffers();

// A new name in the directory of `name`, ~UC0nnnn with the extension given, as
// DOS names allow (eight characters and an extension), made by create (a create
// or a rename to it) and tried again while create refuses it with 5 because the
// name is taken. So nothing can take the name between finding and making it.
template <typename Create>
DosError createUnique(const char* name, const char* extension, char* madeName, std::size_t capacity, Create create) {
    static const char digits[] = "0123456789ABCDEF";
    uint16_t seed = timerTicks();
    for (uint16_t attempt = 0; attempt < 4096; ++attempt) {
        auto number = static_cast<uint16_t>(seed + attempt * 40503u);
        char finalName[13] = {'~', 'U', 'C', '0', digits[number >> 12 & 0xF], digits[number >> 8 & 0xF],
                              digits[number >> 4 & 0xF], digits[number & 0xF], '.', extension[0], extension[1],
                              extension[2], 0};
        if (!nameBeside(name, finalName, madeName, capacity)) return errPathNotFound;
        DosError code = create(madeName);
        if (code != errAccessDenied) return code;
        // A name taken already, or a directory DOS refuses to write: the latter
        // refuses every name, so the attempts end there.
        uint16_t attributes = 0;
        if (attributesOf(madeName, &attributes) != 0) return code;
    }
    return errAccessDenied;
}
