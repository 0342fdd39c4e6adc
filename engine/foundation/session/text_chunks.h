// Text chunks: long texts carried as pieces of at most 255 characters
// between text files, the engine language's in-memory text ("RAMTEXT") and
// the engine's short-text routines.
//
// Each piece remembers what followed it, so joining the pieces gives the
// text back: kind 0 a line end (CR LF), kind 1 one blank (the piece was cut
// at a blank), kind 2 nothing (cut inside a word, or the end of the text).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvd {

class TCvdRamText;

inline constexpr size_t kMaxChunkLength = 255;

enum : uint8_t {
  tckLineEnd = 0,
  tckBlank = 1,
  tckCut = 2,
};

struct TCvdTextChunk {
  std::string Text;  // Windows-1252, at most kMaxChunkLength characters
  uint8_t Kind = tckCut;
  bool operator==(const TCvdTextChunk&) const = default;
};

using TCvdTextChunkList = std::vector<TCvdTextChunk>;

// Pieces end at CR (CR LF counts once), at LF, or after 255 characters; a
// piece cut right before a blank swallows that blank. An empty text gives
// an empty list.
TCvdTextChunkList TextToChunks(std::string_view s);
// The pieces joined: CR LF after kind 0, a blank after kind 1.
void ChunksToText(const TCvdTextChunkList& list, std::string& s);
size_t ChunksTextLength(const TCvdTextChunkList& list);
// The joined text, zero-terminated, cut to fit Buffer (nothing when empty).
void ChunksToBuffer(const TCvdTextChunkList& list, std::span<char> buffer);
int32_t ChunkCount(const TCvdTextChunkList& list);
// The Index-th piece (1-based); empty outside 1..ChunkCount.
std::string ChunkText(const TCvdTextChunkList& list, int32_t index);
void FreeTextChunks(TCvdTextChunkList& list);

// The name that stands for the language's in-memory text instead of a file.
inline constexpr std::string_view kRamTextName = "RAMTEXT";
// True for kRamTextName in any letter case.
bool IsRamTextName(std::string_view fileName);

// FileName "RAMTEXT" (any letter case): the in-memory text, split by
// RamText, the session's language's (Flag passed on). Otherwise the file, read line by
// line with lines cut into pieces of at most MaxLine characters (1..255).
// 0 on success, 37 when the file cannot be loaded; List holds what was read.
int16_t ReadTextChunks(TCvdRamText& ramText, std::string_view fileName, TCvdTextChunkList& list,
                       int flag, int maxLine);
// "RAMTEXT": S is split and handed to RamText. Otherwise the file is
// created (replacing an existing one) and S written. 0 on success, else the
// system error number of the failure.
int16_t WriteTextChunks(TCvdRamText& ramText, std::string_view fileName, std::string_view s);

}  // namespace cvd
