// The full-text index: word splitting, the key and header codecs, the keyword
// buffer, the file's life cycle, Flush and the keyword scan of the searches.
#include "engine/storage/fulltext/fulltext_index.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/crypto/table_encryption.h"
#include "engine/foundation/text/collation.h"
#include "engine/foundation/text/wildcard.h"
#include "engine/storage/cache/page_codec.h"
#include "engine/storage/fulltext/fulltext_search.h"
#include "platform/os/text_codec.h"

namespace cvd {

using namespace storage_codec;

// ===================== words, keys and header =====================

namespace CvdFTIndex {

namespace {

// Blank, tab, LF, CR, then the punctuation; "°", "§" and "´" by their code
// page 1252 codes, which are also their UTF-16 codes.
constexpr char16_t kDelimiters[] = u" \t\n\r\u00B0^!\"\u00A7$%&/\\()[]{}=\u00B4`+-~'#,.;:@|";
static_assert(sizeof(kDelimiters) / sizeof(char16_t) - 1 == 34);

// Every delimiter is below 256, so one table of the first 256 codes answers
// for every character: the scanner asks it for each character of a text.
constexpr std::array<bool, 256> MakeDelimiterTable() {
  std::array<bool, 256> table{};
  for (size_t i = 0; i + 1 < sizeof(kDelimiters) / sizeof(char16_t); ++i)
    table[kDelimiters[i]] = true;
  return table;
}
constexpr std::array<bool, 256> kIsDelimiter = MakeDelimiterTable();

template <class Char>
bool FindWordIn(std::basic_string_view<Char> text, int32_t& start, int32_t& stop) {
  const auto length = static_cast<int32_t>(text.size());
  if (start < 1) start = 1;
  auto delimiterAt = [&](int32_t i) {
    return IsDelimiter(static_cast<char16_t>(static_cast<std::make_unsigned_t<Char>>(text[i - 1])));
  };
  while (start <= length && delimiterAt(start)) ++start;
  stop = start;
  while (stop <= length && !delimiterAt(stop)) ++stop;
  return stop > start;
}

}  // namespace

bool IsDelimiter(char16_t c) { return c < 256 && kIsDelimiter[c]; }

bool FindWord(std::string_view text, int32_t& start, int32_t& stop) {
  return FindWordIn(text, start, stop);
}

bool FindWordW(std::u16string_view text, int32_t& start, int32_t& stop) {
  return FindWordIn(text, start, stop);
}

namespace {

// The B-tree calls the comparison for every key it passes, so the two fields
// are decoded here in line (little-endian, as the codec stores them).
inline int32_t KeyInt(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

bool CompareKeys(void*, const uint8_t* a, const uint8_t* b, uint8_t*) {
  const int32_t idA = KeyInt(a + kKeywordIdAt);
  const int32_t idB = KeyInt(b + kKeywordIdAt);
  if (idA != idB) return idA < idB;
  return KeyInt(a + kRecordAt) < KeyInt(b + kRecordAt);
}

void EncodeKey(const TKey& key, uint8_t* bytes) {
  StoreI32(bytes + kRecordAt, key.Record);
  StoreI32(bytes + kKeywordIdAt, key.KeywordId);
  StoreU16(bytes + kCountAt, static_cast<uint16_t>(key.Count));
}

std::vector<uint8_t> EncodeHeader(const THeader& header) {
  const size_t n = header.Columns.size();
  const size_t m = header.DictionaryName.size();
  std::vector<uint8_t> bytes(2 + 2 * n + 2 + m + 2);
  StoreU16(bytes.data(), static_cast<uint16_t>(n));
  for (size_t i = 0; i < n; ++i) StoreU16(bytes.data() + 2 + 2 * i, header.Columns[i]);
  StoreU16(bytes.data() + 2 + 2 * n, static_cast<uint16_t>(m));
  std::memcpy(bytes.data() + 4 + 2 * n, header.DictionaryName.data(), m);
  StoreU16(bytes.data() + 4 + 2 * n + m, header.UpdateDictionary ? 1 : 0);
  return bytes;
}

bool DecodeHeader(const uint8_t* data, size_t limit, THeader& header) {
  size_t at = 0;
  auto take = [&](size_t count) {
    if (limit - at < count) return false;
    at += count;
    return true;
  };
  if (!take(2)) return false;
  const size_t n = LoadU16(data);
  if (!take(2 * n)) return false;
  header.Columns.resize(n);
  for (size_t i = 0; i < n; ++i) header.Columns[i] = LoadU16(data + 2 + 2 * i);
  const size_t nameAt = at + 2;
  if (!take(2)) return false;
  const size_t m = LoadU16(data + nameAt - 2);
  if (!take(m)) return false;
  header.DictionaryName.assign(reinterpret_cast<const char*>(data + nameAt), m);
  const size_t flagsAt = at;
  if (!take(2)) return false;
  header.UpdateDictionary = (LoadU16(data + flagsAt) & 1) != 0;
  return true;
}

}  // namespace CvdFTIndex

// ===================== keyword buffer =====================

namespace {

// Buffer words are one keyword when the collation without regard to case, "ß"
// read as one "s", finds them equal. A trailing "*" is an ordinary character
// here: prefix equality would file one word's changes under another and
// would break the strict order the tree needs.
constexpr TCvdCompareOptions kWordCompare = kCompareSharpSAsS;

constexpr int32_t kInitialChangeRoom = 1000;

}  // namespace

bool TKeywordBuffer::AnsiLess::operator()(const std::string& a, const std::string& b) const {
  return CompareWithPattern(a.data(), b.data(), static_cast<int>(a.size()),
                            static_cast<int>(b.size()), kWordCompare) < 0;
}

bool TKeywordBuffer::WideLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return CompareWithPatternW(a.data(), b.data(), static_cast<int>(a.size()),
                             static_cast<int>(b.size()), kWordCompare) < 0;
}

TKeywordBuffer::TKeywordBuffer() { changes_.reserve(kInitialChangeRoom); }

void TKeywordBuffer::Record(TNode& node, bool isNew, int32_t record, int16_t delta) {
  if (isNew) changeCount_ += words_.size() + wideWords_.size() == 1 ? 1 : delta;
  if (node.Head >= 0 && changes_[static_cast<size_t>(node.Head)].Record == record) {
    TChange& change = changes_[static_cast<size_t>(node.Head)];
    change.Delta = static_cast<int16_t>(std::clamp(change.Delta + delta, -32768, 32767));
    return;
  }
  changes_.push_back({record, delta, node.Head});
  node.Head = static_cast<int32_t>(changes_.size() - 1);
}

void TKeywordBuffer::Add(std::string_view word, int32_t record, int16_t delta) {
  if (auto known = spellings_.find(word); known != spellings_.end()) {
    Record(*known->second, false, record, delta);
    return;
  }
  auto [at, isNew] = words_.try_emplace(std::string(word));
  spellings_.emplace(word, &at->second);
  Record(at->second, isNew, record, delta);
}

void TKeywordBuffer::AddWide(std::u16string_view word, int32_t record, int16_t delta) {
  if (auto known = wideSpellings_.find(word); known != wideSpellings_.end()) {
    Record(*known->second, false, record, delta);
    return;
  }
  auto [at, isNew] = wideWords_.try_emplace(std::u16string(word));
  wideSpellings_.emplace(word, &at->second);
  Record(at->second, isNew, record, delta);
}

void TKeywordBuffer::Consolidate(TNode& node) {
  if (node.Head < 0 || changes_[static_cast<size_t>(node.Head)].Next < 0) return;
  std::vector<int32_t>& slots = slots_;
  std::vector<std::pair<int32_t, int32_t>>& items = items_;  // {record, delta}
  slots.clear();
  items.clear();
  // Records fed in ascending order, each once, leave the chain strictly
  // descending: then the items need turning round only.
  bool descending = true;
  for (int32_t at = node.Head; at >= 0; at = changes_[static_cast<size_t>(at)].Next) {
    const TChange& change = changes_[static_cast<size_t>(at)];
    if (!items.empty() && change.Record >= items.back().first) descending = false;
    slots.push_back(at);
    items.emplace_back(change.Record, change.Delta);
  }
  size_t used = items.size();
  if (descending) {
    std::reverse(items.begin(), items.end());
  } else {
    std::sort(items.begin(), items.end());
    used = 0;
    for (size_t i = 0; i < items.size(); ++i) {
      if (used > 0 && items[used - 1].first == items[i].first) {
        items[used - 1].second += items[i].second;
      } else {
        items[used++] = items[i];
      }
    }
  }
  for (size_t i = 0; i < slots.size(); ++i) {
    TChange& change = changes_[static_cast<size_t>(slots[i])];
    if (i < used) {
      change.Record = items[i].first;
      change.Delta = static_cast<int16_t>(std::clamp(items[i].second, -32768, 32767));
    } else {
      change.Delta = 0;
    }
  }
}

void TKeywordBuffer::DiscardChanges(int32_t generation) {
  auto drop = [generation](TNode& node) {
    if (node.Generation > generation) node.Head = -1;
  };
  for (auto& entry : words_) drop(entry.second);
  for (auto& entry : wideWords_) drop(entry.second);
}

void TKeywordBuffer::Clear() {
  spellings_.clear();
  wideSpellings_.clear();
  words_.clear();
  wideWords_.clear();
  changes_.clear();
  changeCount_ = 0;
}

// ===================== life cycle =====================

TCvdFulltextIndex::TCvdFulltextIndex(std::string name, std::unique_ptr<TCvdClientStorage> storage,
                                     TCvdEncryption* encryption)
    : name_(std::move(name)), keys_(std::make_unique<TCvdBTree>(std::move(storage))) {
  keys_->SetCompare(this, &CvdFTIndex::CompareKeys);
  // A flush inserts each keyword's records in ascending order, and a new
  // keyword's keys after every older one's.
  keys_->SetPlaceAfterInserts(true);
  index_fields::SetEntry(keyFields_, 1, 1, 4, 9);
  index_fields::SetEntry(keyFields_, 2, 2, 2, 2);
  if (encryption != nullptr && dynamic_cast<TCvdNoEncryption*>(encryption) == nullptr)
    keys_->SetEncryption(encryption);
}

TCvdFulltextIndex::~TCvdFulltextIndex() {
  dictionary_.reset();
  keys_->Close();
}

void TCvdFulltextIndex::CreateFile() {
  keys_->CreateNew(FileName, CvdFTIndex::kPageSize, CvdFTIndex::kKeySize);
  if (keys_->ErrorCode() != 0) {
    const uint16_t code = keys_->ErrorCode();
    if (keys_->Storage().IsOpen()) keys_->DiscardChanges();
    RaiseEngineError(code, FileName);
  }
  Commit();
  isOpen_ = true;
}

void TCvdFulltextIndex::Open() {
  const int result = keys_->Open(FileName, ReadOnly, Exclusive);
  if (result < 0) {
    isOpen_ = false;
    RaiseEngineError(-result, FileName);
  }
  CvdFTIndex::THeader header;
  const int32_t ownerBytes = keys_->NodeSize() - keys_->OwnerDataOffset();
  bool sound = keys_->KeySize() == CvdFTIndex::kKeySize && ownerBytes > 0;
  if (sound) {
    std::vector<uint8_t> owner(static_cast<size_t>(ownerBytes));
    keys_->ReadOwnerData(0, owner.data(), ownerBytes);
    sound = CvdFTIndex::DecodeHeader(owner.data(), owner.size(), header);
  }
  if (!sound) {
    keys_->Close();
    isOpen_ = false;
    RaiseEngineError(kErrDamaged, FileName);
  }
  columns_ = std::move(header.Columns);
  DictionaryName = std::move(header.DictionaryName);
  UpdateDictionary = header.UpdateDictionary;
  wideDictionary_ = false;
  isOpen_ = true;
}

void TCvdFulltextIndex::Close() {
  keys_->Close();
  isOpen_ = false;
}

void TCvdFulltextIndex::WriteHeader() {
  const std::vector<uint8_t> bytes =
      CvdFTIndex::EncodeHeader({columns_, DictionaryName, UpdateDictionary});
  if (static_cast<int64_t>(bytes.size()) > keys_->NodeSize() - keys_->OwnerDataOffset() ||
      columns_.size() > 0xFFFF || DictionaryName.size() > 0xFFFF) {
    RaiseEngineError(kErrBadIndexDefinition, FileName);
  }
  keys_->WriteOwnerData(0, bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TCvdFulltextIndex::Commit() {
  WriteHeader();
  // The tree keeps a failed write to itself; passing it on is what tells
  // the table that its index file is not what it believes.
  keys_->Commit();
  if (keys_->ErrorCode() != 0) RaiseEngineError(keys_->ErrorCode(), FileName);
}

void TCvdFulltextIndex::StageCommit() {
  if (!isOpen_ || ReadOnly) return;
  WriteHeader();
  // The table's flush writes the file, not the tree's commit, so the tiles
  // a cleared tree no longer needs are given up here as the commit would.
  TCvdClientStorage& storage = keys_->Storage();
  if (const int32_t pages = keys_->NodeCount() + 1; storage.PageCount() > pages) {
    storage.SetPageCount(pages);
  }
  if (keys_->ErrorCode() != 0) RaiseEngineError(keys_->ErrorCode(), FileName);
}

void TCvdFulltextIndex::DiscardBuffers() { keys_->Storage().DiscardChanges(); }
void TCvdFulltextIndex::FlushBuffers() { keys_->Storage().Flush(); }
void TCvdFulltextIndex::ClearKeys() { keys_->Clear(); }

void TCvdFulltextIndex::ClearDictionary() {
  if (dictionary_) dictionary_->DeleteAll();
}

bool TCvdFulltextIndex::IsIndexedColumn(uint16_t column) const {
  return std::find(columns_.begin(), columns_.end(), column) != columns_.end();
}

void TCvdFulltextIndex::SetDictionary(std::unique_ptr<TCvdFulltextDictionary> dictionary) {
  dictionary_ = std::move(dictionary);
  keywordIndex_ = dictionary_ ? dictionary_->KeywordIndex() : 0;
  if (keywordIndex_ == 0) {
    dictionary_.reset();
    throw ECvdEngineText(kErrBadIndexFields,
                         "Full-text index needs index on keyword column in dictionary table");
  }
  wideDictionary_ = dictionary_->KeywordIsWide();
}

// ===================== feeding =====================

void TCvdFulltextIndex::Feed(const std::vector<TCvdFulltextValue>& values, int32_t record,
                             int16_t delta) {
  auto addWords = [&](const auto& text) {
    int32_t start = 1;
    int32_t stop = 0;
    for (;;) {
      bool found;
      if constexpr (std::is_same_v<std::decay_t<decltype(text)>, std::string>) {
        found = CvdFTIndex::FindWord(text, start, stop);
        if (found)
          buffer_.Add(std::string_view(text).substr(start - 1, stop - start), record, delta);
      } else {
        found = CvdFTIndex::FindWordW(text, start, stop);
        if (found)
          buffer_.AddWide(std::u16string_view(text).substr(start - 1, stop - start), record, delta);
      }
      if (!found) break;
      start = stop;
    }
  };
  for (const TCvdFulltextValue& value : values) {
    if (!IsIndexedColumn(value.Column)) continue;
    if (wideDictionary_) {
      if (!value.Text.empty()) addWords(os::AnsiToWide(value.Text));
      if (!value.WideText.empty()) addWords(value.WideText);
    } else {
      if (!value.Text.empty()) addWords(value.Text);
      if (!value.WideText.empty()) addWords(os::WideToAnsi(value.WideText));
    }
  }
}

void TCvdFulltextIndex::AddRecord(const std::vector<TCvdFulltextValue>& values, int32_t record) {
  Feed(values, record, 1);
}

void TCvdFulltextIndex::RemoveRecord(const std::vector<TCvdFulltextValue>& values, int32_t record) {
  Feed(values, record, -1);
}

// ===================== flush =====================

int TCvdFulltextIndex::CheckTree(int result) {
  if (result == 2) RaiseEngineError(keys_->ErrorCode(), FileName);
  return result;
}

int32_t TCvdFulltextIndex::KeywordIdOf(const std::u16string& word) {
  TCvdFulltextDictionary& dictionary = *dictionary_;
  const auto length = static_cast<size_t>(std::max(dictionary.KeywordLength(), 0));
  const std::u16string_view cut = std::u16string_view(word).substr(0, length);
  const std::string cutAnsi = wideDictionary_ ? std::string() : os::WideToAnsi(cut);
  dictionary.SetOrder(keywordIndex_);
  for (bool more = dictionary.FindKey(word); more; more = dictionary.NextKey()) {
    std::u16string keyword = dictionary.Keyword();
    if (keyword.size() > length) keyword.resize(length);
    int order;
    if (wideDictionary_) {
      order = CompareWithPatternW(keyword.data(), cut.data(), static_cast<int>(keyword.size()),
                                  static_cast<int>(cut.size()), kWordCompare);
    } else {
      const std::string ansi = os::WideToAnsi(keyword);
      order = CompareWithPattern(ansi.data(), cutAnsi.data(), static_cast<int>(ansi.size()),
                                 static_cast<int>(cutAnsi.size()), kWordCompare);
    }
    if (order == 0) return dictionary.AutoIncValue();
  }
  if (!UpdateDictionary) return 0;
  dictionary.AppendKeyword(word);
  return dictionary.AutoIncValue();
}

void TCvdFulltextIndex::ApplyChanges(TKeywordBuffer::TNode& node, int32_t id) {
  // A record changed twice with other records in between has two items in
  // the chain. Applied one by one, newest first, a removal could meet a key
  // its older addition has not made yet and the two would not cancel, so the
  // items of each record are summed first.
  buffer_.Consolidate(node);
  const auto& changes = buffer_.Changes();
  uint8_t key[CvdFTIndex::kKeySize];
  while (node.Head >= 0) {
    const TKeywordBuffer::TChange& change = changes[static_cast<size_t>(node.Head)];
    if (change.Delta != 0) {
      CvdFTIndex::EncodeKey({change.Record, id, 0}, key);
      int32_t oldCount = 0;
      if (CheckTree(keys_->Find(key)) == 0) {
        oldCount = CvdFTIndex::DecodeKey(key).Count;
        CheckTree(keys_->Delete(key));
      }
      const int32_t count = oldCount + change.Delta;
      if (count > 0) {
        CvdFTIndex::EncodeKey({change.Record, id, static_cast<int16_t>(std::min(count, 32767))},
                              key);
        CheckTree(keys_->Insert(key));
      }
    }
    // Done items leave the chain, so a flush that fails part way can be
    // repeated without applying anything twice.
    node.Head = change.Next;
  }
}

namespace {

// The dictionary's write bracket, ended on every way out; an end on the way
// out by exception gives way to that exception.
class TDictionaryWrite {
 public:
  explicit TDictionaryWrite(TCvdFulltextDictionary& dictionary) : dictionary_(dictionary) {
    result_ = dictionary.BeginWrite();
    held_ = result_ >= 0;
  }
  ~TDictionaryWrite() {
    if (!held_) return;
    try {
      dictionary_.EndWrite();
    } catch (...) {
    }
  }
  TDictionaryWrite(const TDictionaryWrite&) = delete;
  TDictionaryWrite& operator=(const TDictionaryWrite&) = delete;
  int Result() const { return result_; }
  int End() {
    held_ = false;
    return dictionary_.EndWrite();
  }

 private:
  TCvdFulltextDictionary& dictionary_;
  int result_ = 0;
  bool held_ = false;
};

}  // namespace

int16_t TCvdFulltextIndex::Flush() {
  if (!dictionary_) RaiseEngineError(kErrBadIndexDefinition, FileName);
  TDictionaryWrite bracket(*dictionary_);
  if (bracket.Result() < 0) return static_cast<int16_t>(bracket.Result());
  {
    // Every word is looked up (and added to the dictionary) even when its
    // changes cancel out or were discarded.
    auto flushNode = [&](const std::u16string& word, TKeywordBuffer::TNode& node) {
      const int32_t id = KeywordIdOf(word);
      if (id == 0) {
        node.Head = -1;
        return;
      }
      ApplyChanges(node, id);
    };
    for (auto& [word, node] : buffer_.Words()) flushNode(os::AnsiToWide(word), node);
    for (auto& [word, node] : buffer_.WideWords()) flushNode(word, node);
  }
  buffer_.Clear();
  return static_cast<int16_t>(bracket.End());
}

// ===================== keyword scan =====================

int32_t TCvdFulltextIndex::NextMatchingKeyword(const std::u16string& pattern, std::u16string& word,
                                               int32_t& position) {
  if (pattern.empty() || !dictionary_) return 0;
  TCvdFulltextDictionary& dictionary = *dictionary_;
  dictionary.SetOrder(keywordIndex_);
  const std::u16string prefix = pattern.substr(0, pattern.find_first_of(u"*?"));
  if (word.empty()) word = prefix;
  position = position < 1 ? 1 : position + 1;
  dictionary.SetRange(word, position, prefix + std::u16string(10, u'\x7F'), 2147483647);
  const auto length = static_cast<size_t>(std::max(dictionary.KeywordLength(), 0));
  const std::u16string_view cut = std::u16string_view(pattern).substr(0, length);
  for (bool more = dictionary.FirstInRange(); more; more = dictionary.NextInRange()) {
    word = dictionary.Keyword();
    position = dictionary.RecordNumber();
    if (WildcardMatch(word, cut, false, u'?', u'*', 0)) return dictionary.AutoIncValue();
  }
  return 0;
}

}  // namespace cvd

namespace cvd {

void TCvdFulltextIndex::Search(const std::u16string& condition, TCvdFulltextResult& result) {
  std::unique_ptr<TCvdFullTextSearchCondition> parsed;
  {
    TCvdFullTextSearchConditionParser parser;
    parser.Init(condition);
    parsed = parser.ParseCondition();
  }
  parsed->Prepare(this);
  try {
    parsed->Evaluate(result);
  } catch (...) {
    parsed->Unprepare();
    throw;
  }
  parsed->Unprepare();
}

}  // namespace cvd
