// The frame, the page control with its tab sheets, and the line.
#include "app/forms/controls/structure.h"

#include <QtGui/QPainter>
#include <QtWidgets/QStackedWidget>
#include <algorithm>

#include "app/forms/controls/control_factory.h"
#include "app/forms/controls/controls_unit.h"
#include "app/forms/controls/published_texts.h"
#include "app/model/form/lmx_mask.h"
#include "app/model/form/mask_element.h"
#include "engine/language/objects/user_stack.h"
#include "platform/os/text_codec.h"

namespace cvd::controls {

namespace {

// The argument of a member call is in entry 2 of the frame as a wide text.
std::string ReadText(const TUserStack& frame) { return os::WideToAnsi(WideBufferText(frame.Entries[2].Text)); }

// The result of a member call goes into entry 0, so writing it does not overwrite the argument.
void WriteText(TUserStack& frame, const std::string& text) {
  SetWideBuffer(frame.Entries[0].Text, os::AnsiToWide(text).c_str());
}

// Members 0 to 7, and 8 as a text through Get and Set.
void InvokeTextMember(ILmxMaskControl& control, uint16_t operation, uint16_t memberId, int16_t& resultCode,
                      TUserStack& frame, const std::function<std::string()>& get,
                      const std::function<void(const std::string&)>& set) {
  // Cleared before the branches, so an unknown member ends with 0 and without effect.
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(control, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 8 || !get) return;
  // Every operation other than a read counts as a write.
  if (operation == kMemberRead) WriteText(frame, get());
  else set(ReadText(frame));
}

constexpr TColor clWindow = 0xFF000005;

}  // namespace

// ===== the frame =================================================================

TLmxLabeledBevel::TLmxLabeledBevel(const TControlCreateArgs& args)
    : QGroupBox(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  published_.Add("Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
  // Switching to False acts only while the parent's colour is in use, so a colour the frame
  // already has of its own is not lost.
  published_.Add("Transparent", [this] { return BooleanText(Transparent()); }, [this](const std::string& v) {
    if (BooleanFromText(v)) impl_.SetElementColor(kElementParentColor);
    else if (impl_.ParentColor()) impl_.SetColor(0xFF00000F);
  });
  published_.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  resize(100, 100);
  impl_.RelayWidgetEvents();
  SetFrameType(ftStandard);
}

TLmxLabeledBevel::~TLmxLabeledBevel() = default;

std::string TLmxLabeledBevel::Caption() const { return ToAnsiText(title()); }

void TLmxLabeledBevel::SetCaption(const std::string& caption) { setTitle(FromAnsiText(caption)); }

TLmxFrameType TLmxLabeledBevel::GetFrameType() { return GetEditFrameType(style_); }

// The frame type is stored in style_ first, since the border text below is made from it. The sheet
// is set as a whole, which replaces the one of the previous frame type.
void TLmxLabeledBevel::SetFrameType(TLmxFrameType value) {
  SetEditFrameType(style_, value);
  // The border is the group box's own; its title sits on it.
  QString css = QStringLiteral("QGroupBox { %1 margin-top: 0.6em; }\n"
                               "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 2px; }")
                    .arg(ui::TEditorStyle::BorderCss(style_.FrameType()));
  setStyleSheet(css);
}

std::unique_ptr<forms::TLmxMaskElement> TLmxLabeledBevel::CreateElement() {
  return std::make_unique<forms::TLmxFrameElement>();
}

void TLmxLabeledBevel::ReadProperties(const forms::TLmxMaskElement& element) {
  // A full copy is kept so that WriteProperties can return those values of the element that the
  // frame has no property for.
  kept_ = element.Clone();
  ReadCommonProperties(*this, element);
  impl_.FontNo = element.FontNumber;
  impl_.SetElementColor(element.Color);
  // Only an element with a caption sets the title; with any other the title stays as it is.
  if (const auto* label = dynamic_cast<const forms::TLmxLabelElement*>(&element)) SetCaption(label->Caption);
}

void TLmxLabeledBevel::WriteProperties(forms::TLmxMaskElement& element) {
  // Has to come before the other assignments, because the copy would overwrite them. A kept
  // element of another type is not used.
  if (kept_ && kept_->ElementType() == element.ElementType()) element.CopyFrom(*kept_);
  WriteCommonProperties(element, *this);
  element.FontNumber = impl_.FontNo;
  element.Color = impl_.ElementColor();
  if (auto* label = dynamic_cast<forms::TLmxLabelElement*>(&element)) label->Caption = Caption();
}

void TLmxLabeledBevel::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode,
                                    TUserStack& frame) {
  InvokeTextMember(*this, operation, memberId, resultCode, frame, [this] { return Caption(); },
                   [this](const std::string& v) { SetCaption(v); });
}

// ===== tab sheets ================================================================

TLmxTabSheet::TLmxTabSheet(const TControlCreateArgs& args, TLmxPageControl* pageControl)
    : QWidget(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this), pageControl_(pageControl) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  published_.Add("Caption", [this] { return Caption(); }, [this](const std::string& v) { SetCaption(v); });
  published_.Add("EnableCondition", [this] { return enableCondition_; },
                 [this](const std::string& v) { enableCondition_ = v; });
  published_.Add("LmxEnabled", [this] { return BooleanText(lmxEnabled_); },
                 [this](const std::string& v) { SetLmxEnabled(BooleanFromText(v)); });
  published_.Add("PageIndex", [this] { return std::to_string(PageIndex()); });
  // The sheet shows its page control's colour until it gets its own.
  setAutoFillBackground(true);
  impl_.SetElementColor(clWindow);
}

