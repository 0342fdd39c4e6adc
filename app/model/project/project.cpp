/*
 * Implements the project model: a project owns families, a family owns its elements, and a form
 * owns one module besides. Loading and saving walk down from a family over one stream, in a field
 * order that reader and writer must share. Paths can be turned into relative ones with backslashes
 * and back into absolute ones with forward slashes. Passwords stay scrambled in the members and
 * are unscrambled for the getters. The look-ups return the first match as a pointer the tree still
 * owns, or null.
 */
#include "app/model/project/project.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <sstream>

#include "app/base/stream/lmx_utils.h"
#include "engine/foundation/crypto/table_encryption.h"

namespace cvd::shell {

using app::ReadAnsiString16;
using app::WriteAnsiString16;

const char* const kPasswordNotStorableText =
    "Das Passwort enth\xE4lt das Zeichen '\xA5' und kann nicht gespeichert werden.";

// The error_code overload reports a bad path as false instead of throwing. A folder also gives
// false, since a regular file is asked for.
bool FileExists(const std::string& fileName) {
  std::error_code ec;
  return std::filesystem::is_regular_file(fileName, ec);
}

// Scrambling is its own inverse: the setters call this to scramble, and the getters call it again
// on the stored text to get the clear one back.
std::string ScramblePassword(std::string_view text) {
  std::string s(text);
  CvdCrypt::ScrambleString(s);
  return s;
}

// A password is refused when its scrambled form contains a zero byte. The scrambled working copy
// is wiped before the function returns, because a std::string does not clear its memory when it is
// freed.
bool PasswordStorable(std::string_view text) {
  std::string s = ScramblePassword(text);
  const bool ok = s.find('\0') == std::string::npos;
  WipeBytes(s.data(), s.size());
  return ok;
}

// ---- paths -------------------------------------------------------------------

namespace {

// Folds ASCII letters alone, independent of the locale. An umlaut in upper and lower case
// therefore stays two different characters for SameText.
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The size test keeps the root: "/a//" becomes "/a", but "/" stays "/".
std::string WithoutTrailingSlash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// "/a/b" gives "/a", "/a" gives "/", and the root gives itself, so climbing too far stops at the
// root. A folder without a slash is returned unchanged.
std::string ParentFolder(const std::string& folder) {
  const size_t at = folder.find_last_of('/');
  if (at == std::string::npos) return folder;
  if (at == 0) return "/";
  return folder.substr(0, at);
}

}  // namespace

bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Looks for forward slashes only, so the path must already be in that form. "/a/b.x" gives "/a",
// "/b.x" gives "/", and a bare name gives an empty string.
std::string FolderOf(const std::string& fileName) {
  const size_t at = fileName.find_last_of('/');
  if (at == std::string::npos) return "";
  return at == 0 ? "/" : fileName.substr(0, at);
}

// Accepts both kinds of slash, so it also works on stored relative paths. A path that ends in a
// slash has an empty name.
std::string NameOf(const std::string& fileName) {
  const size_t at = fileName.find_last_of("/\\");
  return at == std::string::npos ? fileName : fileName.substr(at + 1);
}

// Turns a stored path into one below the base folder. With base "/p/app", "..\lib\a.txt" becomes
// "/p/lib/a.txt": the leading ".." moves the folder up to "/p" and the rest is joined to it. A
// path that starts with a slash or backslash ignores the base.
std::string ResolvePath(const std::string& base, const std::string& path) {
  std::string folder = WithoutTrailingSlash(base);
  const auto join = [&folder](const std::string& rest) {
    return folder == "/" ? "/" + rest : folder + "/" + rest;
  };
  // An empty path means the base folder itself, returned with a slash at its end;
  // GetDatabaseLocation relies on this.
  if (path.empty()) return folder == "/" ? folder : folder + "/";
  // The folders of a drive path are dropped: "C:\Daten\a.txt" is looked for as a.txt directly in
  // the base folder. This has to come before the other cases, which know nothing of drive letters.
  if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
    return join(NameOf(path.substr(2)));
  std::string p = path;
  std::replace(p.begin(), p.end(), '\\', '/');
  if (p[0] == '/') return p;
  // Only leading "./" and "../" steps are resolved; those further inside the path stay in the
  // result.
  for (;;) {
    if (p.rfind("./", 0) == 0) {
      p.erase(0, 2);
    } else if (p.rfind("../", 0) == 0) {
      folder = ParentFolder(folder);
      p.erase(0, 3);
    } else {
      break;
    }
  }
  return join(p);
}

namespace {

// The names of an absolute path, without empty ones and ".", each ".."
// taking away the name before it (at the root it goes nowhere): resolving
// a path made relative from them gives the same names again.
std::vector<std::string> Segments(const std::string& path) {
  std::vector<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    // Without a further slash find returns npos, which min turns into the path's length. The last
    // name is then taken like the others, and the next start lies past the end and stops the loop.
    const size_t next = std::min(path.find('/', at), path.size());
    const std::string name = path.substr(at, next - at);
    if (name == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!name.empty() && name != ".") {
      parts.push_back(name);
    }
    at = next + 1;
  }
  return parts;
}

}  // namespace

