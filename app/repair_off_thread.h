// The repair's waits, off the window's thread.
#pragma once

#include <string_view>

#include "app/repair_in_progress.h"
#include "repair/game_repair.h"

// RepairGameSettings on a thread of its own, while busy waits for it answering the window's
// messages. Where no thread can be made, the repair runs here, and the window waits with it.
SettingsRepair RepairOffTheWindowsThread(RepairInProgress* busy, std::string_view folder, LocatedProcess* game,
                                         const Deadline& deadline, bool alone);
