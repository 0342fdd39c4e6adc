// Text chunks: splitting and joining, and reading and writing them through
// files or the in-memory text.
#include "engine/foundation/session/text_chunks.h"

#include <algorithm>
#include <cstring>

#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/text/collation.h"

namespace cvd {

// Scans from p to the next line end or to 255 characters, whichever comes first, then looks at the
// character there to choose the kind. 300 plain letters give pieces of 255 and 45, both tckCut.
// "a\r\n" gives one piece, with no empty piece after the final line end, while an empty line in
// the middle gives an empty piece of kind tckLineEnd.
TCvdTextChunkList TextToChunks(std::string_view s) {
  TCvdTextChunkList list;
  size_t p = 0;
  while (p < s.size()) {
    const size_t limit = std::min(s.size(), p + kMaxChunkLength);
    size_t end = p;
    while (end < limit && s[end] != '\r' && s[end] != '\n') ++end;
    TCvdTextChunk chunk{std::string(s.substr(p, end - p)), tckCut};
    p = end;
    // A line end right after a full piece still ends that piece's line.
    if (p < s.size() && (s[p] == '\r' || s[p] == '\n')) {
      chunk.Kind = tckLineEnd;
      // A lone CR or LF gets the same kind as CR LF, so joining the pieces writes CR LF for all
      // three.
      if (s[p] == '\r' && p + 1 < s.size() && s[p + 1] == '\n') ++p;
      ++p;
    } else if (p < s.size() && s[p] == ' ') {
      // The scan stops only at a line end or the length limit, so this is reached only after a
      // full 255-character piece. Shorter pieces keep their blanks inside Text.
      chunk.Kind = tckBlank;
      ++p;
    }
    list.push_back(std::move(chunk));
  }
  return list;
}

namespace {

// The one place that turns a kind into characters. The joined text, its computed length and the
// buffer form all use it, so they agree on what follows each piece.
std::string_view Follower(uint8_t kind) {
  switch (kind) {
    case tckLineEnd: return "\r\n";
    case tckBlank: return " ";
    default: return {};
  }
}

}  // namespace

void ChunksToText(const TCvdTextChunkList& list, std::string& s) {
  s.clear();
  s.reserve(ChunksTextLength(list));
  for (const TCvdTextChunk& chunk : list) {
    s += chunk.Text;
    s += Follower(chunk.Kind);
  }
}

size_t ChunksTextLength(const TCvdTextChunkList& list) {
  size_t length = 0;
  for (const TCvdTextChunk& chunk : list) length += chunk.Text.size() + Follower(chunk.Kind).size();
  return length;
}

void ChunksToBuffer(const TCvdTextChunkList& list, std::span<char> buffer) {
  if (buffer.empty()) return;
  // One byte is kept back for the terminating zero. n never passes room, so room - n cannot wrap
  // below zero; a 4-byte buffer takes 3 characters.
  const size_t room = buffer.size() - 1;
  size_t n = 0;
  auto put = [&](std::string_view part) {
    const size_t take = std::min(part.size(), room - n);
    if (take) std::memcpy(buffer.data() + n, part.data(), take);
    n += take;
  };
  for (const TCvdTextChunk& chunk : list) {
    if (n == room) break;
    put(chunk.Text);
    put(Follower(chunk.Kind));
  }
  buffer[n] = '\0';
}

int32_t ChunkCount(const TCvdTextChunkList& list) { return static_cast<int32_t>(list.size()); }

std::string ChunkText(const TCvdTextChunkList& list, int32_t index) {
  if (index < 1 || index > ChunkCount(list)) return {};
  return list[static_cast<size_t>(index - 1)].Text;
}

void FreeTextChunks(TCvdTextChunkList& list) { list.clear(); }

bool IsRamTextName(std::string_view fileName) {
  return CompareWithPattern(fileName.data(), kRamTextName.data(), static_cast<int>(fileName.size()),
                            static_cast<int>(kRamTextName.size()), 0) == 0;
}

int16_t ReadTextChunks(TCvdRamText& ramText, std::string_view fileName, TCvdTextChunkList& list,
                       int flag, int maxLine) {
  // Cleared before anything can fail, so result 37 comes with an empty list and not with the
  // pieces of an earlier read.
  list.clear();
  if (IsRamTextName(fileName)) return ramText.RamTextToChunks(list, flag);
  TCvdRamFile reader;
  RamFileLoad(reader, fileName);
  if (reader.Result != 0) return 37;
  // The engine's memory budget is a constant far above the 20000 bytes this
  // loop would stop at, so the memory-shortage result (99) never arises.
  while (!RamFileEof(reader)) {
    TCvdTextChunk chunk;
    // The reader reports what ended the piece, and that value is stored directly as the kind.
    chunk.Kind = RamFileReadLine(reader, chunk.Text, maxLine);
    list.push_back(std::move(chunk));
  }
  RamFileClose(reader, false);
  return 0;
}

int16_t WriteTextChunks(TCvdRamText& ramText, std::string_view fileName, std::string_view s) {
  if (IsRamTextName(fileName)) return ramText.ChunksToRamText(TextToChunks(s));
  return static_cast<int16_t>(WriteWholeFile(fileName, s));
}

}  // namespace cvd
