// The word scanner: word characters, entity decoding, HTML to text, word
// lists, the AVL word tree and the splitting state machine.
#include "engine/storage/fulltext/fulltext_scanner.h"

#include <algorithm>
#include <array>

#include "engine/foundation/files/file_system.h"
#include "engine/foundation/text/char_case.h"
#include "engine/foundation/text/collation.h"
#include "platform/os/text_codec.h"

namespace cvd {

namespace {

// Turns text into a tree of distinct words, each with the records it occurs in. ScanText and
// ScanTextA run one state machine, Scan, over wide or 8-bit text; it gathers a word in Word,
// EndWord drops stop words, and AddWord brings the rest to stored form, finds or makes the node in
// the caller's tree and lets AddOccurrence link the record. State, Word and entity_ outlive a
// call, so the pieces of a text must arrive in order, the last one with final set. HtmlToText is a
// separate path that strips markup from a whole text at once and shares DecodeEntity with the
// scanner. Word lists and tree both rely on collated comparison for order and for equality.
constexpr size_t kMaxShortString = 255;

// Folds a to z only; other characters, umlauts included, must match exactly in the comparisons
// built on this.
char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - 32 : c; }

bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
  return true;
}

bool EndsWithIgnoringCase(std::u16string_view name, std::u16string_view suffix) {
  return name.size() >= suffix.size() &&
         EqualsIgnoringCase(name.substr(name.size() - suffix.size()), suffix);
}

// One letter and a suffix: the characters listed for the letters the family
// knows; any other letter stands for itself.
struct TEntityFamily {
  // Matched without regard to case, while the letter before it is matched exactly, since its case
  // selects the code.
  std::u16string_view Suffix;
  std::u16string_view Letters;
  // Parallel to Letters: the code for Letters[i] is Codes[i]. Shorter families leave zeros at the
  // end, which are not read because the index comes from a find in Letters.
  std::array<uint8_t, 10> Codes;
};

constexpr TEntityFamily kFamilies[] = {
    {u"uml", u"AOUaou", {196, 214, 220, 228, 246, 252}},
    {u"ring", u"Aa", {197, 229}},
    {u"slash", u"Ooc", {216, 248, 162}},
    {u"tilde", u"Nn", {209, 241}},
    {u"acute", u"AEIOUaeiou", {193, 201, 205, 211, 218, 225, 233, 237, 243, 250}},
    {u"grave", u"AEIOUaeiou", {192, 200, 204, 210, 217, 224, 232, 236, 242, 249}},
    {u"circ", u"AEIOUaeiou", {194, 202, 206, 212, 219, 226, 234, 238, 244, 251}},
};

struct TNamedEntity {
  std::u16string_view Name;
  uint8_t Code;
};

// nbsp maps to 32, the plain space, so it separates words instead of joining them.
constexpr TNamedEntity kNamedEntities[] = {
    {u"copy", 169}, {u"amp", 38},  {u"quot", 34},   {u"lt", 60},
    {u"gt", 62},    {u"reg", 174}, {u"trade", 153}, {u"nbsp", 32},
};

uint8_t LowByteOf(char16_t c) { return static_cast<uint8_t>(c & 0xFF); }

char16_t WideOf(char16_t c) { return c; }
// The cast to unsigned char keeps codes above 127 from turning negative where char is signed.
char16_t WideOf(char c) { return os::AnsiCharToWide(static_cast<unsigned char>(c)); }

}  // namespace

// ===================== word lists =====================

namespace {

struct WordLess {
  // Takes the key as a view, so a lookup by lower_bound needs no string copy.
  bool operator()(const std::string& a, std::string_view b) const {
    return CompareAnsiText(a, b) < 0;
  }
};

}  // namespace

