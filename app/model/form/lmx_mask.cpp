// Pages, the form stream, the form-wide operations and the dump.
#include "app/model/form/lmx_mask.h"

#include <charconv>
#include <unordered_map>

#include "engine/foundation/text/char_case.h"
#include "engine/language/objects/mello_pars.h"

namespace cvd::forms {

namespace {

// Counts are stored as i16. Without this check 40000 would be cut to -25536, which reads back as
// no items while the items' bytes still follow.
void RefuseLargeCount(size_t size, const char* what) {
  if (size > kMaxStoredCount)
    throw EFormError(std::string("Das Formular hat mehr als 32767 ") + what +
                     " und kann nicht gespeichert werden.");
}

// An i16 count; negative counts read as no items.
size_t CountIo(TFieldIo& io, const char* name, size_t size, const char* what) {
  // Has to come before the cast below, which would hide the overflow.
  if (io.Writing()) RefuseLargeCount(size, what);
  int16_t n = static_cast<int16_t>(size);
  io.I16(name, n);
  // When reading, the stored count drives the caller's loop, otherwise the list's own size does. A
  // stored -1 becomes 0 here; cast straight to size_t it would be a huge count.
  return io.Reading() ? (n < 0 ? 0 : static_cast<size_t>(n)) : size;
}

}  // namespace

// ----- pages ----------------------------------------------------------------

TLmxMaskPage::~TLmxMaskPage() = default;

// The page takes ownership. The pointer returned stays good while the list grows, since the list
// moves its unique_ptrs and not the elements; it ends when the element is removed.
TLmxMaskElement* TLmxMaskPage::AddElement(std::unique_ptr<TLmxMaskElement> element) {
  Elements.push_back(std::move(element));
  return Elements.back().get();
}

// The page only passes the call on. Logo fields change their own name, and sub-forms and page
// controls hand the folder down to their pages.
void TLmxMaskPage::MakeFileNamesAbsolute(const std::string& directory) {
  for (const auto& e : Elements) e->MakeFileNamesAbsolute(directory);
}

void TLmxMaskPage::MakeFileNamesRelative(const std::string& directory) {
  for (const auto& e : Elements) e->MakeFileNamesRelative(directory);
}

void TLmxMaskPage::Io(TFieldIo& io) {
  // The stream holds the kind before the page (TLmxMask::Io).
  if (io.Dumping()) io.U16("Kind", Kind);
  io.Str("Caption", Caption);
  io.U16("Width", Width);
  io.U16("Height", Height);
  io.U32("Color", Color);
  io.U16("Extra1", Extra1);
  io.U16("Extra2", Extra2);
  io.Str("EnableCondition", EnableCondition);
  io.U8("ExtraByte", ExtraByte);
  // From version 48 the elements are part of the page stream. For older forms the caller runs
  // ElementsIo once this virtual call is back, so nothing is read twice.
  if (io.Has(48)) ElementsIo(io);
}

// The group text follows the base part. From version 48 it therefore stands behind the elements,
// in older forms before them.
void TLmxGroupPage::Io(TFieldIo& io) {
  TLmxMaskPage::Io(io);
  io.Str("GroupText", GroupText);
  // The stream has no place for this text, so a page that is read again must not keep the old one.
  if (io.Reading()) Transient.clear();
}

// Reading appends to Elements and does not clear them, so the page should be fresh. The type comes
// first because it decides which class reads the bytes behind it.
void TLmxMaskPage::ElementsIo(TFieldIo& io) {
  const size_t n = CountIo(io, "ElementCount", Elements.size(), "Elemente");
  if (io.Reading()) {
    for (size_t i = 0; i < n; ++i) {
      const int16_t type = io.In().I16();
      auto element = CreateMaskElement(type);
      // Type -7 has no stream, so the next type follows directly and the page ends up with fewer
      // elements than were counted. An unknown type raises in CreateMaskElement instead, because
      // the end of its stream cannot be found.
      if (!element) continue;
      element->Io(io);
      Elements.push_back(std::move(element));
    }
    return;
  }
  for (const auto& e : Elements) {
    int16_t type = e->ElementType();
    io.Open("Element");
    io.I16("Type", type);
    e->Io(io);
    io.Close();
  }
}

// ----- the form stream ------------------------------------------------------

TLmxMask::TLmxMask() = default;
TLmxMask::~TLmxMask() = default;

TLmxMaskPage* TLmxMask::AddPage(std::unique_ptr<TLmxMaskPage> page) {
  Pages.push_back(std::move(page));
  return Pages.back().get();
}

// The index is not checked and must be below PageCount(). Pointers to the page and its elements
// are dangling afterwards.
void TLmxMask::DeletePage(size_t index) { Pages.erase(Pages.begin() + static_cast<ptrdiff_t>(index)); }

void TLmxMask::ClearPages() {
  // The elements of all pages are destroyed while the pages themselves still exist.
  for (const auto& p : Pages) p->Elements.clear();
  Pages.clear();
}

// Appends without clearing, so call it on a model that has no formats yet. Slot 2, for example,
// becomes "Überschrift 2" with 18 points, bold, height -64.
void TLmxMask::InitDefaultFormats() {
  // Indexed by slot number: 0 is the standard, 1 to 6 are the headings from large to small, 7 is
  // the body text.
  static const int kSizes[8] = {10, 24, 18, 14, 12, 10, 8, 8};
  for (int n = 0; n < 8; ++n) {
    auto f = std::make_unique<TLmxFormat>();
    f->Number = static_cast<uint16_t>(n);
    f->Name = FormatSlotName(n);
    f->Font.FaceName = "Arial";
    f->SetPointSize(-kSizes[n]);
    if (n >= 1 && n <= 6) f->Font.Weight = 700;
    Formats.push_back(std::move(f));
  }
}

// Reading, writing and dumping share this one sequence, so the order of the calls is the file
// layout. A new stored field needs a version test for older forms and a line in TakeFrom as well.
void TLmxMask::Io(TFieldIo& io) {
  const size_t formats = CountIo(io, "FormatCount", Formats.size(), "Formate");
  if (io.Reading()) {
    Formats.clear();
    for (size_t i = 0; i < formats; ++i) {
      auto f = std::make_unique<TLmxFormat>();
      f->Io(io);
      Formats.push_back(std::move(f));
    }
  } else {
    for (const auto& f : Formats) {
      io.Open("Format");
      f->Io(io);
      io.Close();
    }
  }
  if (io.Dumping()) {
    std::string colours;
    for (const uint32_t c : CustomColors) colours += ColorName(c) + " ";
    io.Line("CustomColors", colours);
  } else {
    // There is no count in the stream: the array's 16 entries are the layout.
    for (uint32_t& c : CustomColors) io.U32("CustomColor", c);
  }
  io.U16("HeaderWord1", HeaderWord1);
  io.U16("GridStep", GridStep);
  io.U16("HeaderWord2", HeaderWord2);
  io.U16("HeaderWord4", HeaderWord4);
  io.U16("ShowGrid", ShowGrid);
  io.U16("SnapToGrid", SnapToGrid);

  const size_t pages = CountIo(io, "PageCount", Pages.size(), "Seiten");
  if (io.Reading()) {
    for (size_t i = 0; i < pages; ++i) {
      // The kind is read ahead of the page because it chooses the class to create. A kind above 7
      // raises, since the layout behind it is unknown.
      const uint16_t kind = io.In().U16();
      std::unique_ptr<TLmxMaskPage> page;
      if (kind == 1) page = std::make_unique<TLmxGroupPage>();
      else if (kind <= 7) page = std::make_unique<TLmxMaskPage>(kind);
      else throw EFormError("Unbekannter Typ f\xFCr Masken-Seite.");
      page->Io(io);
      if (!io.Has(48)) page->ElementsIo(io);
      Pages.push_back(std::move(page));
    }
  } else {
    for (const auto& page : Pages) {
      if (io.Writing()) {
        // The kind selects the class when read back: a group page is the
        // one class with kind 1.
        const bool group = dynamic_cast<const TLmxGroupPage*>(page.get()) != nullptr;
        // A plain page with kind 1 would be read back as a group page, and the reader would then
        // look for a group text that was not written. Such a mismatch is refused before the page
        // is written.
        if (page->Kind > 7 || (page->Kind == 1) != group)
          throw EFormError("Unbekannter Typ f\xFCr Masken-Seite.");
        // Written here and not in the page's Io, because the pages of a page control share that Io
        // and have no kind in the stream.
        io.Out().U16(page->Kind);
      }
      io.Open("Page");
      page->Io(io);
      io.Close();
    }
  }

  // Forms of versions 44 to 56 have no such byte and get 1; version 43 gets 0.
  if (io.Has(57)) io.U8("ToolbarFlag", ToolbarFlag);
  else ToolbarFlag = io.Version() > 43 ? 1 : 0;
  io.U16("ShowTabs", ShowTabs);
  io.I32("TabFormat", TabFormat);
  io.I16("TablePage", TablePage);
  io.Str("ValidityCondition", ValidityCondition);
  io.Str("ValidityErrorMessage", ValidityErrorMessage);
  io.Str("OnOpen", OnOpen);
  io.Str("OnClose", OnClose);
  io.Str("OnEnter", OnEnter);
  io.Str("OnLeave", OnLeave);
  io.Str("OnAfterLeave", OnAfterLeave);
  // The filters always take the current layout, whatever the form's version.
  io.Open("MenuFilter");
  MenuFilter.Io(io);
  io.Close();
  io.Open("ToolbarFilter");
  ToolbarFilter.Io(io);
  io.Close();
  io.Open("AccelFilter");
  AccelFilter.Io(io);
  io.Close();
  // Runs when the whole form is in, since a new name must differ from those of later elements too.
  // A sub-form passes here with its own Io first and is then walked again as part of the outer
  // form.
  if (io.Reading() && io.Version() < kCurrentFormVersion) NormalizeElementNames();
}

// The stream does not carry its version, so the caller has to pass the right one; a wrong one
// shifts the fields.
void TLmxMask::LoadFromStream(TLmxReadStream& in, int version) {
  TFieldIo io(in, version);
  Io(io);
}

void TLmxMask::SaveToStream(TLmxWriteStream& out) const {
  TFieldIo io(out);
  // Io also reads and so cannot be const; the cast lets saving use the same sequence.
  const_cast<TLmxMask*>(this)->Io(io);
}

std::string DumpMask(const TLmxMask& mask) {
  std::string text;
  TFieldIo io(text, 0);
  const_cast<TLmxMask&>(mask).Io(io);
  return text;
}

void TLmxMask::MakeFileNamesAbsolute(const std::string& directory) {
  for (const auto& p : Pages) p->MakeFileNamesAbsolute(directory);
}

void TLmxMask::MakeFileNamesRelative(const std::string& directory) {
  for (const auto& p : Pages) p->MakeFileNamesRelative(directory);
}

// Copies what the stream holds and nothing else: a group page's Transient and a picture field's
// ClickAction arrive empty. Since the source is saved before this model changes, it may be this
// model itself.
void TLmxMask::AssignMask(const TLmxMask& source) {
  TLmxWriteStream out;
  source.SaveToStream(out);
  // Read into a fresh model first: a source that does not read back leaves
  // this one as it was.
  TLmxMask copy;
  TLmxReadStream in(out.Bytes());
  copy.LoadFromStream(in, kCurrentFormVersion);
  TakeFrom(copy);
}

// Lists the stored fields one by one; one that is missing here would be lost in AssignMask. The
// argument must be another model, because ClearPages runs first. Pointers to this model's old
// pages, elements and formats are dangling afterwards.
void TLmxMask::TakeFrom(TLmxMask& copy) {
  ClearPages();
  Pages = std::move(copy.Pages);
  Formats = std::move(copy.Formats);
  CustomColors = copy.CustomColors;
  ToolbarFlag = copy.ToolbarFlag;
  HeaderWord1 = copy.HeaderWord1;
  HeaderWord2 = copy.HeaderWord2;
  GridStep = copy.GridStep;
  HeaderWord4 = copy.HeaderWord4;
  ShowGrid = copy.ShowGrid;
  SnapToGrid = copy.SnapToGrid;
  ShowTabs = copy.ShowTabs;
  TabFormat = copy.TabFormat;
  TablePage = copy.TablePage;
  ValidityCondition = std::move(copy.ValidityCondition);
  ValidityErrorMessage = std::move(copy.ValidityErrorMessage);
  OnOpen = std::move(copy.OnOpen);
  OnClose = std::move(copy.OnClose);
  OnEnter = std::move(copy.OnEnter);
  OnLeave = std::move(copy.OnLeave);
  OnAfterLeave = std::move(copy.OnAfterLeave);
  MenuFilter = std::move(copy.MenuFilter);
  ToolbarFilter = std::move(copy.ToolbarFilter);
  AccelFilter = std::move(copy.AccelFilter);
}

// ----- settings -------------------------------------------------------------

namespace {

int32_t ToInteger(const std::string& value) {
  int32_t n = 0;
  const char* first = value.data();
  const char* last = value.data() + value.size();
  // from_chars accepts a minus sign but no plus sign, so a leading plus is skipped by hand.
  if (first != last && *first == '+') ++first;
  // Blanks are not skipped and the whole text must be used up: "12" passes, while "", "+", "12 "
  // and "12a" raise, as does 3000000000, which does not fit into 32 bits.
  const auto [end, error] = std::from_chars(first, last, n);
  if (first == last || error != std::errc() || end != last)
    throw EFormError("'" + value + "' ist kein g\xFCltiger Integerwert.");
  return n;
}

}  // namespace

void TLmxMask::SetMaskProperty(const std::string& name, const std::string& value) {
  // The name is compared in upper case, so "OnOpen" and "ONOPEN" are the same setting.
  const std::string key = UpperCased(name);
  if (key == "ONOPEN") OnOpen = value;
  else if (key == "ONCLOSE") OnClose = value;
  else if (key == "ONENTER") OnEnter = value;
  else if (key == "ONLEAVE") OnLeave = value;
  else if (key == "ONAFTERLEAVE") OnAfterLeave = value;
  else if (key == "SHOWTABS") ShowTabs = UpperCased(value) == "TRUE" ? 0xFFFF : 0;
  else if (key == "TABFORMAT") TabFormat = 0;
  else if (key == "TABLEPAGE") TablePage = static_cast<int16_t>(ToInteger(value));
  else if (key == "VALIDITYCONDITION") ValidityCondition = value;
  else if (key == "VALIDITYERRORMESSAGE") ValidityErrorMessage = value;
  else if (key == "HEIGHT" || key == "WIDTH") {
    // Converted before the loop, so a value that is no integer raises before a page has changed.
    // The size goes to the form's own pages, not to those inside page controls or sub-forms.
    const auto size = static_cast<uint16_t>(ToInteger(value));
    for (const auto& p : Pages) (key == "HEIGHT" ? p->Height : p->Width) = size;
  }
}

// ----- names ----------------------------------------------------------------

namespace {

// Declared ahead because WalkMask and WalkPages call each other.
template <typename Visit>
bool WalkPages(const std::vector<TLmxMaskPage*>& pages, Visit& visit);

template <typename Visit>
bool WalkMask(const TLmxMask& mask, Visit& visit) {
  std::vector<TLmxMaskPage*> pages;
  for (const auto& p : mask.Pages) pages.push_back(p.get());
  return WalkPages(pages, visit);
}

// Pages in order, elements in order; an element's page control pages or
// sub-form right after it. Stops when Visit answers true.
template <typename Visit>
bool WalkPages(const std::vector<TLmxMaskPage*>& pages, Visit& visit) {
  for (TLmxMaskPage* page : pages) {
    for (const auto& e : page->Elements) {
      // The element is visited before its contents, so of two equal names the outer one is met
      // first. A visitor may change the element, but must not add or remove elements while these
      // loops run.
      if (visit(*e)) return true;
      if (WalkPages(e->InnerPages(), visit)) return true;
      if (TLmxMask* inner = e->InnerMask(); inner && WalkMask(*inner, visit)) return true;
    }
  }
  return false;
}

// How many elements of the form carry each name (upper case): the state a
// FindElement would see, kept up to date while names change.
class TNameCounts {
 public:
  explicit TNameCounts(const TLmxMask& mask) {
    auto add = [this](TLmxMaskElement& e) {
      // Nameless elements are counted too, under the empty key. Answering false keeps the walk
      // going to the end.
      ++counts_[UpperCased(e.Name)];
      return false;
    };
    WalkMask(mask, add);
  }
  bool Taken(const std::string& name) const {
    const auto it = counts_.find(UpperCased(name));
    // Rename leaves entries behind with a count of 0, so finding the key is not enough.
    return it != counts_.end() && it->second > 0;
  }
  // The old name must be counted down before it is overwritten. Where two elements are called
  // "Text1", renaming one leaves a count of 1 and the name stays taken.
  void Rename(TLmxMaskElement& e, const std::string& name) {
    --counts_[UpperCased(e.Name)];
    e.Name = name;
    ++counts_[UpperCased(e.Name)];
  }
  std::string Unique(int type) {
    const std::string base = ElementBaseName(type);
    // Remembers where the last search for this base name ended, so naming many elements does not
    // try the low numbers again. A new entry is 0 and the search starts at 1.
    int64_t& next = next_[base];
    // n is 64 bits wide, so stepping past 2147483647 ends the loop without an overflow.
    for (int64_t n = next < 1 ? 1 : next; n <= 2147483647; ++n) {
      const std::string candidate = base + std::to_string(n);
      if (!Taken(candidate)) {
        // Keeps n and not n + 1, because the name is not in use until the caller renames an
        // element; after that, the next search finds it taken and moves on.
        next = n;
        return candidate;
      }
    }
    throw EFormError("Kein freier Name f\xFCr ein Element vom Typ " + std::to_string(type) + ".");
  }

