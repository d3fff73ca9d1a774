// The tool's only window: a frameless 313 x 160 panel with a path box, a note, two buttons and
// a credit line.
#pragma once

#include <windows.h>

#include <string_view>

#include "text/text.h"

// Child-window identifiers; the names are the controls' design names.
enum Control : int {
    编辑框1 = 100,
    按钮1 = 110,
    标签1 = 120,
    按钮2 = 130,
    标签2 = 140,
    透明标签1 = 150,
};

// Builds the window and its controls, runs MainWindowCreated and shows the window.
// False when the window or one of its controls cannot be created.
bool CreateMainWindow();

// Asks for the main window to be destroyed once the current handler has returned to the
// message loop.
void DestroyMainWindow();

// Notes the control that has the focus now, to be given it again by ReturnKeyboardToMainWindow:
// disabling a control takes the focus away from it.
void KeepFocusForLater();

// After a box that leaves the tool open: the window active again, with the focus where it was.
void ReturnKeyboardToMainWindow();

Text GetControlText(Control control);
void SetControlText(Control control, std::string_view text);

// The window's own keys (Tab, Shift+Tab, Esc, Enter), offered every message before it is
// translated. True when the message was consumed.
bool HandleMainWindowKey(const MSG& msg);

// The texts the window is built with, as GBK bytes. The credit line is also kept in UTF-16 and
// checked against the caption that the resources give 标签2, so an edited resource is noticed.
extern const char kMainWindowTitle[];
extern const char kCreditText[];
extern const wchar_t kCreditTextWide[];
extern const char kRepairCaption[];
extern const char kExitCaption[];
extern const char kPathLabelCaption[];
extern const char kNoteCaption[];
