/* Added to the linker's own script for Brisdale.auf.

   libgcc's 64-bit division helpers bring unwind tables along; nothing unwinds through
   the plug-in and, without the C runtime's start-up, nothing would register them, so
   they are left out.

   Nothing runs static constructors either: the entry point is DllMain itself. The
   linker's script lays them out in .text between ___CTOR_LIST__'s -1 and the 0 before
   ___DTOR_LIST__, where no section check sees them, so an empty list is required. */
SECTIONS { /DISCARD/ : { *(.eh_frame) } } INSERT BEFORE .text;
ASSERT(___DTOR_LIST__ - ___CTOR_LIST__ == 8,
       "Brisdale.auf: a static constructor, which nothing would run (the entry point is DllMain)")