TLmxTabSheet::~TLmxTabSheet() = default;

// Looked up each time rather than stored, so it stays right when pages come or go. -1 means that
// the sheet has no page control or is not in it.
int TLmxTabSheet::PageIndex() const { return pageControl_ ? pageControl_->IndexOf(this) : -1; }

// The caption is held by the tab alone, so a sheet without a tab has an empty one.
std::string TLmxTabSheet::Caption() const {
  const int index = PageIndex();
  return index < 0 ? std::string() : ToAnsiText(pageControl_->TabBar()->tabText(index));
}

// Without a tab the text is dropped, not remembered, so a sheet must be inserted before it gets
// its caption.
void TLmxTabSheet::SetCaption(const std::string& caption) {
  const int index = PageIndex();
  if (index >= 0) pageControl_->TabBar()->setTabText(index, FromAnsiText(caption));
}

// The flag is kept in the sheet as well, because GoTo and the searches for the first and last page
// ask the sheet and not the tab.
void TLmxTabSheet::SetLmxEnabled(bool value) {
  lmxEnabled_ = value;
  const int index = PageIndex();
  if (index >= 0) pageControl_->TabBar()->setTabEnabled(index, value);
}

void TLmxTabSheet::SetColor(TColor color) {
  impl_.SetColor(color);
  const int index = PageIndex();
  const QColor shown = ColorToQColor(color);
  // The tab gets the colour as its data. A colour that gives no valid QColor leaves the data as
  // they were.
  if (index >= 0 && shown.isValid()) pageControl_->TabBar()->setTabData(index, shown);
}

// A sheet has no element of its own; the page control reads and writes its caption, colour and
// condition as part of its pages.
std::unique_ptr<forms::TLmxMaskElement> TLmxTabSheet::CreateElement() { return nullptr; }

// Gives a new empty page in the same page control. The given owner is not used, nor are this
// sheet's properties copied.
ILmxMaskControl* TLmxTabSheet::Clone(QObject*) { return pageControl_ ? pageControl_->AddPage() : nullptr; }

void TLmxTabSheet::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  InvokeTextMember(*this, operation, memberId, resultCode, frame, [this] { return Caption(); },
                   [this](const std::string& v) { SetCaption(v); });
}

// ===== the page control ==========================================================

TLmxPageControl::TLmxPageControl(const TControlCreateArgs& args)
    : ui::TVetoPageControl(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  published_.Add("AlignClient", [this] { return BooleanText(alignClient_); },
                 [this](const std::string& v) { SetAlignClient(BooleanFromText(v)); });
  published_.Add("ShowTabs", [this] { return BooleanText(ShowTabs()); },
                 [this](const std::string& v) { SetShowTabs(BooleanFromText(v)); });
  published_.Add("FontNo", [this] { return std::to_string(impl_.FontNo); });
  // Every change the user asks for goes through the request first.
  OnChanging = [this](int, int to) { return Allowed(to); };
  // Tabs draw their text in the control's font colour.
  QPalette palette = TabBar()->palette();
  palette.setColor(QPalette::WindowText, this->palette().color(QPalette::WindowText));
  TabBar()->setPalette(palette);
  impl_.SetElementColor(clWindow);
}

