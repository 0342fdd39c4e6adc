// Reading and writing whole form files.
#include "app/model/form/form_file.h"

#include <cstring>
#include <filesystem>

#include "app/base/stream/lmx_stream.h"
#include "app/base/stream/lmx_utils.h"
#include "platform/os/file.h"
#include "platform/os/file_replace.h"
#include "platform/os/os_error.h"

namespace cvd::forms {

namespace {

// Messages name the file without its folder.
std::string NamePart(const std::string& fileName) {
  return std::filesystem::path(fileName).filename().string();
}

// A bare file name has no parent path and gives an empty folder.
std::string FolderOf(const std::string& fileName) {
  return std::filesystem::path(fileName).parent_path().string();
}

// The whole file; EFormError when it cannot be read.
std::vector<uint8_t> LoadWholeFile(const std::string& fileName) {
  app::TWholeFile file = app::ReadWholeFile(fileName);
  if (!file.Opened)
    throw EFormError("Die Formulardatei " + NamePart(fileName) + " kann nicht ge\xF6" "ffnet werden (Fehler " +
                     std::to_string(file.OpenError) + ").");
  if (!file.Read) throw EFormError("Die Formulardatei " + NamePart(fileName) + " kann nicht gelesen werden.");
  // A member is not moved by a plain return; without std::move the whole file's bytes would be
  // copied.
  return std::move(file.Bytes);
}

}  // namespace

// The file is six magic bytes, a two-byte version and the mask. The model changes only at
// TakeFrom, so a file that is refused or breaks off leaves it as it was. The version returned is
// the stored one.
int ReadFormBytes(TLmxMask& model, std::span<const uint8_t> bytes, const std::string& fileName) {
  const std::string name = NamePart(fileName);
  // The size is tested first so that memcmp never reads past a short buffer. A file of 6 or 7
  // bytes with the right magic passes here and is reported as too short below.
  if (bytes.size() < 6 || std::memcmp(bytes.data(), kFormMagic, 6) != 0)
    throw EFormError("Wrong form file type.");
  if (bytes.size() < 8)
    throw EFormError("Die Formulardatei " + name + " ist an Stelle 6 besch\xE4" "digt (zu kurz).");
  // The version is little-endian: 3B 00 is 59, the newest accepted, while 2A 00 is 42 and falls
  // below the oldest, 43.
  const int version = bytes[6] | (bytes[7] << 8);
  if (version < kOldestFormVersion)
    throw EFormError("Alte Version der Formulardatei " + name +
                     ".\r\nCorvoDB Studio setzt Formulardateien von LMX 3 voraus. Bitte \xF6" "ffnen Sie "
                     "das Formular in LMX 3, \xE4" "ndern Sie es etwas ab und speichern Sie es dann wieder.");
  if (version > kCurrentFormVersion)
    throw EFormError("Das Formular " + name +
                     " wurde mit einer neueren CorvoDB Studio Version bearbeitet und kann daher nicht "
                     "ge\xF6" "ffnet werden.\r\nInstallieren Sie bitte die aktuellste CorvoDB Studio Version "
                     "oder wenden Sie sich an den Hersteller.");
  TLmxMask fresh;
  TLmxReadStream in(bytes.subspan(8));
  try {
    fresh.LoadFromStream(in, version);
  } catch (const app::ELmxStreamError& e) {
    // The stream starts behind the 8-byte header, so its offset 100 is reported as position 108 of
    // the file. An EFormError from loading passes through unchanged.
    throw EFormError("Die Formulardatei " + name + " ist an Stelle " + std::to_string(e.Offset() + 8) +
                     " besch\xE4" "digt (sie endet zu fr\xFC" "h).");
  }
  // The names are resolved against the folder the file was read from, before the model takes them
  // over.
  fresh.MakeFileNamesAbsolute(FolderOf(fileName));
  model.TakeFrom(fresh);
  return version;
}

int ReadFormFile(TLmxMask& model, const std::string& fileName) {
  return ReadFormBytes(model, LoadWholeFile(fileName), fileName);
}

// The model is not const because its file names are rewritten for the time of the writing.
std::vector<uint8_t> FormFileBytes(TLmxMask& model, const std::string& fileName) {
  TLmxWriteStream out;
  out.Put({reinterpret_cast<const uint8_t*>(kFormMagic), 6});
  out.U16(kCurrentFormVersion);
  const std::string folder = FolderOf(fileName);
  // The file stores its names relative to its folder; the model in memory
  // keeps them absolute however the writing ends.
  struct TRelativeNames {
    TLmxMask& Model;
    const std::string& Folder;
    ~TRelativeNames() { Model.MakeFileNamesAbsolute(Folder); }
  };
  model.MakeFileNamesRelative(folder);
  {
    // The guard restores the names at the end of this block, also when SaveToStream throws. It
    // refers to folder, which must therefore live longer than the guard.
    const TRelativeNames relative{model, folder};
    model.SaveToStream(out);
  }
  return std::move(out.Bytes());
}

void WriteFormFile(TLmxMask& model, const std::string& fileName) {
  // The bytes are complete before the file is touched, so a failure while building them leaves the
  // stored form as it was.
  const auto bytes = FormFileBytes(model, fileName);
  const os::TReplaced saved = os::FileReplace(fileName, bytes.data(), static_cast<int64_t>(bytes.size()), 0666);
  if (!saved)
    throw EFormError("Das Formular " + NamePart(fileName) + " kann nicht gespeichert werden (Fehler " +
                     std::to_string(os::GetLastError()) + ").");
  // Here the replacement itself has succeeded, yet the caller still gets an EFormError; the
  // exception alone does not mean that the old file is still in place.
  if (!saved.NameDurable)
    throw EFormError(app::NameNotDurableText("Das Formular " + NamePart(fileName), os::GetLastError()));
}

}  // namespace cvd::forms
