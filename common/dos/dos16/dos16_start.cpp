// The program's start on DOS, before any C++ runs. DOS has loaded the .COM file
// at offset 100h of the program's segment, with CS, DS, ES and SS all on its PSP
// (cmake/dos-com.ld has the layout). The start makes sure the memory DOS gave
// holds code, data and stack, moves DS, ES and SS to the data segment, zeroes the
// bss, keeps the command tail, runs the constructors of the globals and calls
// main. A program that main returns from ends with main's result.
#include <cstdint>

extern "C" {
uint16_t dos16PspSegment;
// The PSP's bytes 80h to FFh: the length of the command tail, then the tail.
uint8_t dos16CommandTail[128];
}

asm(R"(
    .section .text.dosStart,"ax",@progbits
    .globl _start
_start:
    cld
    movw %cs, %ax
    movw %ax, %bx
    addw $programParagraphs, %bx
    jc 1f
    cmpw 2, %bx
    ja 1f
    addw $dataParagraph, %ax
    movw %ax, %es
    movw $bssStart, %di
    movw $bssEnd, %cx
    subw %di, %cx
    xorb %al, %al
    rep stosb
    movw $0x80, %si
    movw $dos16CommandTail, %di
    movw $128, %cx
    rep movsb
    movw %cs, %es:dos16PspSegment
    movw %es, %ax
    movw %ax, %cs:dataSegmentInCode
    cli
    movw %ax, %ss
    movl $stackTop, %esp
    sti
    movw %ax, %ds
    xorl %ebp, %ebp
    calll dos16Main
    movb $0x4c, %ah
    int $0x21

# Not enough memory: told on standard error, and the run ends with DOS's own code
# for it, 8, before anything else has happened.
1:  movw $2, %bx
    movw $noMemoryText, %dx
    movw $noMemoryEnd - noMemoryText, %cx
    movb $0x40, %ah
    int $0x21
    movw $0x4c08, %ax
    int $0x21
noMemoryText:
    .ascii "Not enough memory to run this program\r\n"
noMemoryEnd:
    .text
)");

extern "C" {
extern void (*initArrayStart[])();
extern void (*initArrayEnd[])();
}

// Built freestanding, main is a function like any other.
int main(int argc, char** argv);

extern "C" int dos16Main() {
    for (void (**constructor)() = initArrayStart; constructor != initArrayEnd; ++constructor) (*constructor)();
    return main(0, nullptr);
}