// Keeps words_ sorted by CompareAnsiText, which the binary searches depend on. A word that
// compares equal to a stored one is refused with false, and the first spelling stays.
bool TCvdWordList::Add(std::string_view word) {
  auto at = std::lower_bound(words_.begin(), words_.end(), word, WordLess{});
  if (at != words_.end() && CompareAnsiText(*at, word) == 0) return false;
  words_.insert(at, std::string(word));
  return true;
}

bool TCvdWordList::Contains(std::string_view word) const {
  auto at = std::lower_bound(words_.begin(), words_.end(), word, WordLess{});
  return at != words_.end() && CompareAnsiText(*at, word) == 0;
}

bool TCvdWordList::ContainsWide(std::u16string_view word) const {
  // An empty list answers at once and saves the conversion, which would otherwise run for each
  // word scanned.
  return !words_.empty() && Contains(os::WideToAnsi(word));
}

// ===================== entities and HTML =====================

namespace CvdFullText {

// Maps an entity name, without "&" and ";", to an 8-bit code. The forms are tried in order:
// number, letter family, ligature, fixed name; '?' means the name is unknown.
uint8_t DecodeEntity(std::u16string_view name) {
  // Digits are read up to the first other character: "#228" gives 228, "#8364" gives 8364 & 255 =
  // 172, and a bare "#" gives 0.
  if (!name.empty() && name[0] == u'#') {
    // Only the low 8 bits count, so the sum may wrap freely.
    uint32_t code = 0;
    for (size_t i = 1; i < name.size() && name[i] >= u'0' && name[i] <= u'9'; ++i)
      code = code * 10 + static_cast<uint32_t>(name[i] - u'0');
    return static_cast<uint8_t>(code & 0xFF);
  }
  for (const TEntityFamily& family : kFamilies) {
    // Exactly one letter may precede the suffix. For "ouml", 'o' is at index 4 of "AOUaou", so the
    // result is 246; "yuml" is not listed and yields plain 'y'.
    if (name.size() == family.Suffix.size() + 1 && EndsWithIgnoringCase(name, family.Suffix)) {
      size_t at = family.Letters.find(name[0]);
      return at == std::u16string_view::npos ? LowByteOf(name[0]) : family.Codes[at];
    }
  }
  // Two letters and "lig". Only the first letter's case counts: "AElig" gives 198, "aelig" 230,
  // and "szlig" 223.
  if (name.size() == 5 && EndsWithIgnoringCase(name, u"lig")) {
    const char16_t first = name[0];
    const char16_t second = AsciiUpper(name[1]);
    if (first == u'A' && second == u'E') return 198;
    if (first == u'a' && second == u'E') return 230;
    if (first == u's' && second == u'Z') return 223;
    if (first == u'A' || first == u'a' || first == u's') return 0;
    return LowByteOf(first);
  }
  for (const TNamedEntity& entity : kNamedEntities)
    if (EqualsIgnoringCase(name, entity.Name)) return entity.Code;
  return '?';
}

bool IsLetterCode(uint8_t code) {
  // Digits are not letters here, so 8-bit text keeps them in words only when WordChars lists them.
  if ((code >= 'A' && code <= 'Z') || (code >= 'a' && code <= 'z')) return true;
  switch (code) {
    case 138:
    case 140:
    case 154:
    case 156:
    case 159:
    case 181: return true;
    default: break;
  }
  return (code >= 192 && code <= 214) || (code >= 216 && code <= 246) || code >= 248;
}

void HtmlToText(std::u16string& text) {
  // Collected in 8 bits because DecodeEntity yields 8-bit codes; the whole result is widened once
  // at the end.
  std::string out;
  out.reserve(text.size());
  const size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    const char16_t c = text[i];
    if (c == u'<') {
      // An unclosed tag runs to the end of the text.
      size_t close = text.find(u'>', i + 1);
      i = close == std::u16string::npos ? n : close + 1;
      continue;
    }
    if (c == u'&' && i + 1 < n && text[i + 1] != u' ') {
      size_t semicolon = text.find(u';', i + 1);
      if (semicolon != std::u16string::npos) {
        std::u16string_view name(text.data() + i + 1, semicolon - i - 1);
        uint8_t decoded = DecodeEntity(name);
        if (decoded == '?') {
          // An unknown entity is copied whole, with its "&" and ";", so no text is lost.
          out += os::WideToAnsi(std::u16string_view(text.data() + i, semicolon - i + 1));
        } else {
          out += static_cast<char>(decoded);
        }
        i = semicolon + 1;
        continue;
      }
      // Without a ";" there is no entity: the "&" is text.
    }
    out += static_cast<char>(os::WideCharToAnsi(c));
    ++i;
  }
  text = os::AnsiToWide(out);
}

