// Start-up and processor glue of the PC build: the Multiboot header and entry, the
// descriptor tables' selectors, the exception stubs, the 32-bit BIOS far call and the
// real-mode thunk for software interrupt 1Ah.

// Selectors of our GDT (built below).
.set SEL_CODE32, 0x08      // flat code, base 0, 4 GB
.set SEL_DATA32, 0x10      // flat data, base 0, 4 GB
.set SEL_BIOSDATA, 0x18    // data based at the BIOS area 0xF0000, 64 KB
.set SEL_CODE16, 0x20      // 16-bit code based at the real-mode thunk, 64 KB
.set SEL_DATA16, 0x28      // 16-bit data, base 0, 64 KB: real-mode-compatible limits
.set SEL_BIOSCODE, 0x30    // 32-bit code based at the BIOS area 0xF0000, 64 KB
.set SEL_BUFFER, 0x38      // data based at a caller's buffer, set before each segmented call
    .globl pc_sel_code32, pc_sel_data32, pc_sel_biosdata, pc_sel_bioscode
    .set pc_sel_code32, SEL_CODE32
    .set pc_sel_data32, SEL_DATA32
    .set pc_sel_biosdata, SEL_BIOSDATA
    .set pc_sel_bioscode, SEL_BIOSCODE
    .globl pc_sel_buffer
    .set pc_sel_buffer, SEL_BUFFER
// Data based at the routing bounce area (pc.ld), whose linear address is this selector
// times 10000h: the area's 32-bit address read as a 16:16 pair names the same bytes.
.set SEL_BOUNCE, 0x40
.set BOUNCE_BASE, SEL_BOUNCE << 16
    .globl pc_sel_bounce
    .set pc_sel_bounce, SEL_BOUNCE

// The real-mode thunk runs from free conventional memory. The loader's information block
// (at 9500h under QEMU) and its stack (below 7000h) lie above it, the BIOS data area and
// the interrupt vector table below; the command line has been copied before the thunk is
// first installed.
.set RM_BASE, 0x2000
.set RM_SEG, RM_BASE >> 4

.set MB_MAGIC, 0x1BADB002
// The video mode fields are valid: the screen the program wants is the 80x25 text screen.
// A BIOS loader leaves the BIOS's text mode as it is; a UEFI loader, which has no text mode,
// hands over a linear framebuffer instead and names it in the information block.
.set MB_FLAG_VIDEO, 0x00000004
.set MB_FLAGS, MB_FLAG_VIDEO
.set MB_MODE_TEXT, 1
.set CR0_PE, 0x1

    .section .multiboot, "a"
    .balign 4
    .long MB_MAGIC
    .long MB_FLAGS
    .long -(MB_MAGIC + MB_FLAGS)
    .fill 5, 4, 0               // the address fields, unused: the loader reads the ELF headers
    .long MB_MODE_TEXT          // mode type
    .long 80, 25                // columns, rows
    .long 0                     // depth: none for text

    .text
    .code32
    .globl _start
_start:
    // The loader leaves EAX = its magic, EBX = the information block, interrupts off.
    cli
    cld
    movl %eax, %esi
    // Clear .bss, whatever the loader did, in words (pc.ld aligns both ends to 16 bytes).
    // The stack and the heap arena are outside it (.noinit): nothing reads them before
    // writing them, so they are not cleared.
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    shrl $2, %ecx
    xorl %eax, %eax
    rep stosl
    movl $pc_stack_top, %esp
    lgdt pc_gdtr
    ljmp $SEL_CODE32, $1f
1:  movw $SEL_DATA32, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    fninit
    // Channel 0 of the interval timer as the program's delay counts it (mode 2, binary, full
    // period), whatever the BIOS left (platform/runtime.h).
    pushl %esi
    pushl %ebx
    call _ZN8platform18SetUpIntervalTimerEv
    popl %ebx
    popl %esi
    pushl %ebx
    pushl %esi
    call pc_start
2:  cli
    hlt
    jmp 2b

// ---------------------------------------------------------------------------------------
// Exception and interrupt stubs: one 16-byte stub per vector, so that vector n's stub is at
// pc_isr_table + 16 n. Each pushes a zero where the processor pushes no error code, then
// the vector, so that pc_exception sees one frame layout.
    .balign 16
    .globl pc_isr_table
