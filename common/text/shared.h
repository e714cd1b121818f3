// The shared-access driver: files opened for reading forbid other programs
// nothing, so the host may go on writing its log while it is read here.
#pragma once

#include <cstdint>
#include <string_view>

#include "text/textfile.h"

// ShareMode codes, 0 to 4: each an access and a sharing for opening a file. The
// driver opens with these two; setShareMode has the bytes of all five.
inline constexpr uint8_t readWriteCompat = 2;
inline constexpr uint8_t readDenyNone = 3;
inline constexpr uint8_t writeDenyNone = 4;

inline constexpr uint8_t inputShareCode = readDenyNone;
inline constexpr uint8_t appendShareCode = readWriteCompat;

inline constexpr int sharedNameCapacity = 64;

// Binds f to the driver; nothing is opened. A name of more than 64 characters is
// refused when the file is opened.
void assignShared(TextFile& f, std::string_view name);

// Sets defaultOpenMode from a ShareMode code for the running DOS version; other
// codes leave it unchanged.
void setShareMode(uint8_t code);

// The driver's operations, installed in the record's slots.
uint16_t sharedOpen(TextFile& f);
uint16_t sharedRead(TextFile& f);
uint16_t sharedWrite(TextFile& f);
uint16_t sharedFlush(TextFile& f);
uint16_t sharedClose(TextFile& f);

// The driver's DOS service layer: an open by name and a create (a replacement's
// under its temporary name) that keep the code of a failure in lastDosError, and
// the transfers and the close, one call of the service table each.
DosHandle openByName(const char* name, uint8_t accessMode);
DosHandle createByName(TextFile& f);
DosError readBlock(DosHandle handle, void* buffer, uint16_t count, uint16_t* got);
DosError writeBlock(DosHandle handle, const void* buffer, uint16_t count, uint16_t* written);
DosError closeHandle(DosHandle handle);

// DOS's code of the last failed open or create, 0 after a good one.
extern uint16_t lastDosError;
