// INT 21h, the BIOS timer and the interrupt vectors.
#include "dos/dos16/dos16_calls.h"

// Set by the handlers below, which run with DS set to the data segment.
extern "C" {
volatile uint8_t dos16InterruptRequested = 0;
volatile uint8_t dos16FaultPending = 0;
volatile uint8_t dos16FaultNumber = 0;
void (*dos16DivisionHandler)() = nullptr;
}

namespace {

bool hooked = false;
bool everHooked = false;
// INT 0 and 1Bh, which the program gives back itself, then 23h and 24h, which DOS
// sets back from the PSP at the end; as segment:offset, as they were at the start.
constexpr int vectorCount = 4;
constexpr int givenBackByProgram = 2;
uint32_t savedVectors[vectorCount];
constexpr uint8_t hookedNumbers[vectorCount] = {0x00, 0x1B, 0x23, 0x24};

bool callInt21(DosRegisters& r) {
    uint16_t ax = r.ax, bx = r.bx, cx = r.cx, dx = r.dx, si = r.si, di = r.di;
    bool carry;
    // BP is saved too: some resident programs hooked into INT 21h do not keep it.
    asm volatile("pushl %%ebp\n\tint $0x21\n\tpopl %%ebp"
                 : "=@ccc"(carry), "+a"(ax), "+b"(bx), "+c"(cx), "+d"(dx), "+S"(si), "+D"(di)
                 :
                 : "memory");
    r = DosRegisters{ax, bx, cx, dx, si, di};
    return carry;
}

// DOS's extended error of the last failed call (function 59h).
uint16_t extendedError() {
    DosRegisters r{0x5900, 0, 0, 0, 0, 0};
    callInt21(r);
    return r.ax;
}

uint32_t vectorOf(uint8_t number) {
    uint16_t segment, offset;
    // ES comes back as the vector's segment: it is read and set back at once.
    asm volatile("pushw %%es\n\tint $0x21\n\tmovw %%es, %%dx\n\tpopw %%es"
                 : "=d"(segment), "=b"(offset)
                 : "a"(static_cast<uint16_t>(0x3500 | number))
                 : "memory");
    return static_cast<uint32_t>(segment) << 16 | offset;
}

void setVector(uint8_t number, uint32_t vector) {
    auto segment = static_cast<uint16_t>(vector >> 16);
    auto offset = static_cast<uint16_t>(vector);
    // DS:DX is the handler: DS is the vector's segment for the call.
    asm volatile("pushw %%ds\n\tmovw %%cx, %%ds\n\tint $0x21\n\tpopw %%ds"
                 :
                 : "a"(static_cast<uint16_t>(0x2500 | number)), "c"(segment), "d"(offset)
                 : "memory");
}

uint16_t codeSegment() {
    uint16_t segment;
    asm volatile("movw %%cs, %0" : "=r"(segment));
    return segment;
}

}  // namespace

// The handlers, in the code segment. Each finds the data segment in the word
// dataSegmentInCode, which the start stores there.
asm(R"(
    .section .text.dosHandlers,"ax",@progbits
    .globl dataSegmentInCode
dataSegmentInCode:
    .word 0

# INT 23h, DOS's Ctrl-C or Ctrl-Break, and INT 1Bh, the BIOS's Ctrl-Break: noted;
# DOS restarts the call it was in.
consoleBreak:
    pushw %ds
    pushw %ax
    movw %cs:dataSegmentInCode, %ax
    movw %ax, %ds
    movb $1, dos16InterruptRequested
    popw %ax
    popw %ds
    iretw

# INT 24h, a device fault: noted with its number (the low byte of DI), and the
# call fails (AL = 3) instead of asking the user.
deviceFault:
    pushw %ds
    pushw %ax
    movw %cs:dataSegmentInCode, %ax
    movw %ax, %ds
    movw %di, %ax
    movb %al, dos16FaultNumber
    movb $1, dos16FaultPending
    popw %ax
    popw %ds
    movb $3, %al
    iretw

# INT 0, the division fault: the frame holds the faulting instruction's offset
# and segment. The run never goes back there: the program's handler is entered
# as if that instruction had called it, so its return address is the place of
# the fault (none, for a fault outside the program's code).
divisionFault:
    popw %dx
    popw %cx
    movw %cs:dataSegmentInCode, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ss, %bx
    cmpw %ax, %bx
    je 1f
    movw %ax, %ss
    movl $stackTop, %esp
1:  sti
    movw %cs, %bx
    cmpw %bx, %cx
    je 2f
    xorw %dx, %dx
2:  movzwl %dx, %edx
    pushl %edx
    movl dos16DivisionHandler, %eax
    jmpl *%eax
    .text
)");

