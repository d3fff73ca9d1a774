// The facts of the ANSI code page that every byte string of the program is in.
#pragma once

// Tells the text operations which bytes begin a two-byte character in the code page in force:
// GBK on a Chinese system, none at all on a French, German or English one. Called first thing
// at start-up, before any path is split.
void AdoptAnsiCodePage();
