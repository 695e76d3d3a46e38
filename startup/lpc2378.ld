/* LPC2378 image layout: vectors and code in flash, data and stacks in the local RAM, the EMAC's
   rings and buffers in the Ethernet RAM. */

ENTRY(Reset_Handler)

MEMORY
{
    /* 512 KiB of flash; the top 8 KiB hold the chip's boot loader. */
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 504K
    RAM (rwx)   : ORIGIN = 0x40000000, LENGTH = 32K
    ETHRAM (rw) : ORIGIN = 0x7FE00000, LENGTH = 16K
}

STACK_SIZE = 1288;        /* IRQ 256, Supervisor 8, User 1024 */
ETHRAM_LAYOUT = 0x3C88;   /* 4 + 4 receive and 6 + 6 transmit records, 10 buffers of 1536 bytes */

SECTIONS
{
    .text :
    {
        KEEP(*(.vectors))
        *(.text .text.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.*)
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
        . = ALIGN(4);
    } > FLASH

    .ARM.exidx :
    {
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
    } > FLASH

    .data : ALIGN(4)
    {
        __data_start = .;
        *(.data .data.*)
        . = ALIGN(4);
        __data_end = .;
    } > RAM AT > FLASH
    __data_load = LOADADDR(.data);

    /* Largest alignment first: the variables then pack without gaps between them. */
    .bss (NOLOAD) : ALIGN(4)
    {
        __bss_start = .;
        *(SORT_BY_ALIGNMENT(.bss) SORT_BY_ALIGNMENT(.bss.*) COMMON)
        . = ALIGN(4);
        __bss_end = .;
    } > RAM

    /* STACK above the data; HEAP (size 0) starts and ends at its bottom. */
    .stack (NOLOAD) : ALIGN(8)
    {
        Stack_Mem = .;
        Heap_Mem = .;
        . += STACK_SIZE;
        Stack_Top = .;
    } > RAM

    /* The driver addresses the rings at fixed places from the start of the Ethernet RAM. */
    .ethram (NOLOAD) :
    {
        __ethram_start = .;
        . += ETHRAM_LAYOUT;
        __ethram_end = .;
    } > ETHRAM

}

ASSERT(ORIGIN(ETHRAM) == 0x7FE00000 && __ethram_end == 0x7FE03C88, "Ethernet RAM layout moved")
