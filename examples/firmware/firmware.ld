/* One DDR region: the loader places every allocated section; .bss and .far are left empty. */
ENTRY(_c_int00)

MEMORY
{
    DDR (rwx) : ORIGIN = 0x80000000, LENGTH = 16M
}

SECTIONS
{
    .text : { KEEP(*(.text.boot)) *(.text .text.*) } > DDR
    .rodata : { *(.rodata .rodata.*) } > DDR
    .cinit : {
        KEEP(*(.cinit))
        . = ALIGN(4);
        __TI_CINIT_Base = .;
        KEEP(*(.cinit.table))
        __TI_CINIT_Limit = .;
    } > DDR
    .data : { *(.data .data.*) } > DDR
    .bss (NOLOAD) : ALIGN(4) { __bss_start = .; *(.bss .bss.* COMMON) . = ALIGN(4); __bss_end = .; } > DDR
    .far (NOLOAD) : ALIGN(4) { *(.far) } > DDR
    .stack (NOLOAD) : ALIGN(8) { . += 0x4000; __stack_top = .; } > DDR
}
