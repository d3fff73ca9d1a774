// The complete ra2.ini that a repair leaves behind: game speed back to normal, the video back
// buffer off and a 1024 x 768 screen. It replaces the player's file whole; nothing is merged.
#pragma once

#include "text/text.h"

// Read-only view of the 1,698 bytes, ASCII with CR LF line ends and no terminating NUL.
ByteBuffer GameSettingsImage();