void Idle() {}

// Reads one word per line. An empty name, a missing file or a failed open gives an empty list; a
// failed read ends the loop like the end of the file and keeps the words read so far.
TCvdWordList LoadWordList(ThvFileSystem& fileSystem, const std::string& fileName) {
  TCvdWordList list;
  if (fileName.empty() || !fileSystem.FileExists(fileName)) return list;
  const int32_t handle = fileSystem.OpenFile(fileName, fmOpenRead | fmShareDenyNone);
  if (handle < 0) return list;
  std::string line;
  bool cut = false;
  auto endLine = [&] {
    // The CR goes before the length is cut, so a 255-character word followed by CR LF survives
    // whole. Of a 300-character line, 256 are gathered and 255 kept.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxShortString) line.resize(kMaxShortString);
    if (!line.empty()) list.Add(line);
    line.clear();
    cut = false;
  };
  std::array<char, 4096> chunk;
  int64_t position = 0;
  for (;;) {
    const int32_t got = fileSystem.ReadFile(handle, chunk.data(), position, chunk.size());
    if (got <= 0) break;
    position += got;
    // line lives outside the chunk loop, so a word split between two chunks is joined again.
    for (int32_t k = 0; k < got; ++k) {
      const char c = chunk[static_cast<size_t>(k)];
      if (c == '\n') {
        endLine();
      } else if (!cut) {
        // One more than the limit so that a CR just past it can still go.
        if (line.size() < kMaxShortString + 1) {
          line += c;
        } else {
          cut = true;
        }
      }
    }
  }
  // Takes the last line when the file does not end in a line feed; an empty one is ignored.
  endLine();
  fileSystem.CloseFile(handle);
  return list;
}

}  // namespace CvdFullText

// ===================== word tree =====================

