/* Added to the linker's own script for Brisdale.auf. libgcc's 64-bit division helpers
   bring unwind tables along; nothing unwinds through the plug-in and, without the C
   runtime's start-up, nothing would register them, so they are left out. */
SECTIONS { /DISCARD/ : { *(.eh_frame) } } INSERT BEFORE .text;
