// The Windows side of the signals seam, for its tests. Only the *_win32 files of platform/
// include this.
#pragma once

namespace sequelle {

// What the console control handler does with `event` (CTRL_C_EVENT ...) before it returns: notes
// it as an interrupt, unless one was noted before, and gives the signal number it stands for; 0
// for an event that is no interrupt.
int NoteConsoleControl(unsigned long event);

}  // namespace sequelle