// Drops the names both paths share, writes one "..\" for each name left in the base and then the
// rest of the target. From "/p/app" to "/p/lib/a.txt" the common part is p, which gives
// "..\lib\a.txt". Names are compared with exact letter case, and the base is taken as a folder. If
// either path is not absolute, the path comes back unchanged.
std::string RelativePath(const std::string& base, const std::string& path) {
  if (path.empty() || path[0] != '/' || base.empty() || base[0] != '/') return path;
  const bool isFolder = path.back() == '/';
  const auto target = Segments(path);
  const auto from = Segments(base);
  size_t common = 0;
  while (common < target.size() && common < from.size() && target[common] == from[common]) ++common;
  std::string rel;
  for (size_t i = common; i < from.size(); ++i) rel += "..\\";
  for (size_t i = common; i < target.size(); ++i) {
    rel += target[i];
    if (i + 1 < target.size()) rel += '\\';
  }
  // Target and base are the same folder. ResolvePath reads the empty text back as the base.
  if (rel.empty()) return "";
  // A first name like "a:" would read back as a drive.
  if (rel.size() >= 2 && std::isalpha(static_cast<unsigned char>(rel[0])) && rel[1] == ':') rel.insert(0, ".\\");
  // A trailing backslash tells a folder from a file and is kept that way. When the target is a
  // parent of the base, the text already ends in one: from "/p/app", "/p/" gives "..\" and "/p"
  // gives "..".
  if (isFolder && rel.back() != '\\') rel += '\\';
  if (!isFolder && rel.back() == '\\') rel.pop_back();
  return rel;
}

// ---- inspector ---------------------------------------------------------------

std::string TLmxInspectableModel::Caption(const std::string& property) const {
  for (const auto& [name, caption] : Captions())
    if (property == name) return caption;
  return property;
}

// ---- elements ----------------------------------------------------------------

std::string TLmxProjectElement::GetCompleteName() const {
  return (family_ ? family_->Name : std::string()) + "." + Name;
}

// Name before file name, as SaveToStream writes them. The base part does not depend on the
// version; the form uses it for its own fields.
void TLmxProjectElement::LoadFromStream(TLmxReadStream& in, int) {
  Name = ReadAnsiString16(in);
  FileName = ReadAnsiString16(in);
}

void TLmxProjectElement::SaveToStream(TLmxWriteStream& out) const {
  WriteAnsiString16(out, Name);
  WriteAnsiString16(out, FileName);
}

void TLmxProjectElement::MakePathAbsolute(const std::string& baseDir) {
  // An empty file name must stay empty, since ResolvePath would turn it into the base folder. The
  // way back needs no such test, because RelativePath returns an empty path unchanged.
  if (!FileName.empty()) FileName = ResolvePath(baseDir, FileName);
}

void TLmxProjectElement::MakePathRelative(const std::string& baseDir) {
  FileName = RelativePath(baseDir, FileName);
}

// The hints have the form class.property=text, so one list can collect the hints of several
// element classes.
void TLmxProjectElement::AddHints(std::vector<std::string>& list) const {
  list.push_back(std::string(ClassName()) + ".Name=" + NameHint());
  list.push_back(std::string(ClassName()) + ".FileName=" + FileHint());
}

// The copy gets the same object id and family pointer but is not entered in the family's list. It
// belongs to the caller until it is added somewhere.
void TLmxProjectElement::CopyTo(TLmxProjectElement& other) const {
  other.Name = Name;
  other.FileName = FileName;
  other.ObjectId = ObjectId;
  other.SetFamily(family_);
}

std::string TLmxProjectElement::Caption(const std::string& property) const {
  if (property == "FileName") return "Pfad";
  if (property == "Name") return "Titel";
  return property;
}

// False for Tag and the computed complete name, true for any other property.
bool TLmxProjectElement::Filter(const std::string& property) const {
  return property != "Tag" && property != "CompleteName";
}

bool TLmxProjectElement::ReadOnly(const std::string& property) const {
  return property == "CompleteName" || property == "FileName";
}

TInspectorButton TLmxProjectElement::ButtonType(const std::string& property) const {
  return property == "FileName" ? TInspectorButton::Dialog : TInspectorButton::None;
}

bool TLmxProjectElement::EnableExternalEditor(const std::string& property) const {
  return property == "FileName";
}

std::unique_ptr<TLmxProjectElement> TLmxProjectReport::Clone() const {
  auto copy = std::make_unique<TLmxProjectReport>();
  CopyTo(*copy);
  return copy;
}

std::unique_ptr<TLmxProjectElement> TLmxProjectJob::Clone() const {
  auto copy = std::make_unique<TLmxProjectJob>();
  CopyTo(*copy);
  return copy;
}

// The copy still points to the form that owns the original. That is why a form does not clone its
// module this way but fills the one its copy already has.
std::unique_ptr<TLmxProjectElement> TLmxProjectModule::Clone() const {
  auto copy = std::make_unique<TLmxProjectModule>();
  CopyTo(*copy);
  copy->OwningForm = OwningForm;
  return copy;
}