TLmxPageControl::~TLmxPageControl() {
  // The sheets refer to the control while they go.
  RemovePages();
}

// A handler refuses by setting allow to false through the reference; without a handler every
// change is allowed.
bool TLmxPageControl::Allowed(int to) {
  bool allow = true;
  if (OnPageChangeRequest) OnPageChangeRequest(*this, to, allow);
  return allow;
}

void TLmxPageControl::SetAlignClient(bool value) {
  alignClient_ = value;
  // Switching the option off leaves the position and the anchors as they are.
  if (!value) return;
  if (QWidget* parent = parentWidget()) setGeometry(parent->contentsRect());
  impl_.Anchors = akLeft | akTop | akRight | akBottom;
}

// Asks for isHidden and not for isVisible, which would also be false while the form itself is not
// shown yet.
bool TLmxPageControl::ShowTabs() const { return !TabBar()->isHidden(); }

void TLmxPageControl::SetShowTabs(bool value) { TabBar()->setVisible(value); }

void TLmxPageControl::SetFrameType(TLmxFrameType value) {
  // The look of the data grid: standard, flat or ultra-flat.
  frame_ = value == ftFlat || value == ftUltraFlat ? value : ftStandard;
}

void TLmxPageControl::SetColor(TColor color) { impl_.SetColor(color); }

// Null for a page that is not a tab sheet, which is why the callers test the result.
TLmxTabSheet* TLmxPageControl::Sheet(int index) const { return dynamic_cast<TLmxTabSheet*>(Page(index)); }

int TLmxPageControl::IndexOf(const TLmxTabSheet* sheet) const {
  for (int i = 0; i < PageCount(); ++i) {
    if (Page(i) == sheet) return i;
  }
  return -1;
}

TLmxTabSheet* TLmxPageControl::AddPage() {
  TControlCreateArgs args{impl_.Unit()};
  args.Owner = impl_.Owner();
  auto* sheet = new TLmxTabSheet(args, this);
  sheet->setFont(font());
  // The number starts at the new page's index and goes up while another
  // sheet of this control already has the name.
  const std::string base = impl_.ElementName + "TabSheet";
  // If three sheets are left with the numbers 0, 2 and 3, the search starts at 3, finds it taken
  // and ends at 4.
  int number = PageCount();
  auto taken = [this](const QString& name) {
    for (int i = 0; i < PageCount(); ++i) {
      // Names that differ only in case count as equal.
      if (Page(i)->objectName().compare(name, Qt::CaseInsensitive) == 0) return true;
    }
    return false;
  };
  while (taken(FromAnsiText(base + std::to_string(number)))) ++number;
  // Must precede SetCaption, which needs the tab. The name's number was chosen before this and the
  // caption's count is taken after it, so the first page of an empty control is number 0 by name
  // but "Seite 1" by caption.
  InsertPage(sheet);
  sheet->SetLmxName(base + std::to_string(number));
  sheet->SetCaption("Seite " + std::to_string(PageCount()));
  return sheet;
}

bool TLmxPageControl::InsertPage(QWidget* page) {
  auto* sheet = dynamic_cast<TLmxTabSheet*>(page);
  // A widget that is not a tab sheet is refused before anything is stored, so sheets_ and the tabs
  // gain their entries together.
  if (sheet == nullptr) return false;
  sheets_.emplace_back(sheet);
  ui::TVetoPageControl::AddPage(sheet, QString());
  return true;
}

// Runs in the destructor and before an element is read. The second loop removes the tabs that are
// still there once the sheets are gone.
void TLmxPageControl::RemovePages() {
  // The last sheet first, as the tabs go.
  while (!sheets_.empty()) sheets_.pop_back();
  while (TabBar()->count() > 0) TabBar()->removeTab(TabBar()->count() - 1);
}

// The order of the tests matters: a missing or disabled page fails without a request, and the page
// already shown succeeds without one. Only a real change asks Allowed, which can still refuse it.
bool TLmxPageControl::GoTo(int index) {
  if (index < 0 || index >= PageCount()) return false;
  TLmxTabSheet* sheet = Sheet(index);
  if (sheet == nullptr || !sheet->LmxEnabled()) return false;
  if (index == ActivePage()) return true;
  if (!Allowed(index)) return false;
  return SetActivePage(index);
}