namespace {

using NodePtr = std::unique_ptr<TFullTextWordNode>;

int CompareWords(std::u16string_view a, std::u16string_view b) { return CompareWideText(a, b); }

// P must have a right child, which becomes the new root of the subtree. Only ownership moves, the
// nodes stay where they are, so pointers and references to them remain valid. Balances are left to
// the caller.
void RotateLeft(NodePtr& p) {
  NodePtr r = std::move(p->Right);
  p->Right = std::move(r->Left);
  r->Left = std::move(p);
  p = std::move(r);
}

void RotateRight(NodePtr& p) {
  NodePtr l = std::move(p->Left);
  p->Left = std::move(l->Right);
  l->Right = std::move(p);
  p = std::move(l);
}

// After the left subtree of P grew to a balance of -2.
void FixLeftHeavy(NodePtr& p) {
  // Balance is right height minus left height. P's field still reads -1 here, as Insert calls this
  // instead of storing -2.
  TFullTextWordNode* l = p->Left.get();
  if (l->Balance <= 0) {
    RotateRight(p);
    p->Balance = 0;
    p->Right->Balance = 0;
    return;
  }
  // The left child leans right, so one rotation would not level the tree. Inserting 30, 10, 20
  // arrives here with P = 30 and its left child 10: the first rotation puts 20 above 10, the
  // second puts 20 above 30. B must be read before the rotations, since it decides which side ends
  // up one level short.
  const int8_t b = l->Right->Balance;
  RotateLeft(p->Left);
  RotateRight(p);
  p->Left->Balance = b > 0 ? -1 : 0;
  p->Right->Balance = b < 0 ? 1 : 0;
  p->Balance = 0;
}

void FixRightHeavy(NodePtr& p) {
  TFullTextWordNode* r = p->Right.get();
  if (r->Balance >= 0) {
    RotateLeft(p);
    p->Balance = 0;
    p->Left->Balance = 0;
    return;
  }
  // Mirror image of the left case: 10, 30, 20 ends with 20 on top of 10 and 30.
  const int8_t b = r->Left->Balance;
  RotateRight(p->Right);
  RotateLeft(p);
  p->Right->Balance = b < 0 ? 1 : 0;
  p->Left->Balance = b > 0 ? -1 : 0;
  p->Balance = 0;
}

// Answers whether the subtree at P grew in height. The depth is that of a
// balanced tree, so the recursion stays shallow.
bool Insert(NodePtr& p, std::u16string_view word, TFullTextWordNode*& found, bool& inserted) {
  if (!p) {
    p = std::make_unique<TFullTextWordNode>();
    p->Word = std::u16string(word);
    found = p.get();
    inserted = true;
    return true;
  }
  const int order = CompareWords(word, p->Word);
  // An equal word changes nothing, and the false result keeps every ancestor's balance as it was.
  if (order == 0) {
    found = p.get();
    return false;
  }
  if (order < 0) {
    if (!Insert(p->Left, word, found, inserted)) return false;
    // The left side grew. A right-leaning node becomes level and absorbs the growth; a level one
    // now leans left and passes it up; one already leaning left is rotated, which restores its
    // former height, so the growth stops there.
    if (p->Balance == 1) {
      p->Balance = 0;
      return false;
    }
    if (p->Balance == 0) {
      p->Balance = -1;
      return true;
    }
    FixLeftHeavy(p);
    return false;
  }
  if (!Insert(p->Right, word, found, inserted)) return false;
  if (p->Balance == -1) {
    p->Balance = 0;
    return false;
  }
  if (p->Balance == 0) {
    p->Balance = 1;
    return true;
  }
  FixRightHeavy(p);
  return false;
}

int CheckedHeight(const TFullTextWordNode* p, bool& ok) {
  if (p == nullptr) return 0;
  const int l = CheckedHeight(p->Left.get(), ok);
  const int r = CheckedHeight(p->Right.get(), ok);
  // Compares the stored balance with the measured heights. ok is only ever cleared, so the caller
  // must start it as true.
  if (r - l != p->Balance || p->Balance < -1 || p->Balance > 1) ok = false;
  return 1 + std::max(l, r);
}

void CollectInOrder(const TFullTextWordNode* p, std::vector<const TFullTextWordNode*>& out) {
  if (p == nullptr) return;
  CollectInOrder(p->Left.get(), out);
  out.push_back(p);
  CollectInOrder(p->Right.get(), out);
}

}  // namespace

TFullTextWordNode* TFullTextWordTree::Find(std::u16string_view word) const {
  TFullTextWordNode* p = root_.get();
  while (p != nullptr) {
    const int order = CompareWords(word, p->Word);
    if (order == 0) return p;
    p = order < 0 ? p->Left.get() : p->Right.get();
  }
  return nullptr;
}

TFullTextWordNode& TFullTextWordTree::FindOrInsert(std::u16string_view word, bool& inserted) {
  inserted = false;
  TFullTextWordNode* found = nullptr;
  Insert(root_, word, found, inserted);
  // Set on both outcomes, since Insert stores either the existing node or the new one.
  return *found;
}

std::vector<const TFullTextWordNode*> TFullTextWordTree::InOrder() const {
  std::vector<const TFullTextWordNode*> out;
  CollectInOrder(root_.get(), out);
  return out;
}

