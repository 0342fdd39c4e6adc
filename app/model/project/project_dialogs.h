// The logic of the project's passwords dialog and of the project search,
// without Qt: the dialogs feed their edits and check boxes in and show
// what comes out.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/model/project/project.h"

namespace cvd::shell {

// ---- passwords ---------------------------------------------------------------

struct TPasswordsInput {
  TSecretText MasterPassword1, MasterPassword2;
  std::string MasterKey1, MasterKey2;
  TSecretText AdminPassword1, AdminPassword2;
  // The administrator page is removed.
  bool MasterOnly = false;
};

// The labels a failed check colours red.
enum class TPasswordLabels { None, MasterPasswords, MasterKeys, AdminPasswords };

struct TPasswordsCheck {
  bool Ok = true;
  TPasswordLabels RedLabels = TPasswordLabels::None;
  std::string Message;  // caption "Fehler"
};

// The checks on OK, in their order; the first failure keeps the dialog open.
TPasswordsCheck CheckPasswords(const TPasswordsInput& input);
// The key edit as a 32-bit number: 0 when empty or no number.
uint32_t MasterKeyOf(const std::string& text);

// Applies an accepted dialog to the project: a changed administrator
// password, then a changed master password or key (re-keying every table's
// code). Answers the information messages to show, in order; Modified tells
// whether the project window becomes modified. The script's master-only use
// applies the master step alone.
struct TPasswordsApplied {
  std::vector<std::string> Messages;  // caption "Information"
  bool Modified = true;
};
TPasswordsApplied ApplyPasswords(TLmxProject& project, const TPasswordsInput& input);

// ---- project search ----------------------------------------------------------

struct TSearchOptions {
  bool WholeWordsOnly = false;
  bool CaseSensitive = false;
  bool Modules = true;
  bool Jobs = true;
  bool FromTheBeginning = true;
};

// The source editor of an element's window, as the frame hands it over.
class ISourceEditor {
 public:
  virtual ~ISourceEditor() = default;
  // Line and column from 0; selects Length characters there and shows them.
  virtual void SelectText(int line, int column, int length) = 0;
  virtual void BringToFront() = 0;
};

struct TSearchHit {
  std::string FileName;
  int Line = 0, Column = 0, Length = 0;
};

class TProjectSearch {
 public:
  explicit TProjectSearch(const TLmxProject& project) : project_(project) {}

  TSearchOptions Options;
  // The frame opens a module's or job's window and answers its editor, or
  // nullptr.
  std::function<ISourceEditor*(const std::string& fileName)> OnOpenSourceFile;
  // Reads a file's text; false when it cannot be read (the default reads
  // the file).
  std::function<bool(const std::string& fileName, std::string& text)> ReadSource;

  // "Weitersuchen": the next hit, or none (then NotFoundText is shown). A
  // hit unchecks FromTheBeginning.
  std::optional<TSearchHit> FindNext(const std::string& text);
  // A new search text checks FromTheBeginning again.
  void SearchTextChanged() { Options.FromTheBeginning = true; }

  static constexpr const char* kNotFoundText = "Text nicht gefunden.";

 private:
  bool LoadNextFile();
  // The position of the next occurrence at or after From, or npos.
  size_t Find(const std::string& text, size_t from) const;

  const TLmxProject& project_;
  int table_ = 0, element_ = -1;
  std::string fileName_, memo_;
  long long hit_ = -1;
};

}  // namespace cvd::shell
