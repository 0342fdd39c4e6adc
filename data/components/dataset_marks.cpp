// Marks and the cursor's own order of a data set: the engine's mark list
// is the cursor's, so every call goes to CursorHandle as it stands.
#include <algorithm>
#include <array>

#include "data/components/dataset.h"
#include "engine/session/api/cvd_eng.h"

namespace cvd::data {

std::vector<std::int32_t> TCvdDataSet::MarkedRecords() {
  const std::int32_t n = CvdEng::GetMarkCount(CursorHandle);
  if (n <= 0) return {};
  std::vector<std::int32_t> marks(static_cast<size_t>(n));
  // The list may shrink between the count and the copy.
  const std::int32_t got = CvdEng::GetMarks(CursorHandle, marks);
  if (got < 0) return {};
  marks.resize(static_cast<size_t>(std::min(got, n)));
  return marks;
}

bool TCvdDataSet::IsMarked(std::int32_t recNo) { return recNo > 0 && CvdEng::IsMarked(CursorHandle, recNo) >= 1; }

std::int16_t TCvdDataSet::ClearMarks() { return CvdEng::ClearMarks(CursorHandle); }

std::int16_t TCvdDataSet::AddMarks(std::span<const std::int32_t> records) {
  return CvdEng::MarkRecords(CursorHandle, records);
}

std::int32_t TCvdDataSet::MarkByCondition(const std::u16string& condition, std::int16_t mode) {
  return CvdEng::MarkByCondition(CursorHandle, condition.c_str(), mode, nullptr);
}

std::string TCvdDataSet::CursorIndexName() {
  std::array<char, 1025> name{};
  if (CvdEng::GetIndexName(CursorHandle, name.data(), 1024) < 0) return {};
  return name.data();
}

std::int16_t TCvdDataSet::UnmarkRecord(std::int32_t recNo) {
  if (!IsMarked(recNo)) return 0;
  std::vector<std::int32_t> marks = MarkedRecords();
  marks.erase(std::remove(marks.begin(), marks.end(), recNo), marks.end());
  const std::int16_t r = ClearMarks();
  if (r < 0 || marks.empty()) return r;
  return AddMarks(marks);
}

std::int16_t TCvdDataSet::SortMarks(const std::string& keyExpression) {
  return CvdEng::SortMarks(CursorHandle, keyExpression.c_str());
}

std::int16_t TCvdDataSet::SetCursorOrder(const std::string& name, bool keepMarks) {
  return CvdEng::SetIndex(CursorHandle, name.c_str(), keepMarks ? 1 : 0);
}

bool TCvdDataSet::CatchUpCursor() { return CvdEng::Resynchronize(CursorHandle, 1) == 1; }

std::int16_t TCvdDataSet::CheckExpression(const std::u16string& text) {
  return CvdEng::CheckExpression(CursorHandle, text.c_str());
}

std::int16_t CheckExpression(TCvdDataSet* dataSet, const std::u16string& text) {
  return CvdEng::CheckExpression(dataSet != nullptr ? dataSet->CursorHandle : 0, text.c_str());
}

}  // namespace cvd::data