bool TLmxPageControl::FirstPage() {
  for (int i = 0; i < PageCount(); ++i) {
    // Tries the first enabled sheet only; if that change is refused, the result is false and no
    // further sheet is tried.
    if (Sheet(i) && Sheet(i)->LmxEnabled()) return GoTo(i);
  }
  return false;
}

bool TLmxPageControl::LastPage() {
  for (int i = PageCount() - 1; i >= 0; --i) {
    // As in FirstPage, a refusal ends the search.
    if (Sheet(i) && Sheet(i)->LmxEnabled()) return GoTo(i);
  }
  return false;
}

// Does not skip a disabled sheet: GoTo fails on it and the page stays. On the first page the index
// becomes -1, which fails as well.
bool TLmxPageControl::PriorPage() { return GoTo(ActivePage() - 1); }

bool TLmxPageControl::NextPage() { return GoTo(ActivePage() + 1); }

// Scripts count pages from 1, so number 1 is index 0.
bool TLmxPageControl::GotoPage(int number) { return GoTo(number - 1); }

// -4 to -1 move, 0 only asks, and anything else is a page number. The answer is the page active
// afterwards, counted from 1, whether or not the move succeeded: with the second of three pages
// active, -2 gives 3, or 2 if the change was refused.
int TLmxPageControl::ViewPage(int argument) {
  switch (argument) {
    case -4: FirstPage(); break;
    case -3: PriorPage(); break;
    case -2: NextPage(); break;
    case -1: LastPage(); break;
    case 0: break;
    default: GotoPage(argument); break;
  }
  return ActivePage() + 1;
}

std::unique_ptr<forms::TLmxMaskElement> TLmxPageControl::CreateElement() {
  return std::make_unique<forms::TLmxPageControlElement>();
}

void TLmxPageControl::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto& e = dynamic_cast<const forms::TLmxPageControlElement&>(element);
  kept_ = e.Clone();
  // Without this, reading a second element would add its pages to the old ones.
  RemovePages();
  ReadCommonProperties(*this, e);
  impl_.SetElementColor(e.Color);
  SetShowTabs(e.TabFlag != 0);
  SetAlignClient(e.WholePage != 0);
  impl_.FontNo = e.FontNumber;
  for (const auto& page : e.Pages) {
    // AddPage gives the sheet a tab and a default caption; the caption from the element then
    // replaces the latter.
    TLmxTabSheet* sheet = AddPage();
    sheet->SetCaption(page->Caption);
    sheet->MaskImpl().SetElementColor(page->Color);
    // SetElementColor does not go through the sheet's own SetColor, which also marks the tab. A
    // sheet in its parent's colour leaves the tab unmarked.
    if (!sheet->MaskImpl().ParentColor()) sheet->SetColor(page->Color);
    sheet->SetEnableCondition(page->EnableCondition);
  }
  // An element without pages leaves nothing to activate.
  if (PageCount() > 0) SetActivePage(0);
}

void TLmxPageControl::WriteProperties(forms::TLmxMaskElement& element) {
  auto& e = dynamic_cast<forms::TLmxPageControlElement&>(element);
  // The pages' elements and sizes are the data window's; they go back as
  // they were read.
  if (kept_ && kept_->ElementType() == e.ElementType()) e.CopyFrom(*kept_);
  WriteCommonProperties(e, *this);
  e.Color = impl_.ElementColor();
  e.FontNumber = impl_.FontNo;
  // Reading takes any value other than 0 as shown; writing always uses 65535 for it.
  e.TabFlag = ShowTabs() ? 65535 : 0;
  e.WholePage = alignClient_ ? 1 : 0;
  // Only ever shortens the list. Growing it here would add null pages, so missing ones are made in
  // the loop: with four kept pages and three sheets the fourth is cut, with two kept pages the
  // third is created.
  e.Pages.resize(std::min(e.Pages.size(), static_cast<size_t>(PageCount())));
  for (int i = 0; i < PageCount(); ++i) {
    if (static_cast<size_t>(i) >= e.Pages.size()) e.Pages.push_back(std::make_unique<forms::TLmxMaskPage>());
    forms::TLmxMaskPage& page = *e.Pages[static_cast<size_t>(i)];
    TLmxTabSheet* sheet = Sheet(i);
    // The page entry keeps what it had when there is no sheet to take values from.
    if (sheet == nullptr) continue;
    page.Caption = sheet->Caption();
    page.Color = sheet->MaskImpl().ElementColor();
    page.EnableCondition = sheet->GetEnableCondition();
  }
}

