// The repair names its files in UTF-16. The copy of ra2.ini that a virtualized game reads lies in
// its user's profile, and the code page may not spell that profile's name: a Chinese user name
// on a French Windows, a Korean one on a Chinese Windows. What the player is shown stays in the
// code page, like everything else the tool shows.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

using WidePath = std::wstring;

// An ANSI path, as the process list gives the game's, in UTF-16.
WidePath WidePathFrom(std::string_view ansi);

// The path as the code page spells it, "?" for each character it lacks: for showing, never for
// opening.
Text PathToShow(const WidePath& path);

// The folder part of a path, up to and including its last backslash; empty when there is none.
WidePath WideFolderOf(const WidePath& path);
