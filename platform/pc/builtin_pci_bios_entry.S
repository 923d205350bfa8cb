// The built-in PCI BIOS's two 32-bit entries (builtin_pci_bios.h): the BIOS32 directory's
// entry and the PCI service entry. Each is reached by a 32-bit far call with a flat stack;
// it saves the caller's registers, runs the service on our flat data segments with the saved
// registers as its register set, loads the results, sets or clears the carry flag as the
// service says and returns by a far return.
    .text
    .code32

// The frame the service sees: PUSHAL's eight registers (edi lowest), then es and ds.
.macro SERVICE_ENTRY name, service
    .globl \name
    .balign 16
\name:
    pushl %ds
    pushl %es
    pushal
    movw $pc_sel_data32, %ax
    movw %ax, %ds
    movw %ax, %es
    cld
    pushl %esp
    call \service
    addl $4, %esp
    btl $0, %eax                // the carry flag from the service's result
    popal                       // neither POPAL nor a segment load changes the flags
    popl %es
    popl %ds
    lret
.endm

    SERVICE_ENTRY pc_builtin_bios32_entry, pc_builtin_bios32_frame
    SERVICE_ENTRY pc_builtin_pci_entry, pc_builtin_pci_frame

    .section .note.GNU-stack, "", @progbits
