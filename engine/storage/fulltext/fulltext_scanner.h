// The word scanner of the table-based full-text scheme: which characters make
// words in 8-bit and UTF-16 text, the HTML mode that skips tags and decodes
// character entities, stop words, and the AVL tree that collects words with
// the records they occur in. Also the HTML-to-text routine of the language.
//
// Not thread-safe: a scanner belongs to one build or search at a time.
#pragma once

#include <cstdint>
#include <forward_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

class ThvFileSystem;

// A sorted word list without duplicates, searched without regard to letter
// case (the engine collation without options).
class TCvdWordList {
 public:
  // False when an equal word is already listed (the list is unchanged).
  bool Add(std::string_view word);
  bool Contains(std::string_view word) const;
  bool ContainsWide(std::u16string_view word) const;
  size_t Count() const { return words_.size(); }
  const std::string& operator[](size_t i) const { return words_[i]; }
  void Clear() { words_.clear(); }

 private:
  std::vector<std::string> words_;
};

namespace CvdFullText {

// The character an entity name (without "&" and ";") stands for, as a code
// page 1252 code; '?' for a name that is none of the known ones.
uint8_t DecodeEntity(std::u16string_view name);
// The 8-bit word-character test without the extra word characters.
bool IsLetterCode(uint8_t code);
// Removes tags and decodes entities in place; an entity that decodes to
// nothing known stays as written. The result passes through code page 1252.
void HtmlToText(std::u16string& text);
// Called by the language's interpreter while it waits; there is nothing to do.
void Idle();
// One word a line (CR LF or LF; lines cut to 255 characters), sorted and
// without duplicates. An empty name or a file that does not exist gives an
// empty list. The caller decides which names may be read.
TCvdWordList LoadWordList(ThvFileSystem& fileSystem, const std::string& fileName);

}  // namespace CvdFullText

// One record a word occurs in.
struct TFullTextOccurrence {
  int32_t Record = 0;
  int32_t Source = 0;  // the record's AutoInc value
  uint16_t Category = 0;
};

struct TFullTextWordNode {
  std::u16string Word;
  int32_t Id = 0;
  int32_t Count = 0;  // records linked so far
  // Newest first; a forward list frees long chains without recursion.
  std::forward_list<TFullTextOccurrence> Occurrences;
  std::unique_ptr<TFullTextWordNode> Left, Right;
  int8_t Balance = 0;  // height of Right minus height of Left
};

// Collected words, ordered by the engine collation without options (so
// without regard to case); the first spelling of a word names its node.
//
// Invariants (IsConsistent): in-order walk strictly ascending; every node's
// Balance is the difference of its subtrees' heights and lies in -1 .. 1.
class TFullTextWordTree {
 public:
  TFullTextWordTree() = default;
  TFullTextWordTree(const TFullTextWordTree&) = delete;
  TFullTextWordTree& operator=(const TFullTextWordTree&) = delete;

  bool IsEmpty() const { return root_ == nullptr; }
  TFullTextWordNode* Root() const { return root_.get(); }
  TFullTextWordNode* Find(std::u16string_view word) const;
  // The node of Word, inserted (and the tree rebalanced) when missing;
  // Inserted tells which.
  TFullTextWordNode& FindOrInsert(std::u16string_view word, bool& inserted);
  void Clear() { root_.reset(); }
  // Nodes in word order.
  std::vector<const TFullTextWordNode*> InOrder() const;
  bool IsConsistent() const;

 private:
  std::unique_ptr<TFullTextWordNode> root_;
};

class TFullTextScanner {
 public:
  // Option bits of the table-based scheme that the scanner reads.
  static constexpr uint16_t kOptionKnownKeywordsOnly = 2;
  static constexpr uint16_t kOptionHtml = 8;

  enum TState : uint8_t { kInWord = 0, kBetweenWords = 1, kInTag = 2, kInEntity = 3 };

  TFullTextScanner();
  virtual ~TFullTextScanner() = default;
  TFullTextScanner(const TFullTextScanner&) = delete;
  TFullTextScanner& operator=(const TFullTextScanner&) = delete;

  // 0 means no limit.
  void SetMaxFrequency(int32_t value) { MaxFrequency = value == 0 ? 2147483647 : value; }

  // Feed a piece of text; the splitting state carries over to the next
  // piece until Final ends the text.
  void ScanText(TFullTextWordTree& tree, std::u16string_view text, bool final, int32_t source,
                int32_t record);
  void ScanTextA(TFullTextWordTree& tree, std::string_view text, bool final, int32_t source,
                 int32_t record);
  // AsOccurrence false: a node loaded from the keyword table, Source its id
  // and Record its count.
  void AddWord(TFullTextWordTree& tree, std::u16string_view word, bool asOccurrence, int32_t source,
               int32_t record);

  bool IsWordCharW(char16_t c) const;
  bool IsWordCharA(uint8_t c) const;

  int32_t MaxFrequency = 2147483647;
  uint16_t Options = 0;
  TCvdWordList StopWords;
  bool Changed = false;
  bool AppendKeywords = true;
  std::string WordChars;  // extra word characters, at most 255
  int32_t NextId = 1;
  int32_t Category = 0;
  uint16_t CategoryColumn = 0;
  int32_t BufferedBytes = 0;
  bool HasCountColumn = false;
  TFullTextWordTree* ExcludedWords = nullptr;  // not owned; may be null
  TState State = kBetweenWords;
  std::u16string Word;
  char16_t AndChar = u',';
  char16_t OrChar = u'+';
  char16_t NotChar = u'-';

 private:
  template <class Char, class IsWordChar, class IsEntityLetter>
  void Scan(TFullTextWordTree& tree, std::basic_string_view<Char> text, bool final, int32_t source,
            int32_t record, IsWordChar isWordChar, IsEntityLetter isEntityLetter);
  void EndWord(TFullTextWordTree& tree, int32_t source, int32_t record);
  void AddOccurrence(TFullTextWordNode& node, int32_t source, int32_t record);

  std::u16string entity_;
};

}  // namespace cvd
