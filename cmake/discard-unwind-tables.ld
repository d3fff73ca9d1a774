/* The shipped program throws nothing and links no unwinder: the call-frame tables that the
   MinGW start-up objects carry are never read. Inserted into the linker's own script, so that
   everything else keeps its usual place. */
SECTIONS
{
  /DISCARD/ : { *(.eh_frame*) }
}
INSERT BEFORE .eh_frame;