pc_isr_table:
    .set vec, 0
    .rept 256
    .if (vec == 8) || ((vec >= 10) && (vec <= 14)) || (vec == 17) || (vec == 21) || (vec == 29) || (vec == 30)
    pushl $vec
    .else
    pushl $0
    pushl $vec
    .endif
    jmp isr_common
    .balign 16
    .set vec, vec + 1
    .endr

// pc_exception reports the exception and ends the run; it returns only for an NMI after the
// end, which goes back to the interrupted code with its registers and segments as they were.
isr_common:
    pushal
    movl %esp, %eax             // the frame: PUSHAD's registers, vector, error code, EIP ...
    pushl %ds
    pushl %es
    movw $SEL_DATA32, %cx
    movw %cx, %ds
    movw %cx, %es
    pushl %eax
    call pc_exception
    addl $4, %esp
    popl %es
    popl %ds
    popal
    addl $8, %esp               // the vector and the error code
    iret

// ---------------------------------------------------------------------------------------
// void pc_far_call32(uint32_t offset, uint32_t selector, PcCallBlock* block)
// Block: eax ebx ecx edx esi edi (offsets 0..20), ds (24), es (26), eflags out (28).
// With selector 0 the entry is the flat address offset: our code selector is pushed and the
// entry reached by a near call, so that the BIOS's far return comes back here. Otherwise
// the call is a far call to selector:offset, which pushes our code selector itself. The
// far pointer is taken from the stack (SS stays flat), since all six general registers
// carry inputs.
    .globl pc_far_call32
pc_far_call32:
    pushl %ebp
    movl %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    pushl %ds
    pushl %es
    pushl %fs
    pushl %gs
    pushl 16(%ebp)              // block
    pushl 12(%ebp)              // selector
    pushl 8(%ebp)               // offset
    movl 16(%ebp), %eax
    movzwl 26(%eax), %ecx
    pushl %ecx                  // es for the call
    movzwl 24(%eax), %ecx
    pushl %ecx                  // ds for the call
    movl 4(%eax), %ebx
    movl 8(%eax), %ecx
    movl 12(%eax), %edx
    movl 16(%eax), %esi
    movl 20(%eax), %edi
    movl 0(%eax), %eax
    popl %ds
    popl %es
    cld
    cmpl $0, 4(%esp)            // the selector (mov and pop leave the flags alone)
    jne 4f
    pushl %cs
    call *4(%esp)               // 4(%esp): the entry, above our code selector
    jmp 5f
4:  lcall *(%esp)               // (%esp): offset, then selector
5:  // Back from the far return: [offset][selector][block] on the stack.
    pushfl
    pushl %es
    pushl %ds
    pushl %eax
    movw $SEL_DATA32, %ax
    movw %ax, %ds
    movw %ax, %es
    movl 24(%esp), %eax         // block
    popl 0(%eax)
    movl %ebx, 4(%eax)
    movl %ecx, 8(%eax)
    movl %edx, 12(%eax)
    movl %esi, 16(%eax)
    movl %edi, 20(%eax)
    popl %ecx
    movw %cx, 24(%eax)
    popl %ecx
    movw %cx, 26(%eax)
    popl 28(%eax)               // eflags
    addl $12, %esp
    popl %gs
    popl %fs
    popl %es
    popl %ds
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

// ---------------------------------------------------------------------------------------
// Software interrupt 1Ah through real mode. pc_int1a_call() expects the thunk copied to
// RM_BASE and its register block filled; it returns with the block holding the outputs.
    .globl pc_int1a_call
pc_int1a_call:
    pushl %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    pushfl
    cli
    movl %esp, int1a_saved_esp
    ljmp $SEL_CODE16, $(rm_pm16 - pc_rm_begin)

int1a_return:
    movw $SEL_DATA32, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    movl int1a_saved_esp, %esp
    lidt pc_idtr
    popfl
    popl %edi
    popl %esi
    popl %ebx
    popl %ebp
    ret

// The thunk itself: position-independent 16-bit code, copied to RM_BASE before use; every
// address inside it is an offset from pc_rm_begin.
    .balign 16
    .globl pc_rm_begin, pc_rm_end, pc_rm_gdtr, pc_rm_regs, pc_rm_base
    .set pc_rm_base, RM_BASE