extern "C" void consoleBreak();
extern "C" void deviceFault();
extern "C" void divisionFault();

DosError reportedCode(DosError code) {
    if (code == dosErrSharingViolation || code == dosErrLockViolation) return errAccessDenied;
    if (code == dosErrInvalidDrive) return errPathNotFound;
    return code;
}

DosError dosCallRaw(DosRegisters& r) {
    dos16FaultPending = 0;
    bool failed = callInt21(r);
    if (!failed) return 0;
    uint16_t code = r.ax;
    if (dos16FaultPending || code == dosErrFailOnFault) {
        // The fault's own number, unless the extended error says another program
        // holds the file (SHARE reports such a refusal as a device fault too).
        uint16_t extended = extendedError();
        if (extended == dosErrSharingViolation || extended == dosErrLockViolation) return extended;
        return static_cast<DosError>(errWriteProtected + (dos16FaultPending ? dos16FaultNumber : 12));
    }
    return code;
}

DosError dosCall(DosRegisters& r) { return reportedCode(dosCallRaw(r)); }

DosVersion dosVersion() {
    static DosVersion version{0, 0};
    if (version.major == 0) {
        DosRegisters r{0x3000, 0, 0, 0, 0, 0};
        dosCall(r);
        version = DosVersion{static_cast<uint8_t>(r.ax), static_cast<uint8_t>(r.ax >> 8)};
    }
    return version;
}

bool dosAtLeast(uint8_t major, uint8_t minor) {
    DosVersion v = dosVersion();
    return v.major > major || (v.major == major && v.minor >= minor);
}

uint16_t timerTicks() {
    uint16_t function = 0, high, low;
    asm volatile("pushl %%ebp\n\tint $0x1a\n\tpopl %%ebp" : "+a"(function), "=c"(high), "=d"(low) : : "memory");
    return low;
}

bool biosWait(uint32_t microseconds) {
    uint16_t function = 0x8600;
    bool failed;
    asm volatile("pushl %%ebp\n\tint $0x15\n\tpopl %%ebp"
                 : "=@ccc"(failed), "+a"(function)
                 : "c"(static_cast<uint16_t>(microseconds >> 16)), "d"(static_cast<uint16_t>(microseconds))
                 : "memory");
    return !failed;
}

void idleMoment() {
    // INT 2Fh 1680h: the multitasker's "release time slice"; plain DOS returns at once.
    asm volatile("pushl %%ebp\n\tint $0x2f\n\tpopl %%ebp" : : "a"(uint16_t{0x1680}) : "memory", "cc");
}

void hookVectors(void (*onDivisionFault)()) {
    dos16DivisionHandler = onDivisionFault;
    dos16InterruptRequested = 0;
    if (hooked) return;
    void (*handlers[vectorCount])() = {divisionFault, consoleBreak, consoleBreak, deviceFault};
    for (int i = 0; i < vectorCount; ++i) {
        if (!everHooked) savedVectors[i] = vectorOf(hookedNumbers[i]);
        auto offset = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handlers[i]));
        setVector(hookedNumbers[i], static_cast<uint32_t>(codeSegment()) << 16 | offset);
    }
    hooked = true;
    everHooked = true;
}

// INT 0 and 1Bh are given back at once. INT 23h and 24h stay the program's until
// it ends, when DOS itself sets them back from the PSP: so a Ctrl-C while the stop
// message is written cannot end the run with another exit code, nor a fault then
// ask the user. From here on they only fail the call, and the interrupt is not
// acted on.
void unhookVectors() {
    if (!hooked) return;
    for (int i = 0; i < givenBackByProgram; ++i) setVector(hookedNumbers[i], savedVectors[i]);
    hooked = false;
}

bool consoleInterruptSeen() { return dos16InterruptRequested != 0; }
void forgetConsoleInterrupt() { dos16InterruptRequested = 0; }

// A Ctrl-C first in the keyboard's buffer (INT 16h) is taken out and noted. DOS
// looks for it only in some calls, depending on BREAK, and an emulator may not at
// all; a Ctrl-Break reaches INT 1Bh whatever runs.
void lookForConsoleInterrupt() {
    uint16_t key = 0x0100;
    bool none;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp" : "=@ccz"(none), "+a"(key) : : "memory");
    if (none || (key & 0xFF) != 0x03) return;
    uint16_t take = 0x0000;
    asm volatile("pushl %%ebp\n\tint $0x16\n\tpopl %%ebp" : "+a"(take) : : "memory", "cc");
    dos16InterruptRequested = 1;
}
