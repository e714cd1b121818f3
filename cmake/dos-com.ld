/* A DOS program as a .COM file in the small memory model: DOS loads the whole
 * file at offset 100h of the program's segment, just after its PSP. That segment
 * is the code segment (CS); the data segment (DS, ES and SS) begins at the first
 * paragraph after the code, so code and data each have up to 64 KiB. The start
 * (common/dos/dos16/dos16_start.cpp) moves DS, ES and SS there, zeroes the bss and
 * puts the stack on top of it. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)
EXTERN(_start)

/* The stack, at the top of the data segment. */
stackBytes = 12K;

SECTIONS
{
    .text 0x100 : AT(0) {
        KEEP(*(.text.dosStart))
        *(.text .text.*)
    }
    codeEnd = .;

    /* Offsets in the data segment start at 0; the first bytes hold nothing, so that
     * no object's address is a null pointer. */
    .data 0 : AT(ALIGN(SIZEOF(.text), 16)) {
        LONG(0)
        LONG(0)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        initArrayStart = .;
        KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
        KEEP(*(.init_array))
        initArrayEnd = .;
        *(.data .data.*)
        . = ALIGN(16);
    }
    /* The data segment's paragraph, counted from the PSP's. */
    dataParagraph = (0x100 + LOADADDR(.data)) / 16;

    .bss (NOLOAD) : {
        bssStart = .;
        *(.bss .bss.* COMMON)
        . = ALIGN(16);
        bssEnd = .;
        . += stackBytes;
        stackTop = .;
    }
    /* Paragraphs the program needs from its PSP on: code, data, bss and stack. */
    programParagraphs = dataParagraph + (stackTop + 15) / 16;

    /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gnu.hash) *(.hash) *(.dynsym) *(.dynstr) }
}
ASSERT(codeEnd <= 0xFFF0, "the code exceeds its 64 KiB segment")
ASSERT(stackTop <= 0xFFF0, "data, bss and stack exceed their 64 KiB segment (the stack pointer must stay below 10000h)")
ASSERT(LOADADDR(.data) + SIZEOF(.data) <= 0xFF00, "a .COM file holds at most 65280 bytes")