// A form's module carries the form's name in the middle, as in "Family.Form.Module"; a module
// standing in the family directly gets "Family.Module".
std::string TLmxProjectModule::GetCompleteName() const {
  if (OwningForm == nullptr) return TLmxProjectElement::GetCompleteName();
  return OwningForm->GetCompleteName() + "." + Name;
}

// The module exists for the form's whole life, so module_ is used without a null test, and
// HasModule tells whether it stands for a file. It points back to this form, which therefore must
// keep its address.
TLmxProjectForm::TLmxProjectForm() : module_(std::make_unique<TLmxProjectModule>()) {
  module_->OwningForm = this;
}

// Judged by the last part of the path, so a module path that names just a folder counts as no
// module.
bool TLmxProjectForm::HasModule() const { return !NameOf(module_->FileName).empty(); }

void TLmxProjectForm::SetFamily(TLmxProjectFamily* family) {
  TLmxProjectElement::SetFamily(family);
  module_->SetFamily(family);
}

// The module's fields are copied one by one, because the copy's module must keep pointing to the
// copy as its owner.
std::unique_ptr<TLmxProjectElement> TLmxProjectForm::Clone() const {
  auto copy = std::make_unique<TLmxProjectForm>();
  CopyTo(*copy);
  copy->Flags = Flags;
  copy->module_->Name = module_->Name;
  copy->module_->FileName = module_->FileName;
  copy->module_->ObjectId = module_->ObjectId;
  return copy;
}

// Before version 19 no module follows the flags, and the form keeps the empty one from its
// constructor. Reading a module there would take bytes of the next element.
void TLmxProjectForm::LoadFromStream(TLmxReadStream& in, int version) {
  TLmxProjectElement::LoadFromStream(in, version);
  Flags = in.U16();
  // Version 19 wrote 0 for a form nobody had restricted.
  if (version == 19 && Flags == 0) Flags = 0xFFFF;
  if (version >= 19) module_->LoadFromStream(in, version);
}

// Writes the layout with a module after the flags, whether or not the form has one, so the result
// has to be read as version 19 or later.
void TLmxProjectForm::SaveToStream(TLmxWriteStream& out) const {
  TLmxProjectElement::SaveToStream(out);
  out.U16(Flags);
  module_->SaveToStream(out);
}

void TLmxProjectForm::MakePathAbsolute(const std::string& baseDir) {
  TLmxProjectElement::MakePathAbsolute(baseDir);
  module_->MakePathAbsolute(baseDir);
}

void TLmxProjectForm::MakePathRelative(const std::string& baseDir) {
  TLmxProjectElement::MakePathRelative(baseDir);
  module_->MakePathRelative(baseDir);
}

// The form's own rows are tried first, then the captions shared by the elements. "\xDF" is split
// from "en" because the e would be read as part of the hex escape.
std::string TLmxProjectForm::Caption(const std::string& property) const {
  static constexpr std::pair<const char*, const char*> kRows[] = {
      {"Rights", "Rechte"},
      {"Usage", "Verwendung"},
      {"frAppend", "Neueingabe"},
      {"frEdit", "Editieren"},
      {"frDelete", "L\xF6schen"},
      {"fuUserMode", "Datens\xE4tzeBearbeiten"},
      {"fuLinkedRecords", "Verkn\xFCpfteDatens\xE4tze"},
      {"fuAllowClose", "Schlie\xDF" "enZulassen"},
      {"fuShowPanel", "AdlPanelAnzeigen"},
      {"fuFormContext", "FormularbezogeneMakros"},
  };
  for (const auto& [name, caption] : kRows)
    if (property == name) return caption;
  return TLmxProjectElement::Caption(property);
}

// The kind comes from a file and may be any number. An unknown one gives null, which the family's
// loader turns into an error; lists are refused there before they get here.
std::unique_ptr<TLmxProjectElement> CreateElement(int16_t kind) {
  switch (kind) {
    case kKindForm: return std::make_unique<TLmxProjectForm>();
    case kKindReport: return std::make_unique<TLmxProjectReport>();
    case kKindJob: return std::make_unique<TLmxProjectJob>();
    case kKindModule: return std::make_unique<TLmxProjectModule>();
    default: return nullptr;
  }
}

// ---- family ------------------------------------------------------------------

TLmxProjectElement* TLmxProjectFamily::AddElement(std::unique_ptr<TLmxProjectElement> element) {
  return InsertElement(elements_.size(), std::move(element));
}

// An index equal to the count appends. The element must not be null. The returned pointer stays
// valid while the list grows, since the list holds pointers, and ends with RemoveElement.
TLmxProjectElement* TLmxProjectFamily::InsertElement(size_t index, std::unique_ptr<TLmxProjectElement> element) {
  if (index > elements_.size()) throw std::out_of_range("element index");
  element->SetFamily(this);
  auto* raw = element.get();
  elements_.insert(elements_.begin() + static_cast<std::ptrdiff_t>(index), std::move(element));
  return raw;
}

// Erasing destroys the element, so pointers to it must be dropped first. An element that is not in
// this list, such as a form's own module, is ignored.
void TLmxProjectFamily::RemoveElement(TLmxProjectElement* element) {
  const int at = IndexOfElement(element);
  if (at >= 0) elements_.erase(elements_.begin() + at);
}

