// The calls into DOS itself: INT 21h with its registers, and the program's own
// handlers of the console interrupt (INT 23h), of device faults (INT 24h) and of
// the division fault (INT 0). Everything the DOS table does goes through here.
#pragma once

#include <cstdint>

#include "dos/dos.h"

// The registers of an INT 21h call. DS and ES always hold the data segment, so a
// pointer to the program's data is an offset in it.
struct DosRegisters {
    uint16_t ax;
    uint16_t bx;
    uint16_t cx;
    uint16_t dx;
    uint16_t si;
    uint16_t di;
};

// One INT 21h call: 0, or the code of its failure as the programs report it. A
// device fault met during the call (INT 24h) fails it with 150 plus the fault
// number; a file another program holds (a sharing or lock violation) with 5;
// a drive that does not exist with 3, as on the programs' other platforms.
DosError dosCall(DosRegisters& r);
// The same, with DOS's own error code unchanged (for the callers that tell
// one failure from another, such as "file exists" or "lock violation").
DosError dosCallRaw(DosRegisters& r);
// DOS's own codes, mapped as dosCall maps them.
DosError reportedCode(DosError dosCode);

inline constexpr DosError dosErrSharingViolation = 32;
inline constexpr DosError dosErrLockViolation = 33;
inline constexpr DosError dosErrFileExists = 80;
inline constexpr DosError dosErrFailOnFault = 83;
inline constexpr DosError dosErrInvalidDrive = 15;

// The version of the DOS that runs the program (function 30h, asked once).
DosVersion dosVersion();
bool dosAtLeast(uint8_t major, uint8_t minor);

// A pointer to the program's data as the 16-bit offset DOS takes.
inline uint16_t offsetOf(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// The BIOS timer: ticks (about 18.2 a second) since midnight, low word.
uint16_t timerTicks();
// Gives the rest of the time slice to others under a multitasker; nothing on DOS.
void idleMoment();
// The AT BIOS's wait (INT 15h, 86h); false where the BIOS has none.
bool biosWait(uint32_t microseconds);

// INT 23h, 24h, 1Bh and 0: install the program's own handlers, and give the old
// ones back. Ctrl-C and Ctrl-Break only set consoleInterruptSeen, so the DOS call
// under way is restarted and completes; the program acts on it once the service
// is done.
// onDivisionFault is entered as if called from the faulting instruction: its
// return address is that instruction's offset in the code segment.
void hookVectors(void (*onDivisionFault)());
void unhookVectors();
bool consoleInterruptSeen();
void forgetConsoleInterrupt();
// Looks for a Ctrl-C waiting at the keyboard, whatever the BREAK setting.
void lookForConsoleInterrupt();
