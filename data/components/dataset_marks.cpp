// Marks and the cursor's own order of a data set: the engine's mark list
// is the cursor's, so every call goes to CursorHandle as it stands.
#include <algorithm>
#include <array>

#include "data/components/dataset.h"
#include "engine/session/api/cvd_eng.h"

namespace cvd::data {

std::int16_t TCvdDataSet::UnmarkRecord(std::int32_t recNo) {
  if (!IsMarked(recNo)) return 0;
  std::vector<std::int32_t> marks = MarkedRecords();
  marks.erase(std::remove(marks.begin(), marks.end(), recNo), marks.end());
  const std::int16_t r = ClearMarks();
  if (r < 0 || marks.empty()) return r;
  return AddMarks(marks);
}

std::int16_t TCvdDataSet::SortMarks(const std::string& keyExpression) {
  ForgetMarkCount();
  return CvdEng::SortMarks(CursorHandle, keyExpression.c_str());
}

std::int16_t TCvdDataSet::SetCursorOrder(const std::string& name, bool keepMarks) {
  ForgetMarkCount();
  return CvdEng::SetIndex(CursorHandle, name.c_str(), keepMarks ? 1 : 0);
}

bool TCvdDataSet::CatchUpCursor() {
  ForgetMarkCount();
  return CvdEng::Resynchronize(CursorHandle, 1) == 1;
}

std::int16_t TCvdDataSet::CheckExpression(const std::u16string& text) {
  return CvdEng::CheckExpression(CursorHandle, text.c_str());
}

std::int16_t CheckExpression(TCvdDataSet* dataSet, const std::u16string& text) {
  return CvdEng::CheckExpression(dataSet != nullptr ? dataSet->CursorHandle : 0, text.c_str());
}

}  // namespace cvd::data