int TLmxProjectFamily::IndexOfElement(const TLmxProjectElement* element) const {
  for (size_t i = 0; i < elements_.size(); ++i)
    if (elements_[i].get() == element) return static_cast<int>(i);
  return -1;
}

TLmxProjectElement* TLmxProjectFamily::FindElementByName(std::string_view name) const {
  for (const auto& e : elements_)
    if (SameText(e->Name, name)) return e.get();
  return nullptr;
}

// The given text must be a bare name, as it is compared whole with the last part of the stored
// paths. A form is tested before its module. A module found through its form is not in elements_,
// so IndexOfElement gives -1 for it.
TLmxProjectElement* TLmxProjectFamily::FindElementByFileName(std::string_view fileName) const {
  for (const auto& e : elements_) {
    if (SameText(NameOf(e->FileName), fileName)) return e.get();
    if (auto* form = dynamic_cast<TLmxProjectForm*>(e.get());
        form != nullptr && SameText(NameOf(form->Module().FileName), fileName))
      return &form->Module();
  }
  return nullptr;
}

TLmxProjectElement* TLmxProjectFamily::FindElementByPath(std::string_view fileName) const {
  for (const auto& e : elements_) {
    if (SameText(e->FileName, fileName)) return e.get();
    if (auto* form = dynamic_cast<TLmxProjectForm*>(e.get());
        form != nullptr && SameText(form->Module().FileName, fileName))
      return &form->Module();
  }
  return nullptr;
}

// Modules that belong to forms are not in elements_ and are passed over; the first module standing
// in the family directly is the table's.
TLmxProjectModule* TLmxProjectFamily::GetTableModule() const {
  for (const auto& e : elements_)
    if (auto* m = dynamic_cast<TLmxProjectModule*>(e.get())) return m;
  return nullptr;
}

// Several forms may carry the flag; the first in list order wins, so moving elements can change
// the answer.
TLmxProjectForm* TLmxProjectFamily::GetUserModeForm() const {
  for (const auto& e : elements_)
    if (auto* f = dynamic_cast<TLmxProjectForm*>(e.get()); f != nullptr && f->Has(fuUserMode)) return f;
  return nullptr;
}

TLmxProjectForm* TLmxProjectFamily::GetLinkedRecordsForm() const {
  for (const auto& e : elements_)
    if (auto* f = dynamic_cast<TLmxProjectForm*>(e.get()); f != nullptr && f->Has(fuLinkedRecords)) return f;
  return nullptr;
}

// The clear text exists in a plain string just long enough to build the TSecretText and is then
// wiped.
TSecretText TLmxProjectFamily::GetPassword() const {
  std::string clear = ScramblePassword(password_);
  TSecretText text(clear);
  WipeBytes(clear.data(), clear.size());
  return text;
}

// The old bytes are wiped before the assignment, which may free their buffer uncleared. Text
// beyond kMaxPasswordLength is cut off without notice.
void TLmxProjectFamily::SetPassword(std::string_view text) {
  WipeBytes(password_.data(), password_.size());
  password_ = ScramblePassword(text.substr(0, kMaxPasswordLength));
}

// Setting a position past the end fills the gap with zeros: id 7 at index 2 of an empty list gives
// 0, 0, 7. A search for id 0 would therefore find such a gap.
void TLmxProjectFamily::SetIndexId(size_t index, int32_t id) {
  if (index >= indexIds_.size()) indexIds_.resize(index + 1, 0);
  indexIds_[index] = id;
}

int TLmxProjectFamily::IndexOfIndexId(int32_t id) const {
  for (size_t i = 0; i < indexIds_.size(); ++i)
    if (indexIds_[i] == id) return static_cast<int>(i);
  return -1;
}

std::string TLmxProjectFamily::Caption(const std::string& property) const {
  static constexpr std::pair<const char*, const char*> kRows[] = {
      {"FileName", "Pfad"},        {"Name", "Titel"},        {"Rights", "Rechte"},
      {"trAppend", "Neueingabe"},  {"trEdit", "Editieren"},  {"trDelete", "L\xF6schen"},
      {"trIndex", "Indizieren"},   {"Position", "Suchpfad"}, {"Exclusive", "Exklusiv"},
  };
  for (const auto& [name, caption] : kRows)
    if (property == name) return caption;
  return property;
}

bool TLmxProjectFamily::ReadOnly(const std::string& property) const {
  return property == "Name" || property == "FileName";
}

TInspectorButton TLmxProjectFamily::ButtonType(const std::string& property) const {
  if (property == "Position") return TInspectorButton::DropDown;
  if (property == "FileName") return TInspectorButton::Dialog;
  return TInspectorButton::None;
}

