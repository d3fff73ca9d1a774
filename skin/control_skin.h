// A flat, gradient-filled look for the standard controls of every window on the UI thread.
#pragma once

#include <windows.h>

// Scheme 1, 2 or 3 switches the skin on with that colour scheme (switching off a skin that is
// already on first); any other value switches it off. Controls that exist now and every control
// created later on this thread, message-box buttons included, are drawn by the skin.
void EnableControlSkin(int scheme);

// Whether the skin has taken over the drawing of this control.
bool ControlSkinDraws(HWND control);
