// corvodb-runtime: the runtime kernel. It reads no command line (Qt's
// "-platform" aside): the project and its mode come from the start block
// that tools/mkruntime wrote into this executable's copy.
//
// Built with CVD_STUDIO it is corvodb-studio, the design environment: the
// same frame started from its command line instead (a project file, then
// "/p" or "/P"; nothing: an empty frame in design mode).
//
// SIGTERM and SIGINT close the frame as its close command does (the
// project's OnCloseProject, the configuration, the settings), then the
// process ends with 0. The handler only writes a byte into a pipe; a
// running program sees it waiting there at its next look at the input and
// stops, then the loop reads it and does the closing.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QtCore/QProcess>
#include <QtCore/QSocketNotifier>
#include <QtCore/QTimer>
#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtGui/QGuiApplication>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dbtools/info_windows.h"
#include "app/dialogs/network_dialog.h"
#include "app/shell/main/design_start.h"
#include "app/shell/main/init_units.h"
#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/runtime_start.h"
#include "app/shell/start/start_block.h"
#include "platform/os/directory.h"
#include "platform/os/special_folder.h"
#include "platform/ui/core/application.h"
#include "platform/ui/core/clipboard.h"
#include "platform/ui/core/prompt_service.h"

namespace {

using namespace cvd;

// The write end of the signal pipe: the one thing a signal handler may
// touch.
int signalPipe[2] = {-1, -1};

void OnSignal(int) {
  const char byte = 1;
  const int saved = errno;
  (void)!write(signalPipe[1], &byte, 1);
  errno = saved;
}

bool InstallSignalPipe() {
  if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return sigaction(SIGTERM, &action, nullptr) == 0 && sigaction(SIGINT, &action, nullptr) == 0;
}

// Programs and documents through the desktop: arguments as they are, no
// shell in between.
class TDesktopShell : public ui::IShell {
 public:
  int Run(const QStringList& argv, bool wait) override {
    if (argv.isEmpty()) return -1;
    if (wait) return QProcess::execute(argv.front(), argv.mid(1));
    return QProcess::startDetached(argv.front(), argv.mid(1)) ? 0 : -1;
  }
  bool Open(const QString& target) override {
    // A telephone address is taken as it is: the guess would read
    // "tel:0301234" as a web host and its port.
    QUrl url(target, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != QLatin1String("tel")) url = QUrl::fromUserInput(target);
    return url.isValid() && QDesktopServices::openUrl(url);
  }
};

// Where nobody can answer a box (Qt's offscreen platform): each box is
// written to standard error and answered as its cancel or default button
// would be; questions for input and files are cancelled.
class THeadlessPrompts : public ui::IPromptService {
 public:
  ui::TModalResult MessageBox(const QString& text, const QString& caption, ui::TMessageButtons buttons,
                              ui::TMessageIcon) override {
    std::fprintf(stderr, "corvodb-runtime: [%s] %s\n", caption.toLocal8Bit().constData(),
                 text.toLocal8Bit().constData());
    switch (buttons) {
      case ui::TMessageButtons::Ok: return ui::TModalResult::Ok;
      case ui::TMessageButtons::YesNo: return ui::TModalResult::No;
      default: return ui::TModalResult::Cancel;
    }
  }
  std::optional<QString> Input(const QString& caption, const QString&, const QString&, bool) override {
    std::fprintf(stderr, "corvodb-runtime: [%s] no answer without a display\n", caption.toLocal8Bit().constData());
    return std::nullopt;
  }
  QStringList OpenFiles(const ui::TFileDialogSpec&, bool) override { return {}; }
  std::optional<QString> SaveFile(const ui::TFileDialogSpec&) override { return std::nullopt; }
  std::optional<QString> ChooseFolder(const QString&, const QString&) override { return std::nullopt; }
  std::optional<ui::TLogFont> ChooseFont(const ui::TLogFont&, bool) override { return std::nullopt; }
  std::optional<uint32_t> ChooseColor(uint32_t, std::array<uint32_t, 16>&) override { return std::nullopt; }
  bool PrinterSetup(ui::TPrinterSettings&) override { return false; }
};

// The dialogs used by several windows, one instance each for the whole
// run, owned by the application's start-up and made after the frame.
// Those not built yet join here in their order.
struct TGlobalDialogs {
  explicit TGlobalDialogs(ui::IPromptService& prompts, QWidget* frame)
      : Network(std::make_unique<shell::TLmxNetworkDialog>(prompts, frame)) {}
  std::unique_ptr<shell::TLmxNetworkDialog> Network;
};

// Qt's own "-platform NAME" (or "-platform=NAME"); every other argument is
// dropped before Qt sees it and, when Others is given, kept there.
std::vector<char*> QtArguments(int argc, char** argv, std::vector<std::string>* others = nullptr) {
  std::vector<char*> kept{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-platform") == 0 && i + 1 < argc) {
      kept.push_back(argv[i]);
      kept.push_back(argv[++i]);
    } else if (std::strncmp(argv[i], "-platform=", 10) == 0) {
      kept.push_back(argv[i]);
    } else if (others != nullptr) {
      others->emplace_back(argv[i]);
    }
  }
  kept.push_back(nullptr);
  return kept;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> params;
  std::vector<char*> arguments = QtArguments(argc, argv, &params);
  int qtArgc = static_cast<int>(arguments.size()) - 1;

