// Drives a data window as a user's hands would, for test programs that
// include no Qt themselves (the sample's): the window made active, text
// typed into a control and the focus moved on, a key pressed, what a
// control shows. Texts are UTF-8.
#pragma once

#include <string>

namespace cvd::window {

class TLmxDataWindow;

// Shows the window and waits until it is active; false when it never is.
bool ActivateWindow(TLmxDataWindow& window);
// Gives the focus to the control Name, replaces its text by typing Text key
// by key, then moves the focus to the control Next. False when either is
// missing or shows no text box.
bool TypeIntoControl(TLmxDataWindow& window, const std::string& name, const std::string& text,
                     const std::string& next);
// A key (a Qt key code) pressed in the control Name as the platform
// delivers it: the window's shortcut of the key takes it unless the
// control claims it first.
bool PressKeyInControl(TLmxDataWindow& window, const std::string& name, int key);
// The text the control's text box shows (empty for none), and whether it
// has the focus.
std::string ControlText(TLmxDataWindow& window, const std::string& name);
bool ControlHasFocus(TLmxDataWindow& window, const std::string& name);

}  // namespace cvd::window
