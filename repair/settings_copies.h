// Where the game reads its settings from. Windows Vista and later redirect a program without a
// manifest that writes into a protected folder without administrator rights: the file lands in
// the user's VirtualStore, and that copy is read first from then on. A game installed under
// Program Files usually has one.
#pragma once

#include <string_view>
#include <vector>

#include "text/text.h"

// The settings file fileName in folder (which ends in a separator), followed by the current
// user's VirtualStore copy of it when folder is one that Windows virtualizes and that copy
// exists. None is created.
std::vector<Text> SettingsCopies(std::string_view folder, std::string_view fileName);
