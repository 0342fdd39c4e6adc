// Standard input polled with a zero timeout, so a script that asks for keys
// never blocks on a terminal nobody types at.
#include "platform/os/terminal.h"

#include <poll.h>
#include <unistd.h>

namespace cvd::os {

std::optional<unsigned char> TerminalReadByte() {
  if (::isatty(STDIN_FILENO) == 0) return std::nullopt;
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0 || (p.revents & POLLIN) == 0) return std::nullopt;
  unsigned char c = 0;
  if (::read(STDIN_FILENO, &c, 1) != 1) return std::nullopt;
  return c;
}

}  // namespace cvd::os