namespace {

// The position of a word is the number stored in the file, so the order must not change: 1 is
// "Projekt" in saved projects.
constexpr const char* kPositionWords[] = {"Lokal", "Projekt", "Resident"};
constexpr const char* kApplicationTypeWords[] = {"Mehrfensteranwendung", "Einfensteranwendung"};
constexpr const char* kHelpLevelWords[] = {"Keine", "Standard", "Kontextsensitiv"};

// The value may come from a file and lie outside the table; then there is no word. The negative
// case is tested before the cast to an unsigned type.
template <size_t N>
std::optional<std::string> WordOf(const char* const (&words)[N], int value) {
  if (value < 0 || static_cast<size_t>(value) >= N) return std::nullopt;
  return std::string(words[value]);
}

// Needs the exact word in its exact letter case, unlike the searches by name.
template <size_t N>
int IndexOfWord(const char* const (&words)[N], const std::string& text) {
  for (size_t i = 0; i < N; ++i)
    if (text == words[i]) return static_cast<int>(i);
  return -1;
}

// Every occurrence of From in Text, in any case, becomes To.
std::string ReplaceAllNoCase(std::string text, std::string_view from, std::string_view to) {
  // After a replacement the search goes on behind the new text, so that text is not searched
  // again. From must not be empty, or the loop would not end.
  for (size_t at = 0; at + from.size() <= text.size();) {
    if (SameText(std::string_view(text).substr(at, from.size()), from)) {
      text.replace(at, from.size(), to);
      at += to.size();
    } else {
      ++at;
    }
  }
  return text;
}

}  // namespace

// With append and delete set the text is "[trAppend,trDelete]", and without rights "[]". A length
// above 1 means that a name already follows the bracket and a comma is due.
std::string TLmxProjectFamily::RightsText() const {
  static constexpr std::pair<uint16_t, const char*> kBits[] = {
      {trAppend, "trAppend"}, {trEdit, "trEdit"}, {trDelete, "trDelete"}, {trIndex, "trIndex"}};
  std::string text = "[";
  for (const auto& [bit, name] : kBits) {
    if ((Flags & bit) == 0) continue;
    if (text.size() > 1) text += ',';
    text += name;
  }
  return text + "]";
}

std::optional<std::string> TLmxProjectFamily::Value(const std::string& property) const {
  if (property == "Position") return WordOf(kPositionWords, Position);
  if (property == "Rights") {
    // The internal names are swapped for their captions one after another, so "[trAppend,trEdit]"
    // is shown as "[Neueingabe,Editieren]". An empty optional means that this class has no text
    // for the property.
    std::string text = RightsText();
    for (const char* name : {"trAppend", "trEdit", "trDelete", "trIndex"})
      text = ReplaceAllNoCase(text, name, Caption(name));
    return text;
  }
  return std::nullopt;
}

std::vector<std::string> TLmxProjectFamily::ValuesList(const std::string& property) const {
  if (property == "Position") return {std::begin(kPositionWords), std::end(kPositionWords)};
  return {};
}

// Position is the one property handled here. An unknown word gives false and leaves the old value
// in place.
bool TLmxProjectFamily::SetValue(const std::string& property, const std::string& text, std::string*) {
  if (property != "Position") return false;
  const int at = IndexOfWord(kPositionWords, text);
  if (at < 0) return false;
  Position = static_cast<int16_t>(at);
  return true;
}

// Elements are added to those already present, so the family should be new. An error in the middle
// throws and leaves the elements read so far. Nothing in the stream tells whether passwords
// follow, so withPasswords must match the way it was saved.
void TLmxProjectFamily::LoadFromStream(TLmxReadStream& in, int version, bool withPasswords) {
  Name = ReadAnsiString16(in);
  FileName = ReadAnsiString16(in);
  Flags = in.U16();
  Position = in.I16();
  const int16_t count = in.I16();
  // The count is a signed 16-bit number. The two bytes are already read, so the error names the
  // position 2 bytes back, where the count begins.
  if (count < 0) throw app::ELmxStreamError("negative element count", in.Position() - 2);
  for (int16_t i = 0; i < count; ++i) {
    const int16_t kind = in.I16();
    if (kind == kKindList)
      throw std::runtime_error(
          "Im Projekt ist eine Liste enthalten.\r\nListen werden nicht mehr unterst\xFCtzt. \xD6" "ffnen Sie das "
          "Projekt mit LMX3 und entfernen Sie alle Listen aus dem Projekt.\r\nAlternativ k\xF6nnen Listen mit "
          "dem Programm Kelvator in Datenbankjobs konvertiert werden.");
    auto element = CreateElement(kind);
    if (!element) throw std::runtime_error("Im Projekt ist ein unbekanntes Element enthalten.");
    element->SetFamily(this);
    element->LoadFromStream(in, version);
    AddElement(std::move(element));
  }
  if (withPasswords) {
    // Password and code are taken exactly as stored; unscrambling waits until GetPassword.
    password_ = ReadAnsiString16(in);
    code_ = in.U32();
  }
}

void TLmxProjectFamily::SaveToStream(TLmxWriteStream& out, bool withPasswords) const {
  WriteAnsiString16(out, Name);
  WriteAnsiString16(out, FileName);
  out.U16(Flags);
  out.I16(Position);
  // 32767 is the largest count the signed 16-bit field can hold. The name, file, flags and
  // position are already in the stream when this throws, so that stream must be discarded.
  if (elements_.size() > 0x7FFF) throw std::runtime_error("Zu viele Elemente in der Tabelle " + Name + ".");
  out.I16(static_cast<int16_t>(elements_.size()));
  for (const auto& e : elements_) {
    out.I16(e->Kind());
    e->SaveToStream(out);
  }
  if (withPasswords) {
    WriteAnsiString16(out, password_);
    out.U32(code_);
  }
}