 private:
  std::unordered_map<std::string, int> counts_;
  std::unordered_map<std::string, int64_t> next_;
};

}  // namespace

// Walks the form on every call. An empty name finds the first element without a name. The element
// stays owned by its page.
TLmxMaskElement* TLmxMask::FindElement(const std::string& name) const {
  const std::string key = UpperCased(name);
  TLmxMaskElement* found = nullptr;
  auto match = [&](TLmxMaskElement& e) {
    if (UpperCased(e.Name) != key) return false;
    found = &e;
    return true;
  };
  WalkMask(*this, match);
  return found;
}

std::string TLmxMask::UniqueElementName(const TLmxMaskElement& element) const {
  // Counts the whole form anew for each call. If the element is already in the form, its own name
  // counts as taken.
  TNameCounts names(*this);
  return names.Unique(element.ElementType());
}

// Valid names stay as they are, even if two elements share one. The counts are taken once and kept
// current by Rename, so names given during the walk are not given again.
void TLmxMask::NormalizeElementNames() {
  TNameCounts names(*this);
  auto normalize = [&](TLmxMaskElement& e) {
    if (e.Name.empty()) {
      names.Rename(e, names.Unique(e.ElementType()));
      return false;
    }
    const std::string name = e.Name.substr(0, 255);
    if (cvd::IsValidIdentifier(name)) return false;
    const std::string sanitized = cvd::SanitizeIdentifier(name);
    // The repaired name is used if it is free. Otherwise the element gets its type's base name
    // with a number, such as "Text3" when "Text1" and "Text2" are taken.
    names.Rename(e, names.Taken(sanitized) ? names.Unique(e.ElementType()) : sanitized);
    return false;
  };
  WalkMask(*this, normalize);
}

}  // namespace cvd::forms
