/* The PC images: loaded at 1 MB by a Multiboot loader, linear == physical. Code and constants
   lie from 1 MB, everything the program writes from 4 MB: a processor emulator (QEMU's TCG,
   the x86 of bringup-sim --image) checks each store for code it has translated, and a store
   to a 4 MB region that holds no code is checked at half the cost. The first 64 KB at 4 MB
   are the routing bounce area (platform_pc.cpp), whose address 400000h read as a 16:16 pair
   is selector 0040h (start.S) offset 0. The image needs 5.8 MB of RAM (the access record's memory, platform/pc/record.cpp, is 0.6 MB of it). */
ENTRY(_start)

PHDRS
{
  text PT_LOAD FLAGS(5);   /* read, execute */
  data PT_LOAD FLAGS(6);   /* read, write */
}

SECTIONS
{
  . = 0x100000;

  .text : {
    pc_code_begin = .;
    KEEP(*(.multiboot))
    *(.text .text.*)
  } :text
  .rodata : ALIGN(16) {
    *(.rodata .rodata.*)
    pc_code_end = .;
  }
  /* The bounce area: memory that is written before it is read, in no section. */
  pc_bounce_area = 0x400000;
  . = 0x410000;
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  } :data
  .data : ALIGN(16) {
    *(.data .data.*)
  }
  /* Memory that is written before it is read, so start-up does not clear it: the stack
     (start.S) and the heap's arena, whose blocks are made by the heap itself. */
  .noinit (NOLOAD) : ALIGN(16) {
    *(.noinit .noinit.*)
    *(.bss.*5arenaE)
  }
  .bss : ALIGN(16) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  __image_end = .;

  /DISCARD/ : {
    *(.comment)
    *(.note .note.*)
    *(.eh_frame .eh_frame_hdr)
  }
}
