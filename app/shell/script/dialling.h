// A telephone call handed to the desktop's dialling program: the number as
// a "tel:" address, opened through the shell like any other document.
#pragma once

#include <QtCore/QString>

#include <string>

namespace cvd::ui {
class IShell;
}

namespace cvd::shell {

// The "tel:" address of Number (8-bit text): trimmed, every character
// outside the address syntax percent-encoded, so that a field's text
// reaches the dialling program as one number and never as an option or
// another kind of address. Empty when Number is blank.
QString TelephoneAddress(const std::string& number);

// Hands Number to the desktop's dialling program; false when Number is
// blank or no program takes "tel:" addresses.
bool RequestCall(ui::IShell& shell, const std::string& number);

}  // namespace cvd::shell
