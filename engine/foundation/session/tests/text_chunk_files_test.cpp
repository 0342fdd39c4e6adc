/*
 * Covers how text is cut into chunks and put together again, both for files and for the in-memory
 * text that a language supplies, and how services find their language. A test language records
 * what passes through it and leaves the rest to the null language; it is registered with an
 * engine, and services built on that engine reach it from there. The last test takes the
 * underlying RAM file through load, change, write back and the size limit.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/session/language_seam.h"
#include "engine/foundation/session/services.h"
#include "engine/foundation/session/text_chunks.h"
#include "engine/foundation/testing/temp_directory.h"

namespace cvd {
namespace {

using testing_support::TTempDirectory;

// A language whose in-memory text is a plain list of chunks.
class RecordingRamText final : public TCvdRamText {
 public:
  // Hands out the stored chunks unchanged, without applying a flag or a width, so a test sees
  // exactly what was passed on.
  int16_t RamTextToChunks(TCvdTextChunkList& list, int flag) override {
    lastFlag = flag;
    list = chunks;
    return 0;
  }
  int16_t ChunksToRamText(const TCvdTextChunkList& list) override {
    chunks = list;
    return 0;
  }
  TCvdTextChunkList chunks;
  // A start value of -1 differs from the flag 5 passed in the test, so it shows whether the call
  // arrived.
  int lastFlag = -1;
};

class TestLanguage final : public TCvdLanguageFactory {
 public:
  std::unique_ptr<TCvdVariables> CreateVariables(TCvdStack& stack, TCvdSorter& sorter) override {
    // Counted because services ask for their variables when they are constructed, which shows
    // whose language they use.
    ++variablesCreated;
    return NullLanguageFactory().CreateVariables(stack, sorter);
  }
  std::unique_ptr<TExternalCalls> CreateExternalCalls() override {
    return NullLanguageFactory().CreateExternalCalls();
  }
  std::unique_ptr<TCvdCoder> CreateCoder(TCvdServices& services) override {
    return NullLanguageFactory().CreateCoder(services);
  }
  std::unique_ptr<TCvdSolver> CreateSolver(TCvdServices& services) override {
    return NullLanguageFactory().CreateSolver(services);
  }
  TCvdRamText& RamText() override { return ramText; }

  RecordingRamText ramText;
  int variablesCreated = 0;
};

class EngineLanguage : public ::testing::Test {
 protected:
  EngineLanguage() { engine.Add<TCvdLanguageFactory>(language); }
  // Declared before engine, so it is destroyed after the engine it is registered with.
  TestLanguage language;
  TCvdEngineParts engine;
};

TEST_F(EngineLanguage, RamTextGoesThroughTheLanguage) {
  TCvdServices services(1, &engine);
  TCvdRamText& ramText = services.LanguageFactory().RamText();
  // The name RamText, in any of the spellings used here, leads to the language instead of a file.
  // The last piece has no line end and is marked tckCut.
  EXPECT_EQ(WriteTextChunks(ramText, "RamText", "a\r\nb"), 0);
  EXPECT_EQ(language.ramText.chunks, (TCvdTextChunkList{{"a", tckLineEnd}, {"b", tckCut}}));
  // Old content must be replaced, not added to.
  TCvdTextChunkList list{{"old", tckCut}};
  EXPECT_EQ(ReadTextChunks(ramText, "ramtext", list, 5, 80), 0);
  EXPECT_EQ(language.ramText.lastFlag, 5);
  EXPECT_EQ(list, language.ramText.chunks);
}

// Only the services of this engine use its language; services without an
// engine, or of an engine without a language, keep the inert one.
TEST_F(EngineLanguage, ServicesUseTheLanguageOfTheirOwnEngine) {
  TCvdServices services(1, &engine);
  EXPECT_EQ(language.variablesCreated, 1);
  EXPECT_EQ(services.Engine(), &engine);
  EXPECT_EQ(&services.LanguageFactory(), &language);

  TCvdServices alone(2);
  TCvdEngineParts bare;
  TCvdServices withoutLanguage(3, &bare);
  EXPECT_EQ(language.variablesCreated, 1);
  EXPECT_EQ(alone.Engine(), nullptr);
  EXPECT_EQ(&alone.LanguageFactory(), &NullLanguageFactory());
  EXPECT_EQ(&withoutLanguage.LanguageFactory(), &NullLanguageFactory());
}

TEST(TextChunkFiles, ReadsLinesInPieces) {
  TTempDirectory dir;
  const std::string name = dir.EngineName() + "\\Text.txt";
  const std::string text =
      "short\r\n"
      "several words in one long line\r\n"
      "abcdefghijklmnop\n"
      "\r\n"
      "tenletters tail";
  ASSERT_EQ(WriteTextChunks(NullLanguageFactory().RamText(), name, text), 0);

  TCvdTextChunkList list;
  ASSERT_EQ(ReadTextChunks(NullLanguageFactory().RamText(), name, list, 0, 10), 0);
  // With a width of 10, \"several words\" (13) does not fit and breaks at the blank, which is
  // dropped; \"words in\" (8) plus \" one\" would be 12. The 16 letters without a blank are cut
  // after 10. \"tenletters\" fills the width exactly, so the blank after it is the break. A lone
  // line feed ends a line too, and an empty line gives an empty chunk.
  const TCvdTextChunkList expected = {
      {"short", tckLineEnd},  {"several", tckBlank}, {"words in", tckBlank},
      {"one long", tckBlank}, {"line", tckLineEnd},  {"abcdefghij", tckCut},
      {"klmnop", tckLineEnd}, {"", tckLineEnd},      {"tenletters", tckBlank},
      {"tail", tckCut},
  };
  EXPECT_EQ(list, expected);

  // A file that cannot be read gives 37, one that cannot be created 3.
  EXPECT_EQ(ReadTextChunks(NullLanguageFactory().RamText(), dir.EngineName() + "\\missing.txt", list, 0, 10), 37);
  EXPECT_EQ(WriteTextChunks(NullLanguageFactory().RamText(), dir.EngineName() + "\\no\\such.txt", "x"), 3);
}

TEST(RamFile, LoadsWritesBackAndRefusesHugeFiles) {
  TTempDirectory dir;
  const std::string name = dir.EngineName() + "\\ram.txt";
  ASSERT_EQ(WriteWholeFile(name, "one\r\ntwo"), 0);
  TCvdRamFile reader;
  RamFileLoad(reader, name);
  ASSERT_EQ(reader.Result, 0);
  std::string line;
  EXPECT_EQ(RamFileReadLine(reader, line, 255), 0);
  EXPECT_EQ(line, "one");
  // Changes the buffer only; the file follows when RamFileClose is told to write back. Closing
  // leaves the reader at its end and ready for another load.
  reader.Buffer += "\r\nthree";
  EXPECT_EQ(RamFileClose(reader, true), 0);
  EXPECT_TRUE(RamFileEof(reader));

  RamFileLoad(reader, name);
  EXPECT_EQ(reader.Buffer, "one\r\ntwo\r\nthree");

  {
    // Seeking to the limit and writing one byte makes the file one byte too long. The enclosing
    // block closes the stream before the file is loaded.
    std::ofstream big(dir.Native("big.txt"), std::ios::binary);
    big.seekp(kMaxRamFileSize);
    big.put('x');
  }
  RamFileLoad(reader, dir.EngineName() + "\\big.txt");
  EXPECT_EQ(reader.Result, 1);
  EXPECT_TRUE(RamFileEof(reader));
}

}  // namespace
}  // namespace cvd