void TLmxPageControl::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode,
                                   TUserStack& frame) {
  resultCode = 0;
  if (memberId <= 7) {
    InvokeCommonMember(*this, operation, memberId, resultCode, frame);
    return;
  }
  if (memberId != 14) return;
  // Runs for a read and a write alike: entry 2 holds the page argument, entry 0 receives the
  // resulting page number.
  frame.Entries[0].Integer = ViewPage(static_cast<int>(frame.Entries[2].Integer));
}

// ===== the line ==================================================================

std::vector<TLineStroke> LineStrokes(TLmxLineDirection direction, TLmxLineStyle style,
                                     TLmxLineOrientation orientation, int width, int height) {
  // The strokes are placed across the line's direction, so a horizontal line uses the height and a
  // vertical one the width. In the examples below this size is 50.
  const int across = direction == ldHorizontal ? height : width;
  int at = 0;
  switch (orientation) {
    // A thick stroke starts one pixel before at, so 1 is needed here to make it begin at 0.
    case loLeftTop: at = style == lsThick ? 1 : 0; break;
    case loMiddle: at = across / 2; break;
    case loRightBottom: at = across - 1; break;
  }
  // Two pixels wide, starting at at - 1: 0 at the left or top, 24 in the middle, and 48 at the
  // right or bottom, where it just fills the last two pixels.
  if (style == lsThick) return {{at - 1, 2}};
  if (style == lsSimple) return {{at, 1}};
  // Two strokes of one pixel, both inside the control: 0 and 2 at the left or top, 47 and 49 at
  // the right or bottom.
  switch (orientation) {
    case loLeftTop: return {{at, 1}, {at + 2, 1}};
    case loMiddle:
      // In the middle the gap depends on the direction: a horizontal line has strokes at 24 and
      // 26, a vertical one at 24 and 27.
      if (direction == ldHorizontal) return {{at - 1, 1}, {at + 1, 1}};
      return {{at - 1, 1}, {at + 2, 1}};
    case loRightBottom: return {{at - 2, 1}, {at, 1}};
  }
  // Reached only by an orientation outside the three; no stroke means that nothing is painted.
  return {};
}

TLmxLine::TLmxLine(const TControlCreateArgs& args)
    : QWidget(args.Parent), impl_(*this, args.Unit), inspectable_(*this, *this) {
  impl_.SetOwner(args.Owner);
  PublishCommonProperties(published_, *this);
  // Published without a setter, as a dollar sign and eight hexadecimal digits; that makes nine
  // characters and the closing zero, which fit the buffer.
  published_.Add("Color", [this] {
    char text[16];
    std::snprintf(text, sizeof text, "$%08X", static_cast<unsigned>(color_));
    return std::string(text);
  });
  published_.Add("Direction", [this] { return std::string(direction_ == ldVertical ? "ldVertical" : "ldHorizontal"); },
                 [this](const std::string& v) {
                   // Checked before anything is set, so a refused text leaves the direction
                   // unchanged.
                   if (v != "ldVertical" && v != "ldHorizontal") throw ELmxPropertyError("'" + v + "'");
                   SetDirection(v == "ldVertical" ? ldVertical : ldHorizontal);
                 });
  // Both tables are indexed with the enum's value, so their order must follow the enums. They are
  // static, so the functions stored in the properties can use them after the constructor has
  // ended.
  static const char* const kStyles[] = {"lsSimple", "lsDouble", "lsThick"};
  static const char* const kOrientations[] = {"loLeftTop", "loMiddle", "loRightBottom"};
  published_.Add("Style", [this] { return std::string(kStyles[style_]); }, [this](const std::string& v) {
    for (uint8_t i = 0; i < 3; ++i) {
      // Returns from the whole function on a match, so the throw after the loop is reached only by
      // an unknown name.
      if (v == kStyles[i]) return SetStyle(static_cast<TLmxLineStyle>(i));
    }
    throw ELmxPropertyError("'" + v + "'");
  });
  published_.Add("Orientation", [this] { return std::string(kOrientations[orientation_]); },
                 [this](const std::string& v) {
                   for (uint8_t i = 0; i < 3; ++i) {
                     if (v == kOrientations[i]) return SetOrientation(static_cast<TLmxLineOrientation>(i));
                   }
                   throw ELmxPropertyError("'" + v + "'");
                 });
  resize(50, 50);
  // Only the strokes are painted; the rest of the widget lets what is behind it show through.
  setAttribute(Qt::WA_TranslucentBackground);
}

