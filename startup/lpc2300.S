@ LPC2378 reset and exception vectors, the reset sequence, the stack of every processor mode and
@ the run-time start-up that fills the initialised data, clears the rest and calls main in User mode.

    .syntax unified
    .arm

    .equ Mode_USR, 0x10
    .equ Mode_FIQ, 0x11
    .equ Mode_IRQ, 0x12
    .equ Mode_SVC, 0x13
    .equ Mode_ABT, 0x17
    .equ Mode_UND, 0x1B
    .equ I_Bit, 0x80
    .equ F_Bit, 0x40

    .equ UND_Stack_Size, 0
    .equ ABT_Stack_Size, 0
    .equ FIQ_Stack_Size, 0
    .equ IRQ_Stack_Size, 256
    .equ SVC_Stack_Size, 8
    .equ USR_Stack_Size, 1024

@ The boot loader starts user code only if the eight vector words sum to 0. Every vector is a
@ position-independent load, so the balancing word at 0x14 is known when this file is assembled.
    .equ LdrPcFromTable, 0xE59FF018   @ ldr pc, [pc, #0x18]: the address word 0x20 further on
    .equ LdrPcFromVIC, 0xE51FF120     @ ldr pc, [pc, #-0x120]: VICVectAddr at 0xFFFFFF00
    .equ VectorChecksum, (0 - (6 * LdrPcFromTable + LdrPcFromVIC)) & 0xFFFFFFFF

    .section .vectors, "ax", %progbits
    .global Vectors
Vectors:
    ldr pc, Reset_Addr
    ldr pc, Undef_Addr
    ldr pc, SWI_Addr
    ldr pc, PAbt_Addr
    ldr pc, DAbt_Addr
    .word VectorChecksum
    ldr pc, [pc, #-0x120]
    ldr pc, FIQ_Addr

Reset_Addr: .word Reset_Handler
Undef_Addr: .word Undef_Handler
SWI_Addr:   .word SWI_Handler
PAbt_Addr:  .word PAbt_Handler
DAbt_Addr:  .word DAbt_Handler
            .word 0
IRQ_Addr:   .word IRQ_Handler
FIQ_Addr:   .word FIQ_Handler

    .text
    .global Undef_Handler, SWI_Handler, PAbt_Handler, DAbt_Handler, IRQ_Handler, FIQ_Handler
Undef_Handler: b Undef_Handler
SWI_Handler:   b SWI_Handler
PAbt_Handler:  b PAbt_Handler
DAbt_Handler:  b DAbt_Handler
IRQ_Handler:   b IRQ_Handler
FIQ_Handler:   b FIQ_Handler

    .equ Mode_Mask, 0x1F
    .equ IRQ_Stack_Top, Stack_Top - UND_Stack_Size - ABT_Stack_Size - FIQ_Stack_Size

    .global Reset_Handler
    .type Reset_Handler, %function
Reset_Handler:
    @ A true reset enters here in Supervisor mode. The IRQ vector can bring the core here too: the
    @ ARM7TDMI-S samples its IRQ line before it acts on it, so an interrupt masked at the VIC in
    @ that gap (UART0Send masks UART0 while its transmitter may be raising one) is still taken,
    @ and VICVectAddr, with nothing pending, gives what it holds: 0 after SysInit and after every
    @ handler's end of interrupt, the reset vector. Entered in IRQ mode, this is such an interrupt
    @ with no source to serve: it ends at the VIC and returns to the interrupted instruction; the
    @ masked source is served when it is unmasked. The check sits here rather than in the vectors
    @ or their addresses, which the boot loader's checksum and the IRQ vector's VICVectAddr load
    @ fix, and rather than in a default handler, because the VIC of this chip has no default
    @ vector to point at one. It may use only the IRQ mode's own registers: sp is free in both
    @ cases (undefined at reset; the IRQ stack is empty whenever an IRQ is taken, handlers do not
    @ nest) and lr holds the way back.
    mrs sp, cpsr
    and sp, sp, #Mode_Mask
    teq sp, #Mode_IRQ
    bne 1f
    mov sp, #0
    str sp, [sp, #-0x100]   @ address 0 - 0x100 wraps to VICVectAddr (0xFFFFFF00): end of interrupt
    ldr sp, =IRQ_Stack_Top
    subs pc, lr, #4

1:  @ Oscillator, PLL, clocks, power, memory accelerator and external memory controller, in C++ on
    @ a provisional stack at the top of the stack region (it uses no static data).
    ldr sp, =Stack_Top
    bl ResetClockSetup

    @ One stack per mode, carved downwards from Stack_Top.
    ldr r0, =Stack_Top
    msr cpsr_c, #Mode_UND | I_Bit | F_Bit
    mov sp, r0
    sub r0, r0, #UND_Stack_Size
    msr cpsr_c, #Mode_ABT | I_Bit | F_Bit
    mov sp, r0
    sub r0, r0, #ABT_Stack_Size
    msr cpsr_c, #Mode_FIQ | I_Bit | F_Bit
    mov sp, r0
    sub r0, r0, #FIQ_Stack_Size
    msr cpsr_c, #Mode_IRQ | I_Bit | F_Bit
    mov sp, r0
    sub r0, r0, #IRQ_Stack_Size
    msr cpsr_c, #Mode_SVC | I_Bit | F_Bit
    mov sp, r0
    sub r0, r0, #SVC_Stack_Size

    @ User mode with interrupts unmasked; the stack limit is the bottom of the stack region.
    msr cpsr_c, #Mode_USR
    mov sp, r0
    sub sl, sp, #USR_Stack_Size
    b RuntimeStart
    .size Reset_Handler, . - Reset_Handler

@ Heap base, stack base, heap limit and stack limit: no heap, so heap and stack limit are all
@ the bottom of the stack region, and the stack base is the top of the User stack.
    .global __user_initial_stackheap
    .type __user_initial_stackheap, %function
__user_initial_stackheap:
    ldr r0, =Stack_Mem
    ldr r1, =Stack_Mem + USR_Stack_Size
    ldr r2, =Stack_Mem
    ldr r3, =Stack_Mem
    bx lr
    .size __user_initial_stackheap, . - __user_initial_stackheap

@ The run-time start-up, in User mode.
    .type RuntimeStart, %function
RuntimeStart:
    bl __user_initial_stackheap
    mov sp, r1
    mov sl, r3

    ldr r0, =__data_load
    ldr r1, =__data_start
    ldr r2, =__data_end
1:  cmp r1, r2
    ldrlo r3, [r0], #4
    strlo r3, [r1], #4
    blo 1b

    ldr r1, =__bss_start
    ldr r2, =__bss_end
    mov r3, #0
2:  cmp r1, r2
    strlo r3, [r1], #4
    blo 2b

    ldr r4, =__init_array_start
    ldr r5, =__init_array_end
3:  cmp r4, r5
    bhs 4f
    ldr r3, [r4], #4
    mov lr, pc
    bx r3
    b 3b

4:  bl main
5:  b 5b
    .size RuntimeStart, . - RuntimeStart

    .ltorg