// ---- database ----------------------------------------------------------------

TDatabaseType TLmxProjectDatabase::DatabaseType() const {
  // Decided by the text of the location, without looking at the disk: a name with an extension, as
  // in "/d/Shop.cvdd", is a single file, while "/d/Shop" and "/d/Shop." are directories.
  const std::string name = NameOf(Location);
  const size_t dot = name.find_last_of('.');
  return dot != std::string::npos && dot + 1 < name.size() ? dtSingleFile : dtDirectory;
}

void TLmxProjectDatabase::LoadFromStream(TLmxReadStream& in) {
  Name = ReadAnsiString16(in);
  Location = ReadAnsiString16(in);
}

void TLmxProjectDatabase::SaveToStream(TLmxWriteStream& out) const {
  WriteAnsiString16(out, Name);
  WriteAnsiString16(out, Location);
}

std::string TLmxProjectDatabase::Caption(const std::string& property) const {
  if (property == "Name") return "Titel";
  if (property == "Location") return "Pfad";
  if (property == "DatabaseType") return "Datenbanktyp";
  return property;
}

// ---- project -----------------------------------------------------------------

TLmxProject::TLmxProject() = default;
// The strings would free their buffers uncleared, so the scrambled passwords are overwritten
// first.
TLmxProject::~TLmxProject() {
  WipeBytes(master_.data(), master_.size());
  WipeBytes(admin_.data(), admin_.size());
}

TLmxProjectFamily* TLmxProject::AddFamily(std::unique_ptr<TLmxProjectFamily> family) {
  families_.push_back(std::move(family));
  return families_.back().get();
}

int TLmxProject::IndexOfFamily(const TLmxProjectFamily* family) const {
  for (size_t i = 0; i < families_.size(); ++i)
    if (families_[i].get() == family) return static_cast<int>(i);
  return -1;
}

// To is the index in the finished list, because the family is taken out before it is put back:
// moving 0 to 2 in A, B, C gives B, C, A. Both indexes are tested before anything moves.
void TLmxProject::MoveFamily(size_t from, size_t to) {
  if (from >= families_.size() || to >= families_.size()) throw std::out_of_range("family index");
  auto family = std::move(families_[from]);
  families_.erase(families_.begin() + static_cast<std::ptrdiff_t>(from));
  families_.insert(families_.begin() + static_cast<std::ptrdiff_t>(to), std::move(family));
}

void TLmxProject::RemoveFamily(TLmxProjectFamily* family) {
  const int at = IndexOfFamily(family);
  if (at >= 0) families_.erase(families_.begin() + at);
}

namespace {

TSecretText Unscrambled(const std::string& scrambled) {
  std::string clear = ScramblePassword(scrambled);
  TSecretText text(clear);
  WipeBytes(clear.data(), clear.size());
  return text;
}

// Wipes the old text before replacing it and cuts the new one to the length a family password may
// have.
void StoreScrambled(std::string& field, std::string_view text) {
  WipeBytes(field.data(), field.size());
  field = ScramblePassword(text.substr(0, kMaxPasswordLength));
}

}  // namespace

TSecretText TLmxProject::GetMasterPassword() const { return Unscrambled(master_); }
TSecretText TLmxProject::GetAdminPassword() const { return Unscrambled(admin_); }
void TLmxProject::SetAdminPassword(std::string_view text) { StoreScrambled(admin_, text); }

// The families' table codes depend on the master key: each is read with the old key and set again
// with the new one. MasterKey must therefore change last, or the old codes could no longer be
// read.
void TLmxProject::SetMasterPassword(std::string_view text, uint32_t key) {
  StoreScrambled(master_, text);
  for (auto& family : families_) family->SetTableCode(key, family->GetTableCode(MasterKey));
  MasterKey = key;
}

// Both texts must already be scrambled. They arrive by value, so wiping the members cannot destroy
// the arguments even if the caller passes those same strings.
void TLmxProject::SetScrambledPasswords(std::string master, std::string admin) {
  WipeBytes(master_.data(), master_.size());
  WipeBytes(admin_.data(), admin_.size());
  master_ = std::move(master);
  admin_ = std::move(admin);
}

// An explicit location comes first, then a database file named like the project and lying beside
// it, then the project's folder. For "/p/Shop.x" that means "/p/Shop.cvdd" if it exists, and
// otherwise "/p/".
std::string TLmxProject::GetDatabaseLocation() const {
  if (!database_.Location.empty()) return database_.Location;
  std::string single = FileName;
  const size_t dot = single.find_last_of('.');
  const size_t slash = single.find_last_of('/');
  // The dot must stand behind the last slash, or a project "/p.v2/Shop" would be cut inside its
  // folder name.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) single.erase(dot);
  single += ".cvdd";
  if (!FileName.empty() && FileExists(single)) return single;
  return ResolvePath(FolderOf(FileName), "");
}

