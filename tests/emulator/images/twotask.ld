/* The two-task test image: code in the flash from the vectors at 0, data in the local RAM. */
MEMORY
{
    flash (rx) : ORIGIN = 0x00000000, LENGTH = 512K
    ram (rwx) : ORIGIN = 0x40000000, LENGTH = 32K
}
ENTRY(Vectors)
SECTIONS
{
    .text : { KEEP(*(.vectors)) *(.text*) } > flash
    .bss (NOLOAD) : { *(.bss*) } > ram
}