TLmxLine::~TLmxLine() = default;

void TLmxLine::SetDirection(TLmxLineDirection value) {
  direction_ = value;
  update();
}

void TLmxLine::SetStyle(TLmxLineStyle value) {
  style_ = value;
  update();
}

void TLmxLine::SetOrientation(TLmxLineOrientation value) {
  orientation_ = value;
  update();
}

void TLmxLine::SetColor(TColor color) {
  color_ = color;
  update();
}

// Position and Width count across the line, while its length is always the whole widget.
void TLmxLine::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor color = ColorToQColor(color_);
  // A colour value that cannot be turned into a QColor is painted black; color_ itself keeps the
  // value for writing.
  if (!color.isValid()) color = Qt::black;
  for (const TLineStroke& s : LineStrokes(direction_, style_, orientation_, width(), height())) {
    if (direction_ == ldHorizontal) painter.fillRect(0, s.Position, width(), s.Width, color);
    else painter.fillRect(s.Position, 0, s.Width, height(), color);
  }
}

std::unique_ptr<forms::TLmxMaskElement> TLmxLine::CreateElement() { return std::make_unique<forms::TLmxLineElement>(); }

void TLmxLine::ReadProperties(const forms::TLmxMaskElement& element) {
  const auto& e = dynamic_cast<const forms::TLmxLineElement&>(element);
  kept_ = e.Clone();
  ReadCommonProperties(*this, e);
  impl_.FontNo = e.FontNumber;
  // No parent colour: the element's value is the line's, kept as it is.
  color_ = e.Color;
  // Only 1 is vertical. Other directions show as horizontal, and styles or orientations above 2
  // show as the first of their kind, which also keeps the name tables within their range.
  direction_ = e.Direction == 1 ? ldVertical : ldHorizontal;
  style_ = e.Style <= 2 ? static_cast<TLmxLineStyle>(e.Style) : lsSimple;
  orientation_ = e.Orientation <= 2 ? static_cast<TLmxLineOrientation>(e.Orientation) : loLeftTop;
  update();
}

void TLmxLine::WriteProperties(forms::TLmxMaskElement& element) {
  auto& e = dynamic_cast<forms::TLmxLineElement&>(element);
  // Comes first, since the copy would otherwise undo the assignments that follow.
  if (kept_ && kept_->ElementType() == e.ElementType()) e.CopyFrom(*kept_);
  WriteCommonProperties(e, *this);
  e.FontNumber = impl_.FontNo;
  // Values the line shows as others (a direction of 2 is horizontal) go
  // back as read while the line still shows them so.
  const auto* read = dynamic_cast<const forms::TLmxLineElement*>(kept_.get());
  auto keep = [](uint16_t readValue, bool same, uint16_t value) { return same ? readValue : value; };
  // With a direction of 2 read, the line is horizontal and 2 goes back. Once it is set to vertical
  // the two sides differ and the new value is written.
  e.Direction = keep(read ? read->Direction : 0, read && (read->Direction == 1) == (direction_ == ldVertical),
                     direction_);
  // The same folding as in ReadProperties: a value of 7 counts as 0 and is written back as 7 while
  // the line is still at loLeftTop.
  e.Orientation = keep(read ? read->Orientation : 0,
                       read && (read->Orientation <= 2 ? read->Orientation : 0) == orientation_, orientation_);
  e.Style = keep(read ? read->Style : 0, read && (read->Style <= 2 ? read->Style : 0) == style_, style_);
  e.Color = color_;
}

void TLmxLine::InvokeMember(uint16_t operation, uint16_t memberId, int16_t& resultCode, TUserStack& frame) {
  resultCode = 0;
  // The line has only the common members; others end with result 0 and leave the frame alone.
  if (memberId <= 7) InvokeCommonMember(*this, operation, memberId, resultCode, frame);
}

}  // namespace cvd::controls
