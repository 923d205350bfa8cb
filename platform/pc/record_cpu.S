// What the access record asks of the processor: whether it has CPUID (the ID flag, bit 21 of
// EFLAGS, can be changed), whether it is at least an i486 (the AC flag, bit 18, can be
// changed), CPUID itself, and the time stamp counter. CPUID and RDTSC are later than the
// i486: they are only reached after the flag test has shown CPUID and CPUID has shown the
// counter (tools/check-i486 allows them in these two functions alone).
    .text
    .code32

// int pc_record_flag_toggles(uint32_t mask): 1 when the EFLAGS bits in mask can be changed.
    .globl pc_record_flag_toggles
pc_record_flag_toggles:
    movl 4(%esp), %edx
    pushfl
    pushfl
    popl %eax
    movl %eax, %ecx
    xorl %edx, %eax
    pushl %eax
    popfl
    pushfl
    popl %eax
    popfl
    xorl %ecx, %eax
    andl %edx, %eax
    setnz %al
    movzbl %al, %eax
    ret

// The two instructions later than the i486, and nothing else, are assembled for the Pentium.
    .arch pentium

// void pc_record_cpuid(uint32_t leaf, uint32_t out[4]): EAX, EBX, ECX, EDX of CPUID leaf.
    .globl pc_record_cpuid
pc_record_cpuid:
    pushl %ebx
    pushl %edi
    movl 12(%esp), %eax
    movl 16(%esp), %edi
    xorl %ecx, %ecx
    cpuid
    movl %eax, 0(%edi)
    movl %ebx, 4(%edi)
    movl %ecx, 8(%edi)
    movl %edx, 12(%edi)
    popl %edi
    popl %ebx
    ret

// uint64_t pc_record_rdtsc(void): the time stamp counter, in EDX:EAX.
    .globl pc_record_rdtsc
pc_record_rdtsc:
    rdtsc
    ret

    .arch i486
