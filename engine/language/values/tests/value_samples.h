// One sample value of each language type, for the tables of the value tests.
#pragma once

#include <string>
#include <vector>

#include "engine/foundation/session/variant.h"
#include "engine/foundation/testing/variant_samples.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/values/mello_types.h"
#include "engine/language/testing/solver_double.h"

namespace cvd::testing {

inline TCvdTimeStamp Stamp(int y, int m, int d, int hour, int min = 0) {
  return {EncodeDatePacked(y, m, d), (hour * 60 + min) * 60'000};
}
inline int64_t DayNo(int y, int m, int d) { return DateToDayNumber(EncodeDatePacked(y, m, d)); }

inline TCvdVariant Time(int hour, int min, int sec = 0) {
  TCvdVariant x;
  SetVariantTime(x, ((hour * 60 + min) * 60 + sec) * kTicksPerSecond);
  return x;
}
inline TCvdVariant Date(int64_t dayNumber) {
  TCvdVariant x;
  SetVariantDate(x, dayNumber);
  return x;
}
inline TCvdVariant DateTime(const TCvdTimeStamp& ts) {
  TCvdVariant x;
  SetVariantTimeStamp(x, ts);
  return x;
}
inline TCvdVariant Object(TMelloType type, int32_t handle) {
  TCvdVariant x;
  SetVariantObject(x, type, handle, false);
  return x;
}
inline TCvdVariant Null() {
  TCvdVariant x;
  SetVariantNull(x);
  return x;
}

// The types of the tables (10, bit, has no engine value to build) and their
// samples: Integer 7, Real 2.5, "ab", 10:00, 1.1.2000, 31.12.2000 18:00, an
// Animal as Object, an OLE object without interface, an empty list, a
// two-byte blob, NULL and a Dog.
inline const std::vector<TMelloType>& SampleTypes() {
  static const std::vector<TMelloType> types = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 255, kDog};
  return types;
}

inline TCvdVariant Sample(TMelloType type) {
  TCvdVariant x;
  switch (type) {
    case 0: break;
    case 1: return Int(7);
    case 2: return Real(2.5);
    case 3: return Str(u"ab");
    case 4: return Time(10, 0);
    case 5: return Date(DayNo(2000, 1, 1));
    case 6: return DateTime(Stamp(2000, 12, 31, 18));
    case 7: return Object(mtObject, kAnimalHandle);
    case 8: SetVariantOleObject(x, nullptr, false); break;
    case 9: SetVariantList(x); break;
    case 11: SetVariantBlob(x, "xy", 2, false); break;
    case 255: SetVariantNull(x); break;
    default: return Object(kDog, kDogHandle);
  }
  return x;
}

// Same tag and payload.
inline bool SameValue(const TCvdVariant& a, const TCvdVariant& b) {
  if (a.ValueType() != b.ValueType()) return false;
  switch (a.ValueType()) {
    case 0:
    case 8:
    case 9:
    case 255: return true;
    case 2: return a.AsFloat() == b.AsFloat();
    case 3: return a.Text() == b.Text();
    case 11: return a.Text() == b.Text() && a.Data() == b.Data();
    case 6: return a.AsTimeStamp() == b.AsTimeStamp();
    default: return a.Data() == b.Data() && a.Extra() == b.Extra();
  }
}

inline std::string Show(const TCvdVariant& v) {
  std::string s = "type " + std::to_string(v.ValueType()) + " ";
  if (v.ValueType() == 2) return s + std::to_string(v.AsFloat());
  if (v.ValueType() == 3) return s + std::string(v.Text().begin(), v.Text().end());
  return s + std::to_string(v.Data()) + "/" + std::to_string(v.Extra());
}

}  // namespace cvd::testing
