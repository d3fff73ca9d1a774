// The one-click repair behind 按钮1.
#pragma once

// Finds the running game.exe, shows its folder, ends the game and writes the settings image
// as ra2.ini wherever the game reads it; on success it reports so and closes the tool. Every
// other outcome is told to the player in a box of its own, and the tool stays.
void RepairCommand();
