// Full-text search conditions: tokens, parsing, and the evaluation of atoms,
// OR lists and whole conditions, as sets and record at a time.
#include "engine/storage/fulltext/fulltext_search.h"

#include "engine/storage/relation/fulltext_result.h"

namespace cvd {

// ===================== parser =====================

namespace {

bool IsOperator(char16_t c) { return c == u',' || c == u'+' || c == u'/' || c == u'-'; }

}  // namespace

void TCvdFullTextSearchConditionParser::Init(std::u16string text) {
  text_ = std::move(text);
  position_ = 1;
  NextToken();
}

void TCvdFullTextSearchConditionParser::NextToken() {
  token_.clear();
  const auto length = static_cast<int32_t>(text_.size());
  auto at = [&](int32_t i) { return text_[static_cast<size_t>(i - 1)]; };
  while (position_ <= length && CvdFTIndex::IsDelimiter(at(position_)) &&
         !IsOperator(at(position_)))
    ++position_;
  if (position_ > length) return;
  const char16_t c = at(position_);
  if (IsOperator(c)) {
    token_.assign(1, c == u'/' ? u'+' : c);
    ++position_;
    return;
  }
  const int32_t start = position_;
  while (position_ <= length && !CvdFTIndex::IsDelimiter(at(position_))) ++position_;
  token_ = text_.substr(static_cast<size_t>(start - 1), static_cast<size_t>(position_ - start));
}

std::unique_ptr<TCvdFullTextSearchCondition> TCvdFullTextSearchConditionParser::ParseCondition() {
  auto condition = std::make_unique<TCvdFullTextSearchCondition>();
  // Every term takes at least one token unless the text is empty, so the
  // loop ends after at most one round per token.
  do {
    condition->Add(ParseTerm());
    if (token_ == u",") NextToken();
  } while (!token_.empty());
  return condition;
}

std::unique_ptr<TCvdFullTextTerm> TCvdFullTextSearchConditionParser::ParseTerm() {
  if (token_ == u"-") {
    NextToken();
    auto atom = std::make_unique<TCvdFullTextAtom>(true, token_);
    NextToken();
    return atom;
  }
  auto list = std::make_unique<TCvdFullTextOrList>();
  if (token_ == u"+") NextToken();
  for (;;) {
    list->Add(token_);
    NextToken();
    if (token_ != u"+") break;
    NextToken();
  }
  return list;
}

// ===================== atoms =====================

TCvdFullTextAtom::TCvdFullTextAtom(bool negated, std::u16string pattern)
    : negated_(negated), pattern_(std::move(pattern)) {}

int32_t TCvdFullTextAtom::CurrentRecord() { return CvdFTIndex::DecodeKey(key_).Record; }

void TCvdFullTextAtom::First() {
  word_.clear();
  position_ = 0;
  keywordId_ = index_->NextMatchingKeyword(pattern_, word_, position_);
  CvdFTIndex::EncodeKey({0, keywordId_, 0}, key_);
}

bool TCvdFullTextAtom::Next() {
  for (;;) {
    if (keywordId_ == 0) return false;
    const bool fresh = CvdFTIndex::DecodeKey(key_).Record == 0;
    const int found = fresh ? index_->FindKeyAtLeast(key_) : index_->NextKey(key_);
    if (found == 0 && CvdFTIndex::DecodeKey(key_).KeywordId == keywordId_) return true;
    keywordId_ = index_->NextMatchingKeyword(pattern_, word_, position_);
    CvdFTIndex::EncodeKey({0, keywordId_, 0}, key_);
  }
}

bool TCvdFullTextAtom::Contains(int32_t record) {
  First();
  bool found = false;
  while (Next()) {
    if (CurrentRecord() == record) {
      found = true;
      break;
    }
  }
  return found != negated_;
}

void TCvdFullTextAtom::Evaluate(TCvdFulltextResult& result) {
  if (negated_) {
    result.SetAll();
  } else {
    result.ClearAll();
  }
  std::u16string word;
  int32_t position = 0;
  // A keyword's keys lie side by side in the leaves: they are read a leaf's
  // run at a time.
  constexpr int kRun = 256;
  uint8_t key[CvdFTIndex::kKeySize];
  uint8_t run[kRun * CvdFTIndex::kKeySize];
  // False once a key of another keyword is met.
  auto take = [&](const uint8_t* at, int32_t id) {
    const CvdFTIndex::TKey found = CvdFTIndex::DecodeKey(at);
    if (found.KeywordId != id) return false;
    if (negated_) {
      result.RemoveHit(found.Record);
    } else {
      result.AddHit(found.Record);
    }
    return true;
  };
  for (int32_t id = index_->NextMatchingKeyword(pattern_, word, position); id != 0;
       id = index_->NextMatchingKeyword(pattern_, word, position)) {
    CvdFTIndex::EncodeKey({0, id, 0}, key);
    if (index_->FindKeyAtLeast(key) != 0 || !take(key, id)) continue;
    for (int count = 0; index_->NextKeys(key, run, kRun, count) == 0;) {
      int i = 0;
      while (i < count && take(run + i * CvdFTIndex::kKeySize, id)) ++i;
      if (i < count) break;
    }
  }
}

// ===================== OR lists =====================

void TCvdFullTextOrList::Add(std::u16string pattern) {
  atoms_.push_back(std::make_unique<TCvdFullTextAtom>(false, std::move(pattern)));
}

int32_t TCvdFullTextOrList::CurrentRecord() {
  return current_ < atoms_.size() ? atoms_[current_]->CurrentRecord() : 0;
}

int16_t TCvdFullTextOrList::Weight() {
  return current_ < atoms_.size() ? atoms_[current_]->Weight() : 0;
}

void TCvdFullTextOrList::Prepare(TCvdFulltextIndex* index) {
  for (auto& atom : atoms_) atom->Prepare(index);
}

void TCvdFullTextOrList::Unprepare() {
  for (auto& atom : atoms_) atom->Unprepare();
}

bool TCvdFullTextOrList::Contains(int32_t record) {
  for (auto& atom : atoms_)
    if (atom->Contains(record)) return true;
  return false;
}

void TCvdFullTextOrList::First() {
  for (auto& atom : atoms_) atom->First();
  current_ = 0;
}

bool TCvdFullTextOrList::Next() {
  while (current_ < atoms_.size()) {
    if (atoms_[current_]->Next()) return true;
    ++current_;
  }
  return false;
}

void TCvdFullTextOrList::Evaluate(TCvdFulltextResult& result) {
  if (atoms_.empty()) {
    result.ClearAll();
    return;
  }
  atoms_.front()->Evaluate(result);
  for (size_t i = 1; i < atoms_.size(); ++i) {
    TCvdFulltextResult part("", u"", result.Count());
    atoms_[i]->Evaluate(part);
    result.UnionWith(part);
  }
}

// ===================== conditions =====================

void TCvdFullTextSearchCondition::Prepare(TCvdFulltextIndex* index) {
  for (auto& term : terms_) term->Prepare(index);
}

void TCvdFullTextSearchCondition::Unprepare() {
  for (auto& term : terms_) term->Unprepare();
}

void TCvdFullTextSearchCondition::Evaluate(TCvdFulltextResult& result) {
  if (terms_.empty()) {
    result.ClearAll();
    return;
  }
  terms_.front()->Evaluate(result);
  for (size_t i = 1; i < terms_.size(); ++i) {
    TCvdFulltextResult part("", u"", result.Count());
    terms_[i]->Evaluate(part);
    result.IntersectWith(part);
  }
}

}  // namespace cvd
