/*
 * Converts 8-bit text into a trimmed, encoded address; the opening step relies on blank text
 * giving an empty one.
 */
#include "app/shell/script/dialling.h"

#include <QtCore/QUrl>

#include "platform/os/text_codec.h"
#include "platform/ui/core/shell.h"

namespace cvd::shell {

QString TelephoneAddress(const std::string& number) {
  const QString text = QString::fromStdU16String(os::AnsiToWide(number)).trimmed();
  if (text.isEmpty()) return {};
  QUrl address;
  address.setScheme(QStringLiteral("tel"));
  // DecodedMode takes the text literally, so a typed "%" comes out as "%25".
  address.setPath(text, QUrl::DecodedMode);
  return address.toString(QUrl::FullyEncoded);
}

bool RequestCall(ui::IShell& shell, const std::string& number) {
  const QString address = TelephoneAddress(number);
  return !address.isEmpty() && shell.Open(address);
}

}  // namespace cvd::shell
