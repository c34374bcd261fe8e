/* A microcontroller's layout: code in flash from 0x1000, initialised data run in RAM at
   0x20000000 but stored in flash right after the code, zeroed data in RAM only. .bss
   shares the data segment, so that segment's memory is larger than its file bytes. */
ENTRY(start)
MEMORY {
  flash (rx) : ORIGIN = 0x1000, LENGTH = 64K
  ram (rw) : ORIGIN = 0x20000000, LENGTH = 4K
}
PHDRS {
  text PT_LOAD;
  data PT_LOAD;
}
SECTIONS {
  .text : { *(.text*) } > flash :text
  .data : { *(.data*) } > ram AT > flash :data
  .bss : { *(.bss*) } > ram :data
}
