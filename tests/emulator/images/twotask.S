@ Two tasks on a Timer0 tick, switched through SWI as a small RTOS kernel switches them.
@
@ Timer0 matches MR0 every millisecond (1 MHz peripheral clock, the CPU's 4 MHz after reset
@ divided by 4) and interrupts through the VIC's vectored slot 4; the IRQ handler clears the
@ match, requests a task switch and ends the interrupt. Each task drives its own pattern on
@ P2.0-7 through FIO2CLR and FIO2SET, waits for the request and yields with SWI. The SWI
@ handler saves the running task's registers (r0-r14 of the User/System bank, the return
@ address and the SPSR) into its context block and resumes the other task from its own; the
@ tasks run in System mode, each on its own stack, with IRQ enabled. Every other exception
@ vector leads to a branch to itself, which the board treats as a handler that never returns.
@
@ Both tasks run the same code with their patterns on their own stacks, so a switch that mixed
@ up registers or stacks shows on the pins. With TASKS_THUMB defined the task code is Thumb
@ (vectors and handlers stay ARM, the tasks are entered and resumed through interworking
@ returns); otherwise it is ARM.

    .syntax unified

    .equ Mode_IRQ, 0x12
    .equ Mode_SVC, 0x13
    .equ Mode_SYS, 0x1F
    .equ I_Bit, 0x80
    .equ F_Bit, 0x40
    .equ T_Bit, 0x20
#ifdef TASKS_THUMB
    .equ TaskState, T_Bit             @ the tasks' CPSR
#else
    .equ TaskState, 0
#endif

    .equ T0IR, 0xE0004000
    .equ T0TCR, 0xE0004004
    .equ T0MCR, 0xE0004014
    .equ T0MR0, 0xE0004018
    .equ TickCounts, 1000             @ peripheral clocks a tick: 1 kHz at 1 MHz
    .equ VICIntEnable, 0xFFFFF010
    .equ VICVectAddr4, 0xFFFFF110     @ Timer0's vectored slot
    .equ VICAddress, 0xFFFFFF00
    .equ Timer0Channel, 4
    .equ FIO2DIR, 0x3FFFC040
    .equ FIO2SET, 0x3FFFC058
    .equ FIO2CLR, 0x3FFFC05C

    .equ PatternA, 0x55
    .equ PatternB, 0xAA
    .equ Pins, 0xFF                   @ P2.0-7

    .equ ContextPc, 60                @ a context block: r0-r14, then the PC and the CPSR
    .equ ContextCpsr, 64
    .equ ContextSize, 68
    .equ StackSize, 256

