// The one ordering of engine values that conditions, aggregates and the SQL
// processor share.
#include <functional>
#include <string>

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/text/collation.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/values/solver.h"

namespace cvd {

namespace {

constexpr int16_t kLess = 1;
constexpr int16_t kEqual = 2;
constexpr int16_t kGreater = 3;
constexpr int16_t kNoOrder = 0;

int16_t FromSign(int sign) { return sign < 0 ? kLess : sign == 0 ? kEqual : kGreater; }

bool IsTemporalOrNumber(TMelloType t) { return t >= mtInteger && t <= mtTimeStamp && t != mtString; }

double AsReal(const TCvdVariant& v) {
  return v.ValueType() == mtFloat ? v.AsFloat() : static_cast<double>(v.AsInteger());
}

}  // namespace

int16_t TCvdLanguageSolver::CompareInt64(int64_t a, int64_t b) noexcept {
  return a < b ? kLess : a == b ? kEqual : kGreater;
}

int16_t TCvdLanguageSolver::CompareReal(double a, double b) noexcept {
  if (a == b) return kEqual;
  return a > b ? kGreater : kLess;
}

int16_t TCvdLanguageSolver::CompareTimeStampCodes(const TCvdTimeStamp& a,
                                                  const TCvdTimeStamp& b) noexcept {
  // The calendar's CompareTimeStamps insists on a time within one day; a
  // Time value is a duration and may exceed it, and the order of the two
  // fields is the same either way.
  if (a.Date != b.Date) return a.Date < b.Date ? kLess : kGreater;
  return CompareInt64(a.Time, b.Time);
}

int16_t CompareValues(const TCvdValueContext& context, const TCvdVariant& a,
                      const TCvdVariant& b, uint8_t options, std::u16string& errorText) {
  using Solver = TCvdLanguageSolver;
  const TMelloType ta = a.ValueType();
  const TMelloType tb = b.ValueType();
  if (ta == mtEmpty || ta == mtUntyped || tb == mtEmpty || tb == mtUntyped) return -kErrNoValue;

  const auto mismatch = [&]() -> int16_t {
    std::u16string nameB;
    MelloTypeName(ta, errorText, context.Registry);
    MelloTypeName(tb, nameB, context.Registry);
    errorText += u"<->";
    errorText += nameB;
    return -kErrTypeMismatch;
  };

  if (ta == mtNull) return kNoOrder;
  if (IsObjectType(ta)) return mismatch();
  if (ta == mtOleObject) {
    if (tb == mtNull) return kGreater;
    if (tb != mtOleObject) return mismatch();
    const ICvdAutomation* pa = a.Disp();
    const ICvdAutomation* pb = b.Disp();
    if (pa == pb) return kEqual;
    return std::less<const ICvdAutomation*>()(pa, pb) ? kLess : kGreater;
  }
  if (ta == mtString) {
    if (tb == mtNull) return kNoOrder;
    if (tb != mtString) return mismatch();
    const std::u16string& sa = a.Text();
    const std::u16string& sb = b.Text();
    if (context.Services != nullptr)
      return FromSign(context.Services->CompareWideStrings(sa, sb, options));
    return FromSign(CompareWithPatternW(sa.data(), sb.data(), static_cast<int>(sa.size()),
                                        static_cast<int>(sb.size()), options));
  }
  if (!IsTemporalOrNumber(ta)) return kNoOrder;  // lists, blobs, bits: no order

  // From here A is a number, a time, a date or a time stamp.
  if (tb == mtNull) return kNoOrder;
  if (!IsTemporalOrNumber(tb)) return mismatch();

  // Converts V to Target; false when V lies outside Target's range (a number
  // beyond the calendar, a NaN), which leaves no order to tell.
  const auto convert = [&](const TCvdVariant& v, TMelloType target, TCvdVariant& out) {
    if (v.ValueType() == target) {
      out = v;
      return true;
    }
    // A failed conversion answers "no order", not an error: ErrorText stays.
    const std::u16string keptText = errorText;
    if (ConvertValue(context, out, v, target, true, errorText) == 0 && out.ValueType() == target)
      return true;
    errorText = keptText;
    return false;
  };
  const auto stamps = [&](const TCvdVariant& x, const TCvdVariant& y) -> int16_t {
    TCvdVariant cx, cy;
    if (!convert(x, mtTimeStamp, cx) || !convert(y, mtTimeStamp, cy)) return kNoOrder;
    return Solver::CompareTimeStampCodes(cx.AsTimeStamp(), cy.AsTimeStamp());
  };
  if (ta == mtTimeStamp || tb == mtTimeStamp) return stamps(a, b);

  switch (ta) {
    case mtInteger:
    case mtDate:
      switch (tb) {
        case mtInteger:
        case mtDate: return Solver::CompareInt64(a.AsInteger(), b.AsInteger());
        case mtFloat: return Solver::CompareReal(AsReal(a), b.AsFloat());
        case mtTime:
          if (ta == mtDate) return mismatch();
          break;
      }
      break;
    case mtFloat:
      if (tb != mtTime) return Solver::CompareReal(a.AsFloat(), AsReal(b));
      break;
    case mtTime:
      switch (tb) {
        case mtTime: return Solver::CompareInt64(a.AsTicks(), b.AsTicks());
        case mtDate: return mismatch();
        default: {
          // Minutes, whole for an Integer and with the fraction for a Real.
          TCvdVariant ca;
          convert(a, tb, ca);
          return tb == mtInteger ? Solver::CompareInt64(ca.AsInteger(), b.AsInteger())
                                 : Solver::CompareReal(ca.AsFloat(), b.AsFloat());
        }
      }
  }
  // A number against a time: the time in minutes of the number's type.
  TCvdVariant cb;
  convert(b, ta, cb);
  return ta == mtInteger ? Solver::CompareInt64(a.AsInteger(), cb.AsInteger())
                         : Solver::CompareReal(a.AsFloat(), cb.AsFloat());
}

}  // namespace cvd
