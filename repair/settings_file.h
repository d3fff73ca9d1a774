// Writing the game's settings file so that a failure never leaves it emptied or half written.
#pragma once

#include <string_view>

#include "text/text.h"

// Replaces the file at path with exactly bytes, all or nothing: the bytes go to a new file in
// the same folder, which is then moved over the old one in one step. False, with the old file
// and its folder exactly as they were, when the file is read-only, held open, or the folder is
// missing or refuses writing.
bool WriteWholeFile(std::string_view path, ByteBuffer bytes);

// Copies the file at path to path + ".bak" unless that backup already exists, so the player's
// own settings survive the first repair and are never overwritten by a later one. The copy is
// made under a temporary name and moved into place only once it is whole: a full disk or a tool
// ended midway leaves no backup, never a partial one that would then be kept forever. True when
// a backup was made; a backup that cannot be made is left for the next repair to try again.
bool BackUpOnce(std::string_view path);