bool TFullTextWordTree::IsConsistent() const {
  bool ok = true;
  CheckedHeight(root_.get(), ok);
  auto nodes = InOrder();
  // Neighbours must rise strictly, so two nodes with equal words fail the check too.
  for (size_t i = 1; i < nodes.size(); ++i)
    if (CompareWords(nodes[i - 1]->Word, nodes[i]->Word) >= 0) ok = false;
  return ok;
}

// ===================== scanner =====================

TFullTextScanner::TFullTextScanner() = default;

bool TFullTextScanner::IsWordCharA(uint8_t c) const {
  return CvdFullText::IsLetterCode(c) || WordChars.find(static_cast<char>(c)) != std::string::npos;
}

namespace {

bool IsWideLetter(char16_t c) {
  // Digits, '@', '_' and '-' count as word characters here without being listed in WordChars,
  // unlike in 8-bit text.
  const char16_t u = UpCaseWideChar(c);
  if (u == u'@' || u == u'_' || u == u'-') return true;
  if ((u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) return true;
  switch (u) {
    case u'\u00C4':  // Ä
    case u'\u00D6':  // Ö
    case u'\u00DC':  // Ü
    case u'\u00DF':  // ß
    case u'\u00E4':
    case u'\u00F6':
    case u'\u00FC': return true;
    default: return false;
  }
}

}  // namespace

bool TFullTextScanner::IsWordCharW(char16_t c) const {
  if (IsWideLetter(c)) return true;
  // WordChars holds 8-bit codes, so each is widened before it is compared.
  for (char w : WordChars)
    if (os::AnsiCharToWide(static_cast<unsigned char>(w)) == c) return true;
  return false;
}

void TFullTextScanner::EndWord(TFullTextWordTree& tree, int32_t source, int32_t record) {
  // The stop word test sits here, not in AddWord, so words handed to AddWord directly bypass it.
  if (!Word.empty() && !StopWords.ContainsWide(Word)) AddWord(tree, Word, true, source, record);
  Word.clear();
}

// The current word and state are members, so "Hel" without final and then "lo " yield the one word
// "Hello", credited to the source and record of the call that ends it.
template <class Char, class IsWordChar, class IsEntityLetter>
void TFullTextScanner::Scan(TFullTextWordTree& tree, std::basic_string_view<Char> text, bool final,
                            int32_t source, int32_t record, IsWordChar isWordChar,
                            IsEntityLetter isEntityLetter) {
  // Without the HTML option '<' and '&' have no special meaning and separate words like other
  // characters outside the word set.
  const bool html = (Options & kOptionHtml) != 0;
  for (Char c : text) {
    switch (State) {
      case kBetweenWords:
        if (html && c == '<') {
          State = kInTag;
        } else if (isWordChar(c)) {
          Word.assign(1, WideOf(c));
          State = kInWord;
        } else if (html && c == '&') {
          entity_.clear();
          State = kInEntity;
        }
        break;
      case kInWord:
        if (isWordChar(c)) {
          Word += WideOf(c);
        } else if (html && c == '&') {
          // Word is kept while the entity is read, so a decoded letter can continue it.
          entity_.clear();
          State = kInEntity;
        } else {
          EndWord(tree, source, record);
          State = html && c == '<' ? kInTag : kBetweenWords;
        }
        break;
      case kInTag:
        if (c == '>') State = kBetweenWords;
        break;
      case kInEntity:
        if (isEntityLetter(c)) {
          if (entity_.size() < kMaxShortString) entity_ += WideOf(c);
        } else if (c == ';') {
          // In "M&uuml;ller" Word holds "M", entity_ becomes "uuml", the code 252 is a letter and
          // is appended, and scanning resumes inside the word: "Müller". In "R&amp;D" the code 38
          // is no letter, so "R" and "D" become two words.
          const uint8_t decoded = CvdFullText::DecodeEntity(entity_);
          if (CvdFullText::IsLetterCode(decoded)) {
            Word += os::AnsiCharToWide(decoded);
            State = kInWord;
          } else {
            EndWord(tree, source, record);
            State = kBetweenWords;
          }
        }
        break;
    }
  }
  if (final) {
    // The end of the text ends a word just as a separator would.
    if (State == kInWord) EndWord(tree, source, record);
    Word.clear();
    if (State != kInTag) State = kBetweenWords;
  }
}

void TFullTextScanner::ScanText(TFullTextWordTree& tree, std::u16string_view text, bool final,
                                int32_t source, int32_t record) {
  // Entity names use the plain letter test without WordChars, so ';' still closes an entity when
  // WordChars lists it.
  Scan(
      tree, text, final, source, record, [this](char16_t c) { return IsWordCharW(c); },
      [](char16_t c) { return IsWideLetter(c); });
}

void TFullTextScanner::ScanTextA(TFullTextWordTree& tree, std::string_view text, bool final,
                                 int32_t source, int32_t record) {
  Scan(
      tree, text, final, source, record,
      [this](char c) { return IsWordCharA(static_cast<uint8_t>(c)); },
      [](char c) { return CvdFullText::IsLetterCode(static_cast<uint8_t>(c)); });
}

void TFullTextScanner::AddWord(TFullTextWordTree& tree, std::u16string_view word, bool asOccurrence,
                               int32_t source, int32_t record) {
  // Keywords are stored as short 8-bit texts: a word takes that form before
  // it is compared.
  std::string shortWord = os::WideToAnsi(word);
  if (shortWord.size() > kMaxShortString) shortWord.resize(kMaxShortString);
  // The round trip makes the tree hold the word exactly as its 8-bit form reads, so words that
  // differ only in what the conversion or the cut drops meet in one node.
  const std::u16string stored = os::AnsiToWide(shortWord);
  if (ExcludedWords != nullptr && ExcludedWords->Find(stored) != nullptr) return;
  TFullTextWordNode* node = tree.Find(stored);
  if (node != nullptr) {
    if (asOccurrence) AddOccurrence(*node, source, record);
    return;
  }
  // Only words from text are held back; a call with asOccurrence false still adds its word, which
  // is how the known keywords get in.
  if ((Options & kOptionKnownKeywordsOnly) != 0 && asOccurrence) return;
  bool inserted = false;
  node = &tree.FindOrInsert(stored, inserted);
  if (asOccurrence) {
    node->Count = 0;
    node->Id = NextId++;
    AddOccurrence(*node, source, record);
    Changed = true;
  } else {
    // For a word that is no occurrence the parameters change meaning: source carries the keyword's
    // id and record its count. Neither NextId nor Changed is touched.
    node->Id = source;
    node->Count = record;
  }
}

void TFullTextScanner::AddOccurrence(TFullTextWordNode& node, int32_t source, int32_t record) {
  // Count is the number of records linked, on top of a preloaded count. With MaxFrequency 2, three
  // records are linked (Count 0, 1, 2 pass); the next call finds 3 and drops the list.
  if (node.Count <= MaxFrequency) {
    if (HasCountColumn) Changed = true;
    // Only the newest item is compared, so a record's words must be fed in a row for it to be
    // counted once.
    if (node.Occurrences.empty() || node.Occurrences.front().Record != record) {
      node.Occurrences.push_front({record, source, static_cast<uint16_t>(Category)});
      ++node.Count;
      // Each item weighs 16 here, and the same 16 is taken back per item when the list is dropped;
      // the two must stay equal.
      BufferedBytes += 16;
    }
    return;
  }
  // Too frequent to be worth linking: the word stays known by its count only.
  BufferedBytes -=
      16 * static_cast<int32_t>(std::distance(node.Occurrences.begin(), node.Occurrences.end()));
  node.Occurrences.clear();
}

}  // namespace cvd
