// Full-text search conditions: the parser of the condition text and the term
// tree that evaluates it against one full-text index.
//
//   condition = term { [","] term }      terms are ANDed
//   term      = "-" word                 NOT of one word
//             | ["+"] word { "+" word }  ORed words ("/" is "+" as well)
// Any other delimiter only separates words. Words may hold "*" and "?". An
// operator or the end of the text where a word is expected becomes that
// word as it stands, so every text parses; the empty word matches nothing.
//
// Parsing and evaluation are loops over the text and the terms: the grammar
// has no nesting, so neither recursion nor work grows faster than the text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/fulltext/fulltext_index.h"

namespace cvd {

class TCvdFulltextResult;

class TCvdFullTextTerm {
 public:
  virtual ~TCvdFullTextTerm() = default;
  virtual int32_t CurrentRecord() = 0;
  virtual int16_t Weight() = 0;
  virtual void Prepare(TCvdFulltextIndex* index) = 0;
  virtual void Unprepare() = 0;
  virtual bool Contains(int32_t record) = 0;
  virtual void First() = 0;
  virtual bool Next() = 0;
  // Result becomes the records the term matches (over Result's records).
  virtual void Evaluate(TCvdFulltextResult& result) = 0;
};

// One word or pattern, possibly negated. Iterates the records that contain a
// matching keyword (negation is applied by Contains and Evaluate).
class TCvdFullTextAtom : public TCvdFullTextTerm {
 public:
  TCvdFullTextAtom(bool negated, std::u16string pattern);
  int32_t CurrentRecord() override;
  int16_t Weight() override { return 1; }
  void Prepare(TCvdFulltextIndex* index) override { index_ = index; }
  void Unprepare() override { index_ = nullptr; }
  bool Contains(int32_t record) override;
  void First() override;
  bool Next() override;
  void Evaluate(TCvdFulltextResult& result) override;

  bool Negated() const { return negated_; }
  const std::u16string& Pattern() const { return pattern_; }

 private:
  bool negated_;
  std::u16string pattern_;
  int32_t keywordId_ = 0;
  std::u16string word_;
  int32_t position_ = 0;
  TCvdFulltextIndex* index_ = nullptr;
  uint8_t key_[CvdFTIndex::kKeySize] = {};
};

class TCvdFullTextOrList : public TCvdFullTextTerm {
 public:
  void Add(std::u16string pattern);
  int32_t CurrentRecord() override;
  int16_t Weight() override;
  void Prepare(TCvdFulltextIndex* index) override;
  void Unprepare() override;
  bool Contains(int32_t record) override;
  void First() override;
  bool Next() override;
  void Evaluate(TCvdFulltextResult& result) override;

  const std::vector<std::unique_ptr<TCvdFullTextAtom>>& Atoms() const { return atoms_; }

 private:
  std::vector<std::unique_ptr<TCvdFullTextAtom>> atoms_;
  size_t current_ = 0;
};

class TCvdFullTextSearchCondition {
 public:
  void Add(std::unique_ptr<TCvdFullTextTerm> term) { terms_.push_back(std::move(term)); }
  void Prepare(TCvdFulltextIndex* index);
  void Unprepare();
  void Evaluate(TCvdFulltextResult& result);
  const std::vector<std::unique_ptr<TCvdFullTextTerm>>& Terms() const { return terms_; }

 private:
  std::vector<std::unique_ptr<TCvdFullTextTerm>> terms_;
};

class TCvdFullTextSearchConditionParser {
 public:
  void Init(std::u16string text);
  void NextToken();
  std::unique_ptr<TCvdFullTextSearchCondition> ParseCondition();
  std::unique_ptr<TCvdFullTextTerm> ParseTerm();

  const std::u16string& Token() const { return token_; }
  int32_t Position() const { return position_; }

 private:
  std::u16string text_;
  int32_t position_ = 1;  // 1-based
  std::u16string token_;
};

}  // namespace cvd
