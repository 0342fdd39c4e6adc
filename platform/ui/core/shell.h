// Starting programs and opening documents, behind an interface so that the
// windows that do it are tested with a fake (the real one comes with the
// frame).
#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace cvd::ui {

class IShell {
 public:
  virtual ~IShell() = default;
  // Starts Argv[0] with the rest as its arguments (no shell in between);
  // with Wait, returns its exit code once it ended, else 0 once started;
  // -1 when it could not be started.
  virtual int Run(const QStringList& argv, bool wait) = 0;
  // Opens a URL or a document with the desktop's program; false when none.
  virtual bool Open(const QString& target) = 0;
};

}  // namespace cvd::ui
