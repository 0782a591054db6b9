/* Added to the linker's own script for the prebuilt launcher images: the
   configuration block and then the payload as the image's last sections. */
SECTIONS
{
  .config BLOCK(__section_alignment__) : { KEEP(*(.config)) }
  .payload BLOCK(__section_alignment__) : { KEEP(*(.payload)) }
}
INSERT AFTER .reloc;