@ The boot loader starts user code only if the eight vector words sum to 0.
    .equ LdrPcFromTable, 0xE59FF018   @ ldr pc, [pc, #0x18]
    .equ LdrPcFromVIC, 0xE51FF120     @ ldr pc, [pc, #-0x120]: VICAddress
    .equ VectorChecksum, (0 - (6 * LdrPcFromTable + LdrPcFromVIC)) & 0xFFFFFFFF

    .section .vectors, "ax", %progbits
    .arm
    .global Vectors
Vectors:
    ldr pc, [pc, #0x18]               @ reset
    ldr pc, [pc, #0x18]               @ undefined instruction
    ldr pc, [pc, #0x18]               @ SWI
    ldr pc, [pc, #0x18]               @ prefetch abort
    ldr pc, [pc, #0x18]               @ data abort
    .word VectorChecksum
    ldr pc, [pc, #-0x120]             @ IRQ
    ldr pc, [pc, #0x18]               @ FIQ
    .word Reset, Hang, SwitchTask, Hang, Hang, 0, 0, Hang

    .text
    .arm
Hang:
    b Hang

Reset:
    @ The IRQ mode's stack; Supervisor mode needs none (the SWI handler keeps its context
    @ pointer in sp_svc).
    msr cpsr_c, #Mode_IRQ | I_Bit | F_Bit
    ldr sp, =IrqStack + 16
    msr cpsr_c, #Mode_SVC | I_Bit | F_Bit

    @ Task B's first context: its entry with its patterns, its stack, System mode with IRQ on.
    ldr r0, =ContextB
    mov r1, #PatternB
    mov r2, #PatternA
    stmia r0, {r1, r2}
    ldr r1, =StackB + StackSize
    str r1, [r0, #13 * 4]
    ldr r1, =TaskEntry
    bic r1, r1, #1
    str r1, [r0, #ContextPc]
    ldr r1, =Mode_SYS | F_Bit | TaskState
    str r1, [r0, #ContextCpsr]
    ldr r1, =Current
    ldr r0, =ContextA
    str r0, [r1]

    @ P2.0-7 outputs.
    ldr r0, =FIO2DIR
    mov r1, #Pins
    str r1, [r0]

    @ Timer0: interrupt and reset on MR0, through the VIC's slot 4.
    ldr r0, =VICVectAddr4
    ldr r1, =Tick
    str r1, [r0]
    ldr r0, =VICIntEnable
    mov r1, #1 << Timer0Channel
    str r1, [r0]
    ldr r0, =T0MR0
    ldr r1, =TickCounts - 1
    str r1, [r0]
    ldr r0, =T0MCR
    mov r1, #3
    str r1, [r0]
    ldr r0, =T0TCR
    mov r1, #2
    str r1, [r0]
    mov r1, #1
    str r1, [r0]

    @ Task A runs on from here, in System mode on its own stack.
    msr cpsr_c, #Mode_SYS | F_Bit
    ldr sp, =StackA + StackSize
    mov r0, #PatternA
    mov r1, #PatternB
    ldr r2, =TaskEntry
    bx r2

@ Timer0's interrupt: the tick requests a switch.
Tick:
    push {r0, r1}
    ldr r0, =T0IR
    mov r1, #1
    str r1, [r0]
    ldr r0, =SwitchRequest
    str r1, [r0]
    ldr r0, =VICAddress
    str r1, [r0]
    pop {r0, r1}
    subs pc, lr, #4

@ SWI: the running task yields; the other one resumes where it yielded (or at its entry).
SwitchTask:
    ldr sp, =Current
    ldr sp, [sp]
    stmia sp, {r0-r14}^
    str lr, [sp, #ContextPc]
    mrs r0, spsr
    str r0, [sp, #ContextCpsr]
    ldr r0, =Current
    ldr r1, =ContextA
    ldr r2, =ContextB
    cmp sp, r1
    moveq sp, r2
    movne sp, r1
    str sp, [r0]
    ldr r0, =SwitchRequest
    mov r1, #0
    str r1, [r0]
    ldr r0, [sp, #ContextCpsr]
    msr spsr_cxsf, r0
    ldr lr, [sp, #ContextPc]
    ldmia sp, {r0-r14}^
    nop                               @ no banked register right after a user-bank load
    movs pc, lr
    .ltorg

@ A task: r0 its own pattern, r1 the other task's, both kept on its stack.
#ifdef TASKS_THUMB
    .thumb
    .thumb_func
#else
    .arm
#endif
    .type TaskEntry, %function
TaskEntry:
    push {r0, r1}
1:  ldr r0, [sp]
    ldr r1, [sp, #4]
    ldr r2, =FIO2CLR
    str r1, [r2]
    ldr r2, =FIO2SET
    str r0, [r2]
    ldr r2, =SwitchRequest
2:  ldr r3, [r2]
    cmp r3, #0
    beq 2b
    swi 0
    b 1b
    .ltorg

    .bss
    .align 3
IrqStack: .space 16
StackA: .space StackSize
StackB: .space StackSize
ContextA: .space ContextSize
ContextB: .space ContextSize
Current: .space 4
SwitchRequest: .space 4