// A dot in the last part of the name makes it a table file name, which is compared without its
// folder. Any other text is compared whole with the family's title.
TLmxProjectFamily* TLmxProject::FindFamily(std::string_view name) const {
  const std::string bare = NameOf(std::string(name));
  const bool byFile = bare.find('.') != std::string::npos;
  for (const auto& f : families_) {
    if (byFile ? SameText(f->ExtractTableFileName(), bare) : SameText(f->Name, name)) return f.get();
  }
  return nullptr;
}

TLmxProjectFamily* TLmxProject::FindFamilyByPath(std::string_view fileName) const {
  for (const auto& f : families_)
    if (SameText(f->FileName, fileName)) return f.get();
  return nullptr;
}

// Works by identity in the element lists, so a module owned by a form gives null here.
TLmxProjectFamily* TLmxProject::FamilyOfElement(const TLmxProjectElement* element) const {
  for (const auto& f : families_)
    if (f->IndexOfElement(element) >= 0) return f.get();
  return nullptr;
}

// The text is split at the first dot: the part before it is a family title, and everything behind
// it is taken as one element name, further dots included.
TLmxProjectElement* TLmxProject::FindElementByCompleteName(std::string_view name) const {
  const size_t dot = name.find('.');
  if (dot == std::string_view::npos) return nullptr;
  TLmxProjectFamily* family = FindFamily(name.substr(0, dot));
  return family ? family->FindElementByName(name.substr(dot + 1)) : nullptr;
}

// The full form is tried first, so "Kunden.Liste" means that family's element even if some element
// is itself titled so. A bare title finds the first match in family order.
TLmxProjectElement* TLmxProject::FindElement(std::string_view name) const {
  if (auto* e = FindElementByCompleteName(name)) return e;
  for (const auto& f : families_)
    if (auto* e = f->FindElementByName(name)) return e;
  return nullptr;
}

TLmxProjectElement* TLmxProject::FindElementByFileName(std::string_view fileName) const {
  for (const auto& f : families_)
    if (auto* e = f->FindElementByFileName(fileName)) return e;
  return nullptr;
}

TLmxProjectElement* TLmxProject::FindElementByPath(std::string_view fileName) const {
  for (const auto& f : families_)
    if (auto* e = f->FindElementByPath(fileName)) return e;
  return nullptr;
}

// Looks at the families' elements, not at the modules inside forms.
TLmxProjectElement* TLmxProject::FindElementByObjectId(int32_t id) const {
  for (const auto& f : families_)
    for (size_t i = 0; i < f->ElementCount(); ++i)
      if (f->GetElement(i)->ObjectId == id) return f->GetElement(i);
  return nullptr;
}

TLmxProjectFamily* TLmxProject::FindFamilyByObjectId(int32_t id) const {
  for (const auto& f : families_)
    if (f->ObjectId == id) return f.get();
  return nullptr;
}

// On failure position is set to -1 as well, so the caller finds no stale value there. The pointer
// may be null.
TLmxProjectFamily* TLmxProject::FindFamilyOfIndexId(int32_t id, int* position) const {
  for (const auto& f : families_) {
    const int at = f->IndexOfIndexId(id);
    if (at >= 0) {
      if (position) *position = at;
      return f.get();
    }
  }
  if (position) *position = -1;
  return nullptr;
}

// Other must be a different project, since it is emptied at the end. The elements' family pointers
// stay valid because the families move as pointers and keep their addresses.
void TLmxProject::TakeFrom(TLmxProject& other) {
  Name = std::move(other.Name);
  FileName = std::move(other.FileName);
  Version = other.Version;
  Revision = other.Revision;
  Copyright = std::move(other.Copyright);
  Edition = std::move(other.Edition);
  Authors = std::move(other.Authors);
  Description = std::move(other.Description);
  ApplicationType = other.ApplicationType;
  IncludePassword = other.IncludePassword;
  IconFile = std::move(other.IconFile);
  HelpLevel = other.HelpLevel;
  Reserved = std::move(other.Reserved);
  LinkDefinitions = std::move(other.LinkDefinitions);
  FileVersion = other.FileVersion;
  // The arguments are copies, so the passwords stand in both projects until the next line wipes
  // them in the source.
  SetScrambledPasswords(other.master_, other.admin_);
  other.SetScrambledPasswords({}, {});
  database_ = other.database_;
  families_ = std::move(other.families_);
  other.families_.clear();
}

std::string TLmxProject::Caption(const std::string& property) const {
  static constexpr std::pair<const char*, const char*> kRows[] = {
      {"Authors", "Autoren"},
      {"Copyright", "Copyright"},
      {"Description", "Beschreibung"},
      {"Edition", "Edition"},
      {"FileName", "Pfad"},
      {"Name", "Titel"},
      {"Revision", "Revision"},
      {"Version", "Version"},
      {"ApplicationType", "Applikationstyp"},
      {"HelpLevel", "Hilfe"},
      {"IconFile", "Symbol"},
      {"IncludePassword", "Password einbinden"},
  };
  for (const auto& [name, caption] : kRows)
    if (property == name) return caption;
  return property;
}

TInspectorButton TLmxProject::ButtonType(const std::string& property) const {
  if (property == "ApplicationType" || property == "HelpLevel" || property == "IncludePassword")
    return TInspectorButton::DropDown;
  if (property == "IconFile" || EnableExternalEditor(property)) return TInspectorButton::Dialog;
  return TInspectorButton::None;
}