pc_rm_begin:
    .code16
rm_pm16:
    // 16-bit protected mode: load segments with real-mode limits, then leave protected mode.
    movw $SEL_DATA16, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %fs
    movw %ax, %gs
    movw %ax, %ss
    movl %cr0, %eax
    andl $~CR0_PE, %eax
    movl %eax, %cr0
    ljmp $RM_SEG, $(rm_real - pc_rm_begin)
rm_real:
    movw $RM_SEG, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    xorw %ax, %ax
    movw %ax, %fs
    movw %ax, %gs
    movw $(rm_stack_top - pc_rm_begin), %sp
    lidt (rm_ivt - pc_rm_begin)
    movl (pc_rm_regs - pc_rm_begin + 0), %eax
    movl (pc_rm_regs - pc_rm_begin + 4), %ebx
    movl (pc_rm_regs - pc_rm_begin + 8), %ecx
    movl (pc_rm_regs - pc_rm_begin + 12), %edx
    movl (pc_rm_regs - pc_rm_begin + 16), %esi
    movl (pc_rm_regs - pc_rm_begin + 20), %edi
    int $0x1a
    pushfl
    movl %eax, %cs:(pc_rm_regs - pc_rm_begin + 0)
    movl %ebx, %cs:(pc_rm_regs - pc_rm_begin + 4)
    movl %ecx, %cs:(pc_rm_regs - pc_rm_begin + 8)
    movl %edx, %cs:(pc_rm_regs - pc_rm_begin + 12)
    movl %esi, %cs:(pc_rm_regs - pc_rm_begin + 16)
    movl %edi, %cs:(pc_rm_regs - pc_rm_begin + 20)
    popl %eax
    movl %eax, %cs:(pc_rm_regs - pc_rm_begin + 28)
    cli
    // The BIOS may have loaded a GDT of its own: take ours back before protected mode.
    lgdtl %cs:(pc_rm_gdtr - pc_rm_begin)
    movl %cr0, %eax
    orl $CR0_PE, %eax
    movl %eax, %cr0
    ljmpl $SEL_CODE32, $int1a_return
    .balign 4
rm_ivt:
    .word 0x3FF                 // the real-mode interrupt vector table at 0
    .long 0
    .balign 4
pc_rm_gdtr:
    .word 0                     // our GDT register, stored when the thunk is installed
    .long 0
    .balign 4
pc_rm_regs:
    .fill 8, 4, 0               // eax ebx ecx edx esi edi, (unused), eflags out
    .balign 16
rm_stack:
    .fill 2048, 1, 0
rm_stack_top:
pc_rm_end:
    .code32

// ---------------------------------------------------------------------------------------
    .data
    .balign 8
pc_gdt:
    .quad 0
    .quad 0x00CF9A000000FFFF    // SEL_CODE32
    .quad 0x00CF92000000FFFF    // SEL_DATA32
    .quad 0x0040920F0000FFFF    // SEL_BIOSDATA: base 0F0000h, limit FFFFh
    .quad 0x00009A000000FFFF | ((RM_BASE & 0xFFFFFF) << 16)  // SEL_CODE16
    .quad 0x000092000000FFFF    // SEL_DATA16
    .quad 0x00409A0F0000FFFF    // SEL_BIOSCODE: base 0F0000h, limit FFFFh, 32-bit
    .globl pc_gdt_buffer
pc_gdt_buffer:
    .quad 0x004092000000FFFF    // SEL_BUFFER: base written by the platform, limit FFFFh
    // SEL_BOUNCE: base BOUNCE_BASE, limit FFFFh
    .quad 0x004092000000FFFF | ((BOUNCE_BASE & 0xFFFFFF) << 16) | ((BOUNCE_BASE >> 24) << 56)
pc_gdt_end:
    .balign 4
    .word 0                     // aligns the base field below
pc_gdtr:
    .word pc_gdt_end - pc_gdt - 1
    .long pc_gdt

    .bss
    .balign 4
int1a_saved_esp:
    .long 0

    // The stack, which is written before it is read: not cleared at start-up.
    .section .noinit, "aw", @nobits
    .balign 16
pc_stack:
    .skip 65536
    .globl pc_stack_top
pc_stack_top:

    .section .note.GNU-stack, "", @progbits