  std::unique_ptr<shell::TRuntimeUnits> units;
  try {
    units = shell::InitUnits(96);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "corvodb-runtime: %s\n", e.what());
    return 1;
  }
  ui::TApplication application(qtArgc, arguments.data());
#ifdef CVD_STUDIO
  application.SetTitle(QStringLiteral("CorvoDB Studio"));
#else
  application.SetTitle(QString::fromLatin1(shell::kRuntimeTitle));
#endif
  // The frame ends the run when it closes; a box shown before the frame
  // must not.
  application.setQuitOnLastWindowClosed(false);
  if (!InstallSignalPipe()) {
    std::fprintf(stderr, "corvodb-runtime: the signal handlers cannot be installed\n");
    return 1;
  }
  // A signal seen while a running program looks at its input stops that
  // program; the byte stays until the loop comes round, then the closing's
  // own procedures run.
  bool stopping = false;
  application.StopRequested = [&stopping] { return stopping; };

  ui::QtPromptService boxes;
  THeadlessPrompts unanswered;
  ui::IPromptService& prompts =
      QGuiApplication::platformName() == QLatin1String("offscreen") ? static_cast<ui::IPromptService&>(unanswered)
                                                                    : boxes;
  // A protected table without a password handler of its own asks the user
  // for its password; where nobody can answer, it stays closed.
  std::optional<dbtools::TPasswordRequester> passwords;
  if (&prompts == &boxes) passwords.emplace(units->Application->Data());
  TDesktopShell desktop;
  std::unique_ptr<ui::IClipboard> clipboard = ui::QtClipboard();
  shell::TFrameEnvironment environment;
  // The settings file and the help pages are named after this copy of the
  // kernel.
  environment.ExecutablePath = cvd::os::ExecutablePath();
  if (environment.ExecutablePath.empty()) environment.ExecutablePath = shell::ExecutableFolder() + "/corvodb-runtime";
  environment.AppDataFolder = cvd::os::SpecialFolder(cvd::os::TSpecialFolder::AppData);

  shell::TLmxRuntimeFrame frame({*units, prompts, desktop, *clipboard}, environment);
  frame.HookApplication(application);
  TGlobalDialogs dialogs(prompts, &frame);
  frame.hide();

  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, &frame, [&frame, &application, &stopping] {
    if (application.InputGated()) {
      stopping = true;
      return;
    }
    stopping = false;
    char bytes[16];
    while (read(signalPipe[0], bytes, sizeof bytes) > 0) {
    }
    frame.close();
  });

#ifdef CVD_STUDIO
  frame.OnStartUpMessage = [&] {
    shell::CommandLineStartUp(frame, params, cvd::os::CurrentDirectory());
  };
#else
  (void)params;
  frame.OnStartUpMessage = [&] {
    const shell::TRuntimeStart start =
        shell::RuntimeStartUp(shell::ReadStartBlock(), shell::ExecutableFolder(), prompts, &frame);
    if (start.ExitCode != 0) {
      // Refused: nothing is saved, the process ends at once.
      std::fprintf(stderr, "corvodb-runtime: %s\n", start.Reason.c_str());
      std::fflush(nullptr);
      std::_Exit(start.ExitCode);
    }
  };
#endif
  ui::TApplication::PostUserMessage(&frame, ui::kUserMessageBase + 1, 0, 0);
  return application.exec();
}