bool TLmxProject::EnableExternalEditor(const std::string& property) const {
  return property == "Authors" || property == "Copyright" || property == "Description" || property == "Edition";
}

std::optional<std::string> TLmxProject::Value(const std::string& property) const {
  if (property == "ApplicationType") return WordOf(kApplicationTypeWords, ApplicationType);
  if (property == "HelpLevel") return WordOf(kHelpLevelWords, HelpLevel);
  return std::nullopt;
}

std::vector<std::string> TLmxProject::ValuesList(const std::string& property) const {
  if (property == "ApplicationType") return {std::begin(kApplicationTypeWords), std::end(kApplicationTypeWords)};
  if (property == "HelpLevel") return {std::begin(kHelpLevelWords), std::end(kHelpLevelWords)};
  return {};
}

namespace {

// The text's value when it is a whole decimal number in [Low, High].
std::optional<int> IntegerIn(const std::string& text, int low, int high) {
  int value = 0;
  const char* end = text.data() + text.size();
  // from_chars takes neither a blank nor a plus sign in front, and a number too large for int is
  // an error. The test of ptr against end refuses trailing text such as "12a".
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (text.empty() || ec != std::errc() || ptr != end || value < low || value > high) return std::nullopt;
  return value;
}

// An exception while the icon is read counts as not accepted, so the inspector shows its message
// instead of failing.
bool IconFileAccepted(const std::string& fileName) {
  try {
    return FileExists(fileName) && app::IsStandardIconFile(fileName);
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// True means that the property was handled, not that the text was good: a bad version or icon
// resets the field and still gives true. An unknown word for the application type or help level
// gives false and changes nothing.
bool TLmxProject::SetValue(const std::string& property, const std::string& text, std::string* message) {
  if (property == "ApplicationType" || property == "HelpLevel") {
    const int at = property == "HelpLevel" ? IndexOfWord(kHelpLevelWords, text)
                                           : IndexOfWord(kApplicationTypeWords, text);
    if (at < 0) return false;
    (property == "HelpLevel" ? HelpLevel : ApplicationType) = static_cast<int16_t>(at);
    return true;
  }
  if (property == "Version" || property == "Revision") {
    const bool isVersion = property == "Version";
    int16_t& field = isVersion ? Version : Revision;
    // Bad text leaves 0. "12" is stored as 12, while "abc", "-1" and "40000" all give 0; the upper
    // limit keeps the cast to 16 bits exact.
    field = 0;
    if (const auto value = IntegerIn(text, isVersion ? 1 : 0, 32767)) field = static_cast<int16_t>(*value);
    return true;
  }
  if (property == "IconFile") {
    if (IconFileAccepted(text)) {
      IconFile = text;
    } else {
      IconFile.clear();
      // Clearing the field is allowed and stays silent; just a non-empty name that fails gets a
      // message. The message pointer may be null.
      if (!text.empty() && message != nullptr)
        *message = "Das Icon '" + text +
                   "' existiert nicht oder weist nicht das unterst\xFCtzte Format (32x32 Pixel/16 Farben) auf.";
    }
    return true;
  }
  return false;
}

// ---- dump --------------------------------------------------------------------

std::string DumpProject(const TLmxProject& p) {
  // Passwords appear as byte counts, so a dump shows whether one is set without showing its text.
  // The family's code, however, is printed as stored.
  std::ostringstream out;
  out << "Project '" << p.Name << "' file=" << p.FileName << " v" << p.Version << "." << p.Revision
      << " fileVersion=" << p.FileVersion << "\n"
      << " copyright='" << p.Copyright << "' edition='" << p.Edition << "' authors='" << p.Authors
      << "'\n description='" << p.Description << "' reserved='" << p.Reserved << "'\n"
      << " appType=" << p.ApplicationType << " includePassword=" << p.IncludePassword << " icon=" << p.IconFile
      << " help=" << p.HelpLevel << "\n links='" << p.LinkDefinitions << "'\n"
      << " master=" << p.ScrambledMasterPassword().size() << " bytes admin=" << p.ScrambledAdminPassword().size()
      << " bytes\n database name='" << p.Database().Name << "' location=" << p.Database().Location << "\n";
  for (size_t i = 0; i < p.FamilyCount(); ++i) {
    const auto* f = p.GetFamily(i);
    out << " table '" << f->Name << "' file=" << f->FileName << " flags=" << f->Flags
        << " position=" << f->Position << " password=" << f->ScrambledPassword().size()
        << " bytes code=" << f->StoredCode() << "\n";
    for (size_t j = 0; j < f->ElementCount(); ++j) {
      const auto* e = f->GetElement(j);
      out << "  " << e->ClassName() << " '" << e->Name << "' file=" << e->FileName;
      // A form's module is printed even when it has no file, so a dump also shows an empty module.
      if (const auto* form = dynamic_cast<const TLmxProjectForm*>(e))
        out << " flags=" << form->Flags << " module '" << form->Module().Name << "' file=" << form->Module().FileName;
      out << "\n";
    }
  }
  return out.str();
}

}  // namespace cvd::shell
