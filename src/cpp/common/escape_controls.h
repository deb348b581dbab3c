// Text that came from a dongle (its USB serial number, model, version) as it may be
// shown in a terminal, a JSON line or the window: nothing in it can move the cursor,
// set a terminal's title or break a line.
#pragma once

#include <string>

// Control characters, backslashes and bytes that are no UTF-8 become \xNN; well-formed
// UTF-8 other than C1 controls stays as it is.
std::string EscapeControls(const std::string& text);
