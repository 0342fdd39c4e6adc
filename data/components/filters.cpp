// TCvdDataSet's filters and searches: the engine marks the records that
// meet a condition; Locate and Lookup build such a condition from values,
// the Find calls walk the marks.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "data/components/dataset.h"
#include "engine/session/api/cvd_eng.h"
#include "platform/os/text_codec.h"

namespace cvd::data {

using db::TDataSetState;
using db::TGetMode;
using db::TGetResult;
using db::TRecordBuffer;
using db::TVariant;
using db::TVarType;

namespace {

// Widens byte by byte, which is right only for plain ASCII. Callers here pass digits, signs and
// separators; text that may hold other characters goes through os::AnsiToWide or AsWideString
// instead.
std::u16string Ascii(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// Only values that are numbers already, or texts that read as one, give
// a number; anything else is refused rather than written into the text.
void CheckNumberKind(const TVariant& value) {
  switch (value.Type()) {
    case TVarType::Boolean:
    case TVarType::Int32:
    case TVarType::Int64:
    case TVarType::Double:
    case TVarType::String:
    // Text passes on its kind alone; whether it reads as a number is left to the As... conversion
    // that follows in ValueToLiteral.
    case TVarType::WideString: return;
    default: throw db::EConvertError("Der Wert kann nicht als Zahl geschrieben werden");
  }
}

void SplitTime(double fraction, int& h, int& n, int& s, int& z) {
  // Rounding to whole milliseconds comes first, so all four parts derive from one number: 0.75
  // gives 64800000 ms, hence 18:00:00.000.
  long long ms = std::llround(fraction * 86400000.0);
  if (ms < 0) ms = 0;
  // A fraction just below 1 can round up to a full day. Held at the last millisecond, it prints as
  // 23:59:59.999 instead of hour 24.
  if (ms >= 86400000) ms = 86399999;
  h = static_cast<int>(ms / 3600000);
  n = static_cast<int>(ms / 60000 % 60);
  s = static_cast<int>(ms / 1000 % 60);
  z = static_cast<int>(ms % 1000);
}

std::string DateText(db::TDateTime v) {
  int y = 0, m = 0, d = 0;
  db::DecodeDate(v, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%02d.%02d.%04d", d, m, y);
  return text;
}

std::string TimeText(db::TDateTime v) {
  double fraction = v.Value - std::floor(v.Value);
  int h = 0, n = 0, s = 0, z = 0;
  SplitTime(fraction, h, n, s, z);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", h, n, s, z);
  return text;
}

std::string Lower(std::string s) {
  // The cast to unsigned char is required: tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::u16string Quoted(const std::u16string& text) {
  std::u16string out = u"'";
  for (char16_t c : text) {
    // A quote inside the text is doubled so that it doesn't end the literal: O'Neil becomes
    // 'O''Neil'.
    if (c == u'\'') out += u'\'';
    out += c;
  }
  out += u'\'';
  return out;
}

}  // namespace

// ----------------------------------------------------------------------------
// Literals

std::u16string TCvdDataSet::ValueToLiteral(const TVariant& value, const TCvdFieldDef& def) {
  // An empty value has to be handled by the caller beforehand; LocateRecord writes a "not $field"
  // term for it and never gets here with one.
  if (value.IsClear()) throw db::EConvertError("Ein leerer Wert hat kein Literal");
  if (value.Type() == TVarType::Array || value.Type() == TVarType::Bytes)
    throw db::EConvertError("Der Wert kann nicht als Literal geschrieben werden");
  switch (def.DataTypeCvd()) {
    case TCvdDataType::dtFloat: {
      CheckNumberKind(value);
      // Fixed notation writes large values out in full: the largest double needs a sign, 309
      // digits, the point and 15 decimals, 326 characters, which fits.
      char text[400];
      std::snprintf(text, sizeof text, "%.15f", value.AsFloat());
      return Ascii(text);
    }
    case TCvdDataType::dtInteger:
    case TCvdDataType::dtSmallInt:
    case TCvdDataType::dtByte:
    case TCvdDataType::dtAutoInc:
    case TCvdDataType::dtLargeInt:
      CheckNumberKind(value);
      return Ascii(std::to_string(value.AsLargeInt()));
    case TCvdDataType::dtBoolean:
      CheckNumberKind(value);
      return value.AsBoolean() ? u"True" : u"False";
    case TCvdDataType::dtEnum: {
      // The engine compares an enumeration by its label's number and
      // refuses a quoted text; a label the list does not have gives -1,
      // which no record holds.
      if (value.Type() != TVarType::String && value.Type() != TVarType::WideString) {
        // A value that isn't text is taken as the label's number directly, without a check against
        // the list.
        CheckNumberKind(value);
        return Ascii(std::to_string(value.AsLargeInt()));
      }
      // Labels are compared in lower case and numbered from 1. With the list "red,green,blue" and
      // the value "Green", the first pass tests "red" and moves start to 4, the second matches
      // "green" and the literal is 2.
      const std::string wanted = Lower(value.AsString());
      std::int32_t index = 0;
      size_t start = 0;
      for (std::int32_t n = 1; start <= def.ExtraText.size(); ++n) {
        size_t comma = def.ExtraText.find(',', start);
        std::string label = def.ExtraText.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (Lower(label) == wanted) {
          index = n;
          break;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
      }
      return index > 0 ? Ascii(std::to_string(index)) : u"-1";
    }
    case TCvdDataType::dtDate: return Ascii(DateText(value.AsDateTime()));
    case TCvdDataType::dtTime: {
      // The precision cuts the text from the right: 18:30:15.250 becomes 18 for 1, 18:30 for 2 and
      // 18:30:15 for 3; other precisions keep the milliseconds.
      std::string text = TimeText(value.AsDateTime());
      switch (def.Precision()) {
        case 1: text.resize(2); break;
        case 2: text.resize(5); break;
        case 3: text.resize(8); break;
        default: break;
      }
      return Ascii(text);
    }
    case TCvdDataType::dtDateTime: {
      db::TDateTime v = value.AsDateTime();
      return Ascii(DateText(v) + "_" + TimeText(v));
    }
    default:
      // Every other kind is compared as text: quoted, whatever the value.
      return Quoted(value.AsWideString());
  }
}

// ----------------------------------------------------------------------------
// The filter condition goes to the cursor

void TCvdDataSet::ApplyFilter(const std::u16string& condition, const std::u16string& wordFilter, unsigned options) {
  // The second option is a negative one, so its absence adds 32: no options give 33,
  // foCaseInsensitive alone 49, both options 17.
  std::int16_t mode = 1;
  if (options & db::foCaseInsensitive) mode += 16;
  if (!(options & db::foNoPartialCompare)) mode += 32;
  ForgetMarkCount();
  // This tests the members, which still describe the old filter because the setters store a new
  // part only after this call. The parameters describe the new one and decide below whether the
  // view is switched on again.
  if (Filtered() && (!FilterCondition.empty() || !WordFilter.empty())) CvdEng::SetFilterActive(CursorHandle, 0);
  // The condition is an SQL search condition over the cursor's table: its
  // matches become the cursor's marks, which the filtered view shows.
  std::int32_t r = 0;
  if (!condition.empty()) r = CvdEng::SetFilter(CursorHandle, condition.c_str(), mode);
  if (Filtered() && (!condition.empty() || !wordFilter.empty())) CvdEng::SetFilterActive(CursorHandle, 1);
  // Raised only after the filtered view is back on, so a refused condition doesn't leave it
  // switched off.
  if (r < 0) RaiseCorvoDBError(SessionOf(), "Setze Filter", r);
  MarksValid = true;
}

void TCvdDataSet::ApplyFilterIfNeeded() {
  // Marks are rebuilt only when stale, so repeated finds over an unchanged filter don't run the
  // condition again.
  if (!MarksValid) ApplyFilter(FilterCondition, WordFilter, FilterOptions);
}

// A changed part of the filter applies at once while the data set is
// filtered; otherwise the marks are stale until the next filtered read.
void TCvdDataSet::FilterPartChanged(bool changed, const std::u16string& condition, const std::u16string& words,
                                    unsigned options) {
  if (Active()) CheckBrowseMode();
  if (!Active() || !changed) return;
  if (Filtered())
    ApplyFilter(condition, words, options);
  else
    MarksValid = false;
}

void TCvdDataSet::SetFilterText(const std::string& text) { SetFilterTextW(os::AnsiToWide(text)); }

void TCvdDataSet::SetFilterTextW(const std::u16string& text) {
  // Apply first, store second: ApplyFilter needs the old text in the member, and if it throws, the
  // old text stays in place.
  FilterPartChanged(text != FilterCondition, text, WordFilter, FilterOptions);
  FilterCondition = text;
  // The base class keeps a narrow copy. The qualified call matters: the unqualified name would
  // lead back here through SetFilterText.
  db::TDataSet::SetFilterText(os::WideToAnsi(text));
}

void TCvdDataSet::SetWordFilter(const std::u16string& text) {
  FilterPartChanged(text != WordFilter, FilterCondition, text, FilterOptions);
  WordFilter = text;
  if (Active() && Filtered()) First();
}

void TCvdDataSet::SetFilterOptions(unsigned options) {
  FilterPartChanged(options != FilterOptions, FilterCondition, WordFilter, options);
  FilterOptions = options;
  if (Active() && Filtered()) First();
}

void TCvdDataSet::SetFilteredState(bool value) {
  if (Active()) {
    CheckBrowseMode();
    ForgetMarkCount();
    if (value != Filtered()) {
      const bool hasCondition = !FilterCondition.empty() || !WordFilter.empty();
      if (value) {
        // Filtered() still reports the old state until the base call at the end. ApplyFilter
        // therefore only sets the marks here, and the view is switched on by the next line.
        ApplyFilterIfNeeded();
        if (hasCondition) CvdEng::SetFilterActive(CursorHandle, 1);
      } else if (hasCondition) {
        CvdEng::SetFilterActive(CursorHandle, 0);
      }
    }
  }
  db::TDataSet::SetFilteredState(value);
}

// ----------------------------------------------------------------------------
// Find

std::int32_t TCvdDataSet::SearchRecord(int direction, bool restart, bool useMarks) {
  std::int32_t r = 0;
  // Steps the cursor until OnFilterRecord accepts a record or the engine returns a negative
  // result, which is passed back as "not found". Without a handler accept stays true and one step
  // is enough.
  bool accept = true;
  do {
    if (useMarks)
      r = CvdEng::LocateMarkedRecord(CursorHandle, direction, restart ? 1 : 0);
    else if (restart)
      r = direction > 0 ? CvdEng::FirstRecord(CursorHandle) : CvdEng::LastRecord(CursorHandle);
    else
      r = CvdEng::MoveBy(CursorHandle, direction);
    // Only the first step may jump to an end; repeating it after a rejected record would test the
    // same record forever.
    restart = false;
    accept = true;
    if (OnFilterRecord() && r >= 0) {
      TRecordBuffer temp = TempBuffer();
      ReadCurrentRecord(temp);
      // The handler must see the candidate and not the active record, so searchBuffer_ points to
      // it during the call. State and buffer are put back on both paths, as the handler may throw.
      TRecordBuffer saved = searchBuffer_;
      searchBuffer_ = temp;
      TDataSetState old = SetTempState(TDataSetState::dsFilter);
      try {
        OnFilterRecord()(*this, accept);
      } catch (...) {
        RestoreState(old);
        searchBuffer_ = saved;
        throw;
      }
      RestoreState(old);
      searchBuffer_ = saved;
    }
  } while (!accept && r >= 0);
  return r;
}

bool TCvdDataSet::FindRecord(bool restart, bool goForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // Marks must be current before either branch below, since both the filtered view and
  // SearchRecord depend on them.
  ApplyFilterIfNeeded();
  const bool useMarks = !FilterCondition.empty() || !WordFilter.empty();
  bool found = false;
  // While filtered, the view already hides unmarked records and GetRecord steps through it.
  // Unfiltered, SearchRecord has to go from mark to mark itself, or from record to record if there
  // is no condition.
  if (Filtered()) {
    if (restart) goForward ? InternalFirst() : InternalLast();
    found = GetRecord(TempBuffer(), goForward ? TGetMode::gmNext : TGetMode::gmPrior, true) == TGetResult::grOK;
  } else {
    std::int32_t r = SearchRecord(goForward ? 1 : -1, restart, useMarks);
    found = r >= 0;
    if (!found) PositionState = goForward ? 2 : 1;
  }
  if (found) {
    PositionState = 0;
    Resync(db::rmExact | db::rmCenter);
    SetFound(true);
  } else if (ActiveBuffer() != nullptr && !IsEmpty()) {
    // The failed search has moved the cursor, so it is set back to the record still shown as
    // active.
    InternalSetToRecord(ActiveBuffer());
  }
  DoAfterScroll();
  return found;
}

// ----------------------------------------------------------------------------
// Locate and Lookup

bool TCvdDataSet::LocateRecord(const std::string& keyFields, const TVariant& keyValues, unsigned options, bool sync) {
  CheckBrowseMode();
  CursorPosChanged();
  std::vector<std::string> names = db::SplitFieldNames(keyFields);
  std::u16string condition;
  for (size_t i = 0; i < names.size(); ++i) {
    db::TField& field = FieldByName(names[i]);
    // An array supplies one value per field, in the same order; a single value is used for every
    // field.
    TVariant value = keyValues.Type() == TVarType::Array ? keyValues.AsArray().at(i) : keyValues;
    if (!condition.empty()) condition += u" and ";
    const std::u16string name = os::AnsiToWide(names[i]);
    if (value.IsClear()) {
      condition += u"not $" + name;
      continue;
    }
    if (field.FieldNo() < 1) db::DatabaseErrorFmt("Feld '%s' kann nicht gesucht werden", {names[i]}, this);
    const TCvdFieldDef& def = DefOf(field);
    if ((def.DataTypeCvd() == TCvdDataType::dtString || def.DataTypeCvd() == TCvdDataType::dtWideString) &&
        (options & db::loPartialKey))
      value = TVariant(value.AsWideString() + u"*");
    condition += u"$" + name + u"=" + ValueToLiteral(value, def);
  }
  const bool handler = Filtered() && OnFilterRecord();
  // With a handler the engine's matches are only candidates, and SearchRecord below picks the
  // first one accepted. Otherwise Locate starts from 5 and Lookup from 4; Locate with both options
  // ends at 53.
  std::int16_t mode = handler ? 1 : sync ? 5 : 4;
  if (options & db::loCaseInsensitive) mode += 16;
  if (options & db::loPartialKey) mode += 32;
  LastSearchCondition = condition;
  ForgetMarkCount();
  std::int32_t r = CvdEng::MarkByCondition(CursorHandle, condition.c_str(), mode, nullptr);
  if (r < 0) RaiseCorvoDBErrorFmt(SessionOf(), "Suche in Datenquelle %s", {Name()}, r);
  // Negative is an error, zero means no match, and anything above goes on to the handler or counts
  // as found.
  if (r == 0) return false;
  bool found = handler ? SearchRecord(1, true, true) >= 0 : true;
  if (found && sync) PositionState = 0;
  return found;
}

bool TCvdDataSet::Locate(const std::string& keyFields, const TVariant& keyValues, unsigned options) {
  // Runs before the search because a hit moves the cursor; a miss skips Resync and the closing
  // scroll event.
  DoBeforeScroll();
  bool found = LocateRecord(keyFields, keyValues, options, true);
  if (found) {
    Resync(db::rmExact | db::rmCenter);
    DoAfterScroll();
  }
  return found;
}

TVariant TCvdDataSet::Lookup(const std::string& keyFields, const TVariant& keyValues, const std::string& resultFields) {
  // Options 0 ask for whole, case-sensitive matches, and sync false leaves PositionState alone.
  // The fields are then read from a temporary buffer, without a Resync or scroll events.
  if (!LocateRecord(keyFields, keyValues, 0, false)) return TVariant::Null();
  TRecordBuffer temp = TempBuffer();
  ReadCurrentRecord(temp);
  TRecordBuffer saved = searchBuffer_;
  searchBuffer_ = temp;
  TDataSetState old = SetTempState(TDataSetState::dsCalcFields);
  TVariant result;
  try {
    result = FieldValues(resultFields);
  } catch (...) {
    RestoreState(old);
    searchBuffer_ = saved;
    throw;
  }
  RestoreState(old);
  searchBuffer_ = saved;
  return result;
}

// ----------------------------------------------------------------------------
// For the table component

TRecordBuffer TCvdDataSet::KeyBuffer(int index) {
  while (keyBuffers_.size() < 3) keyBuffers_.push_back(AllocRecordBuffer());
  // The three buffers are allocated on the first call and stay in keyBuffers_, so callers must not
  // free them. A negative index turns into a huge one in the cast, and at() throws.
  return keyBuffers_.at(static_cast<size_t>(index));
}

void TCvdDataSet::CloseCursorHandle() {
  ForgetMarkCount();
  if (CursorHandle > 0) {
    // The callback is detached before the handle closes. With the handle at 0 afterwards, a second
    // call doesn't close it again.
    CvdEng::SetRecordMovedCallback(CursorHandle, nullptr);
    CvdEng::CloseCursor(CursorHandle);
  }
  CursorHandle = 0;
}

}  // namespace cvd::data
