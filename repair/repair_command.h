// The one-click repair behind 按钮1.
#pragma once

// Finds the running game.exe, shows its folder, ends the game and writes the settings image
// as ra2.ini into that folder; on success it reports so and closes the tool.
void RepairCommand();
