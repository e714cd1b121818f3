// Names as DOS takes them, and the calls by name.
#include "dos/dos16/dos16_names.h"

#include <cstring>

namespace {

// Splits and joins DOS names, brings them to one comparable form, and wraps the INT 21h calls that
// take a name. Each wrapper loads the registers with near offsets of its texts and returns DOS's
// error code, 0 for success. Where a function needs DOS 3, an older DOS gets a substitute.
bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }

}  // namespace

// "C:\LOG\A.TXT" gives 7, "A:X" gives 2 and a bare name 0.
std::size_t directoryLength(const char* name) {
    std::size_t length = 0;
    for (std::size_t i = 0; name[i] != 0; ++i) {
        if (isSeparator(name[i])) length = i + 1;
    }
    return length;
}

bool nameBeside(const char* name, const char* finalName, char* out, std::size_t capacity) {
    std::size_t prefix = directoryLength(name);
    std::size_t rest = std::strlen(finalName);
    // The 1 is for the terminator, which the second copy brings along; on failure out is
    // untouched.
    if (prefix + rest + 1 > capacity) return false;
    std::memcpy(out, name, prefix);
    std::memcpy(out + prefix, finalName, rest + 1);
    return true;
}

void fullNameOf(const char* name, char (&full)[nameCapacity]) {
    DosRegisters r{0x6000, 0, 0, 0, offsetOf(name), offsetOf(full)};
    if (dosAtLeast(3, 0) && dosCall(r) == 0) return;
    // This fallback adds no drive or directory, so a relative name stays relative, and it cuts the
    // name at 127 characters.
    std::size_t i = 0;
    for (; name[i] != 0 && i + 1 < nameCapacity; ++i) {
        char c = name[i];
        full[i] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c == '/' ? '\\' : c;
    }
    full[i] = 0;
}

DosError attributesOf(const char* name, uint16_t* attributes) {
    DosRegisters r{0x4300, 0, 0, offsetOf(name), 0, 0};
    DosError code = dosCall(r);
    *attributes = code == 0 ? r.cx : 0;
    return code;
}

bool isReadOnlyFile(const char* name) {
    uint16_t attributes = 0;
    // A file whose attributes cannot be read counts as not read-only.
    return attributesOf(name, &attributes) == 0 && (attributes & attributeReadOnly) != 0;
}

DosError eraseNamed(const char* name) {
    DosRegisters r{0x4100, 0, 0, offsetOf(name), 0, 0};
    return dosCall(r);
}

DosError renameNamed(const char* from, const char* to) {
    DosRegisters r{0x5600, 0, 0, offsetOf(from), 0, offsetOf(to)};
    return dosCall(r);
}

DosError openNamed(const char* name, uint8_t accessMode, DosHandle* handle) {
    auto mode = static_cast<uint8_t>(accessMode & ~openNoLink);
    // A mode of 0x42 is passed whole from DOS 3 on, but as 0x02 before.
    if (!dosAtLeast(3, 0)) mode &= 0x07;
    DosRegisters r{static_cast<uint16_t>(0x3D00 | mode), 0, 0, offsetOf(name), 0, 0};
    if (DosError code = dosCall(r)) return code;
    *handle = r.ax;
    return 0;
}

DosError createNamedNew(const char* name, uint16_t attributes, DosHandle* handle) {
    bool createNew = dosAtLeast(3, 0);
    if (!createNew) {
        // Function 3Ch would empty an existing file, so only a clear "not found" lets the create
        // go on.
        uint16_t existing = 0;
        DosError found = attributesOf(name, &existing);
        if (found == 0) return errAccessDenied;
        if (found != errFileNotFound) return found;
    }
    DosRegisters r{static_cast<uint16_t>(createNew ? 0x5B00 : 0x3C00), 0, attributes, offsetOf(name), 0, 0};
    DosError code = dosCallRaw(r);
    // Tested on the raw code, before reportedCode translates it; createUnique takes the 5 as a
    // sign to try another name.
    if (code == dosErrFileExists) return errAccessDenied;
    if (code != 0) return reportedCode(code);
    *handle = r.ax;
    return 0;
}

void flushDosBuffers() {
    DosRegisters r{0x0D00, 0, 0, 0, 0, 0};
    dosCall(r);
}
