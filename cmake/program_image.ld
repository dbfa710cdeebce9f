/* A relocatable link of a program's own objects: what they write goes into
   two sections with C names, so that the final link marks where they begin
   and end. Read-only-after-relocation data stays apart. */
SECTIONS
{
  .data.rel.ro : { *(.data.rel.ro .data.rel.ro.*) }
  boardsim_program_data : { *(.data .data.* .gnu.linkonce.d.*) }
  boardsim_program_bss : { *(.bss .bss.* .gnu.linkonce.b.* COMMON) }
}
