// Writes the seed corpora of the fuzz targets: a handful of valid inputs per
// target, made by the engine's own writers (files created, filled and closed
// in memory), laid out as each target reads its input.
//
// Usage: cvd_fuzz_seeds CORPUS_DIR   (writes CORPUS_DIR/<target>/<n>.seed)
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/foundation/base/memory_stream.h"
#include "engine/foundation/compound/compound_file_intf.h"
#include "engine/foundation/containers/scratch_stack.h"
#include "engine/foundation/containers/sorter.h"
#include "engine/foundation/crypto/dcp_base64.h"
#include "engine/foundation/files/ram_file.h"
#include "engine/foundation/text/link_text.h"
#include "engine/foundation/text/number_text.h"
#include "engine/foundation/text/separated_list.h"
#include "engine/foundation/time/date_text.h"
#include "engine/foundation/time/date_time.h"
#include "engine/language/external/external_calls.h"
#include "engine/language/symbols/symbol_store.h"
#include "engine/language/values/byte_code.h"
#include "engine/storage/btree/index_file.h"
#include "engine/storage/fulltext/fulltext_index.h"
#include "engine/storage/testing/table/memory_dictionary.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "engine/session/api/api_records.h"
#include "engine/session/api/api_usage.h"
#include "engine/storage/tablefile/blob_file.h"
#include "engine/storage/tablefile/blob_kind.h"
#include "engine/storage/tablefile/data_file.h"
#include "engine/storage/txn/lock_file.h"
#include "engine/storage/txn/redo_log.h"
#include "engine/storage/txn/table_journal.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/storage_bench.h"
#include "fuzz/targets/lock_session.h"
#include "fuzz/targets/log_table.h"
#include "fuzz/tree_walk.h"
#include "data/exchange/xbase_file.h"
#include "platform/os/text_codec.h"

namespace cvd::fuzz {
namespace {

using TBytes = std::vector<uint8_t>;
using TSeeds = std::map<std::string, std::vector<TBytes>>;

// One byte per character, with the length taken from the view. A plain literal converted to a view
// ends at its first zero byte, so texts that contain zeros must come with an explicit length, as
// the wide SQL text and the key code in LanguageSeeds do.
TBytes Of(std::string_view text) { return TBytes(text.begin(), text.end()); }

// ---- compound file ------------------------------------------------------------------

TBytes CompoundImage(bool withFiles) {
  // The host files live only as long as this call. The image returned at the end is a copy, so it
  // outlasts them.
  TFuzzHosts hosts;
  ThvCompoundFileIntf creator(hosts);
  creator.FileName = "db.cvc";
  creator.CreateCompoundFile();
  if (withFiles) {
    // The files are written through a second interface object on the same hosts, which opens the
    // container by name as an existing file. The creator only lays down the empty container, and
    // that alone is the image when withFiles is false.
    ThvCompoundFileIntf fs(hosts);
    fs.FileName = "db.cvc";
    fs.SharedOpen = false;
    fs.Open();
    fs.CreateDirectory("\\Daten");
    // One file of 9000 bytes and one of 5 bytes give the image a long and a short content, one
    // inside a directory and one in the root.
    const TBytes big(9000, 0x41);
    int32_t h = fs.CreateFile("\\Daten\\kunden.dat");
    fs.WriteFile(h, big.data(), 0, static_cast<int32_t>(big.size()));
    fs.CloseFile(h);
    h = fs.CreateFile("\\liesmich.txt");
    fs.WriteFile(h, "Hallo", 0, 5);
    fs.CloseFile(h);
    fs.Close();
  }
  // With files, the bytes are taken after fs.Close(), so that whatever closing writes is part of
  // the image.
  return hosts.Bytes("db.cvc");
}

void CompoundSeeds(TSeeds& seeds) {
  for (const bool withFiles : {false, true}) {
    // Four seeds come out: the empty container with first byte 0 and 1, then the filled one with 0
    // and 1. The image follows without a length because it is the last part.
    for (const uint8_t readOnly : {0, 1}) {
      seeds["compound_file"].push_back(
          TFuzzOutput().Byte(readOnly).Bytes(CompoundImage(withFiles)).Result());
    }
  }
}

// ---- data file --------------------------------------------------------------------

TBytes DataFileImage(int16_t level, TCvdEncryptionMethod security, bool records,
                     bool fullText = false) {
  TStorageBench bench;
  // The callback the constructor asks for does nothing here; no reaction to it is needed to build
  // the image.
  TCvdDataFile1 file(bench.Storage("t.dat"), [](uint16_t, const std::string&) {});
  file.SetLevel(level);
  file.SetSecurityLevel(security);
  // The password is set before CreateFile and only together with an encryption method, so plain
  // images are created without one.
  if (security != TCvdEncryptionMethod::temNone) file.SetPassword(u"Geheim");
  file.SetCapacity(1000);
  file.AddColumn("Nummer", ctAutoInc, 0, 0, "", "");
  file.AddColumn("Name", ctString, 20, 0, "", "");
  file.AddColumn("Preis", ctFloat, 2, 0, "", "");
  file.AddColumn("Datum", ctDate, 0, 0, "", "");
  file.AddColumn("Notiz", ctMemo, 0, 0, "", "");
  file.AddColumn("Farbe", ctEnum, 0, 0, "rot,gruen,blau", "");
  // Two more columns from level 3 on make the record longer, so images of levels 1 and 2 differ
  // from the later ones in their column list as well as in their level.
  if (level >= 3) {
    file.AddColumn("Menge", ctLongInt, 0, 0, "", "");
    file.AddColumn("Titel", ctWideString, 12, 0, "", "");
  }
  file.IndexNames().push_back("NAME");
  // The index names are just entries in the list: no index file is created beside the table here.
  // The full-text name is added on request for the table_open seeds.
  if (fullText) file.IndexNames().push_back("Volltext.ift");
  TCvdNamedDefs keys;
  TCvdNamedDefs foreign;
  // A failed creation yields an empty image. The callers do not test for it, so such a seed would
  // consist of its option byte alone.
  if (file.CreateFile(keys, foreign) != 0) return {};
  if (records) {
    TBytes record(file.RecordSize() + 1u, 0);
    for (int i = 0; i < 3; ++i) {
      // The pattern is cut to a byte and shifted by the record number, so the three records
      // differ: byte 40 of the third record is 40 * 7 + 2 = 282, stored as 26. Field contents are
      // therefore arbitrary bytes, not values a program would enter.
      for (size_t b = 0; b < record.size(); ++b) record[b] = static_cast<uint8_t>(b * 7 + i);
      // This has to follow the fill, which would overwrite a number assigned earlier.
      file.AssignAutoIncValue(record.data());
      file.AppendRecord(record.data());
    }
  }
  // Flush and Close come before Contents, so the image is that of a properly closed table and not
  // of one still in use.
  file.Flush();
  file.Close();
  return bench.Files.Contents("t.dat");
}

void DataFileSeeds(TSeeds& seeds) {
  using M = TCvdEncryptionMethod;
  // One plain table with records per level, all under option byte 0.
  for (int16_t level = 1; level <= 5; ++level) {
    seeds["data_file"].push_back(
        TFuzzOutput().Byte(0).Bytes(DataFileImage(level, M::temNone, true)).Result());
  }
  // An empty table, with a different option byte from the filled ones above.
  seeds["data_file"].push_back(
      TFuzzOutput().Byte(2).Bytes(DataFileImage(4, M::temNone, false)).Result());
  // Both encrypted images go with option byte 1, the plain ones above with 0 or 2. The byte and
  // the image must be changed together, or a seed no longer describes its own image.
  seeds["data_file"].push_back(
      TFuzzOutput().Byte(1).Bytes(DataFileImage(4, M::temFastEncrypt, true)).Result());
  seeds["data_file"].push_back(
      TFuzzOutput().Byte(1).Bytes(DataFileImage(5, M::temBlowfish, true)).Result());
  // The same headers opened as tables, strictly and tolerantly.
  for (int16_t level = 1; level <= 5; ++level) {
    // Five levels times three option bytes give 15 seeds. Within a level the same arguments build
    // the image each time, so what varies is the first byte.
    for (uint8_t options : {0, 1, 2}) {
      seeds["table_open"].push_back(
          TFuzzOutput().Byte(options).Bytes(DataFileImage(level, M::temNone, true)).Result());
    }
  }
  // A full-text index in the list.
  for (uint8_t options : {0, 1}) {
    // The last argument adds the name Volltext.ift to the table's index list; no such file goes
    // into the seed.
    seeds["table_open"].push_back(
        TFuzzOutput().Byte(options).Bytes(DataFileImage(4, M::temNone, true, true)).Result());
  }
}

// ---- index file and B-tree ------------------------------------------------------------

TBytes Key(int32_t record, uint32_t field) {
  // The key is 8 bytes: the record number in the machine's own byte order, then the field with its
  // highest byte first, so that comparing the field's bytes from left to right orders them like
  // the unsigned number. Key(7, 433) ends in 00 00 01 B1, since 433 is 0x1B1.
  TBytes key(8);
  std::memcpy(key.data(), &record, 4);
  for (int i = 0; i < 4; ++i)
    key[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(field >> (24 - 8 * i));
  return key;
}

TBytes IndexImage(int16_t level, int keys) {
  TStorageBench bench;
  TCvdIndexFile index(bench.Storage("t.i01"));
  // Level, names, comparison and fields are all set before CreateIndex, because the key size that
  // the node size is worked out from is asked for only after the fields are known.
  index.SetLevel(level);
  index.SetName("Kunde_Nr");
  index.SetFileName("t.i01");
  index.OnCompare = &LessRaw;
  TCvdIndexFields fields{};
  index_fields::SetEntry(fields, 1, 2, 4, ctLongInt);
  index.SetFields(fields);
  // CompareWidth() hands out a setting that outlives this call, and TreeImage assigns it too. Each
  // builder therefore sets it for its own keys before the first insert instead of relying on what
  // the other left behind.
  CompareWidth() = index.KeySize();
  // As with the data file, a failed creation gives an empty image, and the seed then holds just
  // its level byte and key.
  if (index.CreateIndex(index.Tree().NodeSizeFor(index.KeySize())) != 0) return {};
  // The fields arrive out of order: 0, 919, 838, 757 and so on. 7919 shares no factor with 1000,
  // so no field value repeats within the first 1000 keys, and the 300 used here are all distinct.
  for (int i = 0; i < keys; ++i)
    index.InsertKey(Key(i + 1, static_cast<uint32_t>(i * 7919 % 1000)).data());
  // Every fourth key is removed again, which leaves an index with a history of deletions. The
  // arguments must rebuild the inserted key exactly: step 1 deletes record 5 with field 4 * 7919 %
  // 1000 = 676, the pair that i = 4 inserted. Of 40 keys 30 remain, of 300 keys 225.
  for (int i = 0; i < keys / 4; ++i)
    index.DeleteKey(Key(4 * i + 1, static_cast<uint32_t>(4 * i * 7919 % 1000)).data());
  index.Commit();
  index.Close();
  return bench.Files.Contents("t.i01");
}

TBytes TreeImage(int16_t level, int keys) {
  TStorageBench bench;
  TCvdBTree tree(bench.Storage("t.idx"));
  tree.SetLevel(level);
  tree.SetCompare(nullptr, &LessRaw);
  CompareWidth() = 8;
  // The node size is derived from the same key width of 8 that is passed beside it and assigned to
  // CompareWidth() above. The three must agree with the 8 bytes that Key returns.
  tree.CreateNew("t.idx", tree.NodeSizeFor(8), 8);
  // Here the fields rise steadily (0, 31, 62, ...), in contrast to the scattered order in
  // IndexImage.
  for (int i = 0; i < keys; ++i) tree.Insert(Key(i, static_cast<uint32_t>(i * 31)).data());
  // Keys 0, 3, 6 and so on are deleted: 14 of 40, which leaves 26, and 100 of 300, which leaves
  // 200.
  for (int i = 0; i < keys; i += 3) tree.Delete(Key(i, static_cast<uint32_t>(i * 31)).data());
  tree.Commit();
  tree.Close();
  return bench.Files.Contents("t.idx");
}

void TreeSeeds(TSeeds& seeds) {
  for (int16_t level = 1; level <= 5; ++level) {
    for (const int keys : {0, 40, 300}) {
      // Empty trees are built for levels 3 and 4 only, so each of the two targets gets 5 * 2 + 2 =
      // 12 seeds.
      if (level != 3 && level != 4 && keys == 0) continue;
      // The input is the level counted from 0, a key with a 16-bit length before it (08 00), and
      // the image as the rest. The key carries field 433, which IndexImage stores under record 8,
      // so for a filled index it matches a stored field but not that key's record number.
      seeds["index_file"].push_back(TFuzzOutput()
                                        .Byte(static_cast<uint8_t>(level - 1))
                                        .Part(Key(7, 7 * 7919 % 1000))
                                        .Bytes(IndexImage(level, keys))
                                        .Result());
      // In a filled tree this key is present: i = 5 was inserted with field 155, and 5 is not a
      // multiple of 3, so the deletions left it there.
      seeds["btree"].push_back(TFuzzOutput()
                                   .Byte(static_cast<uint8_t>(level - 1))
                                   .Part(Key(5, 5 * 31))
                                   .Bytes(TreeImage(level, keys))
                                   .Result());
    }
  }
}

// ---- full-text index -------------------------------------------------------------

// An index file of Records records of a few words each, written and closed.
TBytes FulltextImage(int16_t level, int records) {
  TStorageBench bench;
  test::TMemoryDictionary dictionary;
  TCvdFulltextIndex index("ft", bench.Storage("t!ft.ift"));
  index.FileName = "t!ft.ift";
  index.DictionaryName = "Stichworte";
  index.SetLevel(level);
  // The column numbers must match those given to AddRecord below, 2 for the narrow text and 5 for
  // the wide one.
  index.SetColumns({2, 5});
  index.CreateFile();
  // The index takes ownership of a proxy, while the dictionary itself stays a local declared
  // before the index. Locals are destroyed in reverse order, so the dictionary is still there when
  // the index goes.
  index.SetDictionary(std::make_unique<test::TDictionaryProxy>(dictionary));
  const char* words[] = {"Auto", "Motor", "Haus", "Hause", "Zug", "Rad", "Bahn"};
  for (int r = 1; r <= records; ++r) {
    std::string text;
    // The words depend on the record number modulo 5. Record 1 gets "Haus Hause ", because only w
    // = 2 and w = 3 give remainders below 2 (5 % 5 = 0 and 6 % 5 = 1); record 5 gets all seven
    // words. With 400 records the same words thus recur in many records, which makes for long
    // lists of records per word.
    for (int w = 0; w < 7; ++w)
      if ((r * (w + 3)) % 5 < 2) text += std::string(words[w]) + " ";
    // Each record has a narrow text in column 2 and a wide one in column 5. The letter after "Memo
    // " changes with the record: B for record 1, Z for record 25 and A for record 26.
    index.AddRecord({{2, text, u""}, {5, "", u"Memo " + std::u16string(1, u'A' + r % 26)}}, r);
  }
  index.Flush();
  index.Commit();
  index.Close();
  return bench.Files.Contents("t!ft.ift");
}

void FulltextSeeds(TSeeds& seeds) {
  const std::u16string conditions[] = {
      u"Auto, Motor", u"Auto+Motor -Haus", u"Hau*", u"-", u"E-Mail", u"*a?", u""};
  // Each UTF-16 unit becomes two bytes, the low one first, whatever the machine's own order: "Ha"
  // gives 48 00 61 00.
  auto wide = [](const std::u16string& text) {
    TBytes bytes;
    for (char16_t c : text) {
      bytes.push_back(static_cast<uint8_t>(c));
      bytes.push_back(static_cast<uint8_t>(c >> 8));
    }
    return bytes;
  };
  int n = 0;
  for (int16_t level = 4; level <= 5; ++level) {
    // An empty index, a very small one and one of 400 records, at both levels.
    for (const int records : {0, 3, 400}) {
      // The condition goes in front with its length, the image takes the rest. Two levels and
      // three sizes make six seeds, so the counter walks through the first six conditions; the
      // empty seventh is used only in the loop below.
      seeds["fulltext_index"].push_back(TFuzzOutput()
                                            .Byte(static_cast<uint8_t>(level - 4))
                                            .Part(wide(conditions[n++ % 7]))
                                            .Bytes(FulltextImage(level, records))
                                            .Result());
    }
  }
  // Here the condition is the whole input, without length or option byte. The empty condition
  // becomes an input of no bytes at all.
  for (const auto& condition : conditions) seeds["fulltext_condition"].push_back(wide(condition));
  // Keyword-link conditions: an operator selector byte, then the text.
  const std::u16string keywordConditions[] = {
      u"Haus*-Hausboot", u"(Auto+Motor),Rad", u"a b",          u"(a", u"a,-b", u"((x))+y?z",
      u"../x",           u"/etc/passwd",      u"sub/datei.txt"};
  for (const std::u16string& condition : keywordConditions) {
    // The braces make a vector that holds the single byte 0x01. All nine conditions share this
    // selector value.
    TBytes seed{0x01};
    const TBytes text = wide(condition);
    seed.insert(seed.end(), text.begin(), text.end());
    seeds["keyword_condition"].push_back(seed);
  }
  const char* texts[] = {
      "Gr&uuml;&szlig;e <b>aus</b> M&uuml;nchen", "E-Mail: anna@example &amp; &#252;ber",
      "<!-- Kommentar --><script>x=1;</script>Text <unclosed", "und\r\nder\nDie\n"};
  for (const char* text : texts) {
    // Each text goes in twice: as 8-bit characters here, and widened to UTF-16 units below. The
    // two forms use different option bytes and words, so the first byte has to be changed along
    // with the form of the text.
    seeds["fulltext_words"].push_back(TFuzzOutput().Byte(0x28).Word(7).Bytes(Of(text)).Result());
    seeds["fulltext_words"].push_back(
        TFuzzOutput().Byte(0x08).Word(5).Bytes(wide(os::AnsiToWide(text))).Result());
  }
}

// ---- memo and blob files ------------------------------------------------------------

template <class TFile>
TBytes BlockImage(TFile& file, TStorageBench& bench, const std::string& name, bool cipher) {
  TCvdFastEncryption fast(0x13572468u);
  // The cipher is a local object handed over by address, so all encrypted work must be finished
  // before this function returns. The Flush and Close at its end see to that.
  if (cipher) file.SetCipher(&fast);
  if (file.CreateFile() != 0) return {};
  // WriteValue with block 0 starts a new value, and its result is the start that DeleteChain and a
  // later WriteValue take. The results of the first two calls are kept for that purpose.
  const int32_t a = file.WriteValue(0, "Erste Zeile\r\nZweite Zeile");
  const int32_t b = file.WriteValue(0, std::string(1500, 'm'));
  file.WriteValue(0, "kurz");
  // The 1500-byte value is deleted after a further value was written behind it, so the freed
  // blocks do not lie at the end of what was written.
  file.DeleteChain(b);
  // The first value grows from 25 to 300 bytes after the deletion. The order matters: the rewrite
  // happens while there are freed blocks, so the image shows more than a plain row of appended
  // values.
  file.WriteValue(a, std::string(300, 'n'));
  file.Flush();
  file.Close();
  return bench.Files.Contents(name);
}

// Options, then four chain starts (1, 2, 4, 7) as the block-file targets read them.
TBytes BlockSeed(uint8_t options, const TBytes& image) {
  TFuzzOutput out;
  out.Byte(options);
  // Each start is a 32-bit number written as two words, the low one first: 7 becomes 07 00 00 00.
  // With the option byte that makes 17 bytes before the image.
  for (const uint16_t start : {1, 2, 4, 7}) out.Word(start).Word(0);
  return out.Bytes(image).Result();
}

void BlockSeeds(TSeeds& seeds) {
  for (const int16_t level : {3, 5}) {
    for (const bool cipher : {false, true}) {
      TStorageBench bench;
      TCvdMemoFile memo(bench.Storage("t.mmo"));
      memo.SetLevel(level);
      // The shift binds tighter than the bitwise or, so the low bit is the cipher and the bits
      // above it are the level counted from 0. Level 3 with a cipher gives 1 | 2 << 1 = 5, level 5
      // without one gives 8.
      const auto options = static_cast<uint8_t>((cipher ? 1 : 0) | (level - 1) << 1);
      seeds["memo_file"].push_back(BlockSeed(options, BlockImage(memo, bench, "t.mmo", cipher)));
    }
  }
  for (const int32_t blockSize : {512, 4096, 16384}) {
    for (const bool cipher : {false, true}) {
      TStorageBench bench;
      TCvdBlobFile blob(bench.Storage("t.blb"));
      blob.SetBlockSize(blockSize);
      // The blob seeds use a fixed 4 in the level bits, so the byte is 8 or 9. The block size is
      // not in it: the three sizes differ in the image alone.
      const auto options = static_cast<uint8_t>((cipher ? 1 : 0) | 4 << 1);
      seeds["blob_file"].push_back(BlockSeed(options, BlockImage(blob, bench, "t.blb", cipher)));
    }
  }
}

// The table check: first-block numbers of four records (memo, blob, wide
// memo), bits to flip in the name index (none, in the header, in a key), a
// memo image and a blob image as the block-file seeds write them.
void TableCheckSeeds(TSeeds& seeds) {
  // Memo and blob come from two separate benches, and each image is built once and used in all the
  // seeds. Only the block numbers and the flipped bits change from seed to seed.
  TStorageBench memoBench;
  TCvdMemoFile memo(memoBench.Storage("t.mmo"));
  memo.SetLevel(5);
  const TBytes memoImage = BlockImage(memo, memoBench, "t.mmo", false);
  TStorageBench blobBench;
  TCvdBlobFile blob(blobBench.Storage("t.blb"));
  blob.SetBlockSize(512);
  const TBytes blobImage = BlockImage(blob, blobBench, "t.blb", false);
  // Read in threes, one group per record. The first layout gives the records differing starts; the
  // second lets records 1 and 2 name the same blocks; the third has numbers far beyond such small
  // files, 60000 and 0xFFF3; the last has no blocks at all.
  const std::vector<std::array<uint16_t, 12>> layouts{{1, 1, 0, 2, 0, 3, 3, 2, 0, 0, 0, 0},
                                                      {1, 1, 1, 1, 2, 2, 4, 4, 4, 0, 0, 0},
                                                      {7, 2, 0, 60000, 0, 0, 0xFFF3, 0, 0, 0, 0, 0},
                                                      {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}};
  // Each entry is an offset and the mask of bits to flip there. Both are written as they stand:
  // the flipping is left to the target.
  const std::vector<std::vector<std::pair<uint16_t, uint8_t>>> flips{
      {}, {{40, 0x10}}, {{4096 + 40, 0x01}, {4096 + 60, 0x80}}};
  for (size_t i = 0; i < layouts.size(); ++i) {
    TFuzzOutput out;
    for (const uint16_t block : layouts[i]) out.Word(block);
    // Four layouts share three flip lists, so the last layout starts again with the empty one. The
    // layout of zeros is thus combined with an unchanged index.
    const auto& flip = flips[i % flips.size()];
    out.Byte(static_cast<uint8_t>(flip.size()));
    // The count byte above tells how many three-byte entries follow. For the third layout this
    // part reads 02, 28 10 01, 3C 10 80, because 4096 + 40 is 0x1028 and 4096 + 60 is 0x103C.
    for (const auto& [at, mask] : flip) out.Word(at).Byte(mask);
    // The memo image needs a length because the blob image follows it, and that length has 16
    // bits: the memo image must stay below 65536 bytes.
    seeds["table_checks"].push_back(out.Part(memoImage).Bytes(blobImage).Result());
  }
}

// ---- transaction log, lock and move files --------------------------------------------

void LogSeeds(TSeeds& seeds) {
  constexpr int32_t kRecordSize = 16;
  for (const bool cipher : {false, true}) {
    TStorageBench bench;
    TCvdFastEncryption fast(0x2468ACE1u);
    {
      // The inner block ends the log's life before its file is read below. The cipher is declared
      // outside the block, so it outlives the log that was given its address.
      TCvdRedoLog log(bench.Files, kRecordSize, 3, false, "t.dat", cipher ? &fast : nullptr);
      log.Start();
      TBytes image(kRecordSize);
      // The image bytes are 1 to 16, so a byte read from a wrong place in the entry is easy to
      // tell apart.
      for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i + 1);
      log.LogAppend(1);
      // The entry has two blob values, one with narrow text only and one with wide text only,
      // while the delete below has an empty list. Together the four entries show an image with
      // blobs, an image without, and appends that are given no image.
      log.LogModify(2, image.data(), {{1, "Notiz", u""}, {3, "", u"breit"}});
      log.LogDelete(3, image.data(), {});
      log.LogAppend(4);
    }
    const TBytes file = bench.Files.Contents("t.tra");
    const auto options = static_cast<uint8_t>(cipher ? 1 : 0);
    auto seed = [&](const TBytes& bytes) {
      // Four bytes come before the log: the cipher bit, the record size less one as a word (0F
      // 00), and 3, the same number the log was constructed with. These must follow the
      // constructor's arguments, or the log no longer fits its own description.
      return TFuzzOutput().Byte(options).Word(kRecordSize - 1).Byte(3).Bytes(bytes).Result();
    };
    seeds["redo_log"].push_back(seed(file));
    // Torn by a crash in the middle of the last entries.
    seeds["redo_log"].push_back(seed(TBytes(file.begin(), file.end() - 3)));
    // A deeper cut than the one of 3 bytes above, so that a larger part of the log's end is lost.
    seeds["redo_log"].push_back(seed(TBytes(file.begin(), file.end() - 20)));
  }
}

// A transaction on the log target's table (an append, two new memos, the
// delete of a record that is not the last) whose pages never reached the
// files: its log, whole and torn, under each of the target's options.
void TableLogSeeds(TSeeds& seeds) {
  for (const uint16_t level : {5, 3}) {
    auto owned = std::make_unique<test::TMemoryFileSystem>();
    // The reference is taken before the ownership moves into the services, because it is needed
    // later to read the log file. It stays valid only as long as something keeps the file system
    // alive.
    test::TMemoryFileSystem& files = *owned;
    std::unique_ptr<TCvdServices> services = LogServices(std::move(owned));
    // This and the two checks below skip the whole level when a step fails. No seed is written for
    // it, rather than one made from a half-built table.
    if (!MakeLogTable(*services, level)) continue;
    TCvdPageManager manager;
    TCvdTableRelation table(*services, manager);
    SetUpLogTable(table, kamExclusive | 0x0F);
    if (table.Open(false) < 0) continue;
    // The transaction is declared before BeginWrite, and it is still open when the log is read
    // further down.
    services->SetTransactionState(2);
    if (table.BeginWrite() != 0) continue;
    AppendLogRecord(table, "Neu", "neue Notiz", "neues Bild");
    std::vector<uint8_t> old(table.GetRecordSize());
    // The new record is an exact copy of the old one, so the only change passed in is the memo
    // text. Records 1 and 2 each get one.
    for (int32_t n = 1; n <= 2; ++n) {
      table.ReadRecord(n, old.data());
      std::vector<uint8_t> record = old;
      table.ModifyRecord(record.data(), old.data(), n, {{kLogNotiz, "anders", {}}});
    }
    // Read again, because old still holds record 2 as it was before ModifyRecord, and the delete
    // is to be given the record as it stands now.
    table.ReadRecord(2, old.data());
    table.DeleteRecord(old.data(), 2);
    // Taken while the transaction is still open, so this is the log of work that was neither
    // committed nor rolled back.
    const TBytes log = files.Contents(LogFileOf(table, files));
    // Level bit as the target reads it.
    const auto levelBit = static_cast<uint8_t>(level == 3 ? 2 : 0);
    // The level bit is 2 and none of these options uses it, so the two can be joined: 0, 1 and 4
    // for level 5 become 2, 3 and 6 for level 3.
    for (const uint8_t options : {0, 1, 4}) {
      seeds["table_log_recovery"].push_back(
          TFuzzOutput().Byte(static_cast<uint8_t>(options | levelBit)).Bytes(log).Result());
    }
    // Torn logs, cut by 3 and by 40 bytes, with no option but the level bit. A log that is not
    // longer than the cut is passed over, so the end iterator cannot move before the beginning.
    for (const size_t cut : {size_t{3}, size_t{40}}) {
      if (log.size() <= cut) continue;
      seeds["table_log_recovery"].push_back(
          TFuzzOutput().Byte(levelBit).Bytes(TBytes(log.begin(), log.end() - cut)).Result());
    }
    // The session ends without committing; nothing reaches the files.
    services->SetTransactionState(0);
  }
}

void LockSeeds(TSeeds& seeds) {
  TStorageBench bench;
  // Both sessions work on one bench and therefore on the same lock file. The first holds a lock
  // and a record lock when the second opens the table, so the first image shows two sessions and
  // locks in use.
  auto anna = LockSession(bench, 0xA11A);
  anna->UserName = "ANNA";
  anna->Open("t.dat", false);
  anna->Acquire(1, true);
  anna->LockRecord(5);
  auto bert = LockSession(bench, 0xBE27);
  bert->UserName = "BERT";
  bert->Open("t.dat", false);
  seeds["lock_file"].push_back(TFuzzOutput().Byte(0).Bytes(bench.Files.Contents("t.net")).Result());
  // The same bytes as the seed above under another option byte; no call on either session lies
  // between the two.
  seeds["lock_file"].push_back(TFuzzOutput().Byte(6).Bytes(bench.Files.Contents("t.net")).Result());
  // The changes are added after the first two lock-file images were taken, so those show the state
  // before any change. They are also what fills the move file read next.
  anna->AppendChange(3, 9);
  anna->AppendChange(4, 8);
  const TBytes moves = bench.Files.Contents("t.mov");
  // The last session to close deletes both files: take them while one is open.
  bert->Close();
  // Taken between the two Close calls, so one session has left and the other is still registered.
  seeds["lock_file"].push_back(TFuzzOutput().Byte(1).Bytes(bench.Files.Contents("t.net")).Result());
  anna->Close();
  // The target's input has two move-file parts, the first with a length. Here the first is empty
  // (00 00) and the second is the whole file.
  seeds["move_file"].push_back(TFuzzOutput().Byte(0).Part({}).Bytes(moves).Result());
  // The same bytes in both parts, so the second repeats what the first already said.
  seeds["move_file"].push_back(TFuzzOutput().Byte(0).Part(moves).Bytes(moves).Result());
  // Three bytes are missing at the end, so the file breaks off within its last bytes.
  seeds["move_file"].push_back(
      TFuzzOutput().Byte(1).Part({}).Bytes(TBytes(moves.begin(), moves.end() - 3)).Result());
}

// ---- column definitions, definition records, record codec ----------------------------

TBytes DefsStream(const std::vector<int16_t>& types) {
  ThvMemoryStream stream;
  for (const int16_t type : types) {
    // A type number for which no definition can be made gives null and is left out. The stream may
    // therefore hold fewer definitions than there are numbers, and a column's position need not
    // equal its type.
    auto def = TCvdColumnDef::CreateForType(type, "Spalte" + std::to_string(type), kcfNullable);
    if (def != nullptr) def->SaveToStream(stream);
  }
  // The bytes are copied out before the stream, which owns the memory, goes out of scope.
  const uint8_t* memory = stream.Memory();
  return TBytes(memory, memory + stream.GetSize());
}

std::vector<int16_t> AllTypes() {
  std::vector<int16_t> types;
  // All 22 numbers from 0 to 21 are offered; DefsStream decides which of them become columns.
  for (int16_t t = 0; t <= 21; ++t) types.push_back(t);
  return types;
}

void RecordSeeds(TSeeds& seeds) {
  seeds["column_defs"].push_back(TFuzzOutput().Byte(4).Bytes(DefsStream(AllTypes())).Result());
  std::vector<std::string> colours = {"rot", "gruen", "blau"};
  ThvMemoryStream stream;
  // These three are built directly, not by type number, to give them contents of their own: a list
  // of values, a precision and a linked table's name. CreateForType gets nothing but a type, a
  // name and flags.
  TCvdEnumColumnDef("Farbe", &colours, 0, ctEnum).SaveToStream(stream);
  TCvdTimeColumnDef("Zeit", 3, 0, ctTime).SaveToStream(stream);
  TCvdAdlColumnDef("Kunde", "Kunden.dat", 0, ctLink).SaveToStream(stream);
  seeds["column_defs"].push_back(
      TFuzzOutput()
          .Byte(2)
          .Bytes(TBytes(stream.Memory(), stream.Memory() + stream.GetSize()))
          .Result());
  for (const int16_t level : {1, 5}) {
    const TBytes defs = DefsStream(AllTypes());
    // The definitions go first with their length, and the record fills the rest with a pattern of
    // 600 bytes. At level 1 it starts 1, 38, 75, each byte 37 more than the last, modulo 256, so
    // the fields hold arbitrary contents.
    TBytes record(600);
    for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 37 + level);
    seeds["record_codec"].push_back(
        TFuzzOutput().Byte(static_cast<uint8_t>(level - 1)).Part(defs).Bytes(record).Result());
  }
  // Key parts: a short string with a count beyond its part, a wide string,
  // a NULL against a value, a LargeInt pair.
  // Level, column (0-based), null flag and kind (7: a text to parse), value.
  seeds["column_source_values"].push_back(
      TFuzzOutput().Byte(3).Byte(16).Byte(3).Bytes(Of("2147483648")).Result());
  // The value starts with 2C 01, which is 300 with the low byte first, but only two characters
  // follow: a count much larger than the data behind it.
  seeds["column_source_values"].push_back(
      TFuzzOutput().Byte(4).Byte(1).Byte(0).Bytes(TBytes{0x2C, 0x01, 'a', 'b'}).Result());
  // Kind 7, so the value is a text to be parsed: a date and a time joined by an underscore.
  seeds["column_source_values"].push_back(
      TFuzzOutput().Byte(3).Byte(17).Byte(7).Bytes(Of("31.12.2020_12:00:01")).Result());
  seeds["column_source_values"].push_back(
      TFuzzOutput().Byte(0).Byte(18).Byte(5).Bytes(TBytes{'x', 0, 'y', 0}).Result());
  seeds["column_source_values"].push_back(
      TFuzzOutput().Byte(4).Byte(20).Byte(2).Bytes(TBytes{0, 0, 0, 0, 0, 0, 0xF0, 0x43}).Result());
  // The byte 38 is the length of the text behind it: 36 characters of the identifier and its two
  // braces. It has to change if the text does.
  seeds["column_source_values"].push_back(TFuzzOutput()
                                              .Byte(1)
                                              .Byte(21)
                                              .Byte(4)
                                              .Bytes(TBytes{38})
                                              .Bytes(Of("{01234567-89AB-CDEF-0123-456789ABCDEF}"))
                                              .Result());
  // Level, index, separator, mode (record number, first field of the range), text.
  auto wide = [](std::u16string_view s) {
    TBytes b;
    // Low byte first, as in FulltextSeeds; a comma becomes 2C 00.
    for (char16_t c : s) {
      b.push_back(static_cast<uint8_t>(c));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    return b;
  };
  // Accessor transfers: op, column, offset, count, buffer size (+ bytes).
  seeds["accessor_transfers"].push_back(
      TFuzzOutput()
          .Byte(0)
          .Byte(1)
          .Word(0)
          .Word(10)
          .Word(0)
          .Byte(1)
          .Byte(1)
          .Word(0)
          .Word(10)
          .Word(10)
          .Bytes(TBytes{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'})
          .Byte(2)
          .Byte(1)
          .Word(0)
          .Word(10)
          .Word(10)
          .Byte(2)
          .Byte(1)
          .Word(7)
          .Word(100)
          .Word(4)
          .Byte(3)
          .Byte(2)
          .Word(0)
          .Word(0)
          .Word(0)
          .Byte(4)
          .Byte(0)
          .Word(0)
          .Word(0)
          .Word(0)
          .Byte(5)
          .Byte(0)
          .Word(0)
          .Word(0)
          .Word(2)
          .Bytes(TBytes{1, 0, 2, 0})
          .Result());
  // Cursor requests: op, column, value, buffer size (+ bytes): a new
  // record with a memo written whole, posted, edited, an image put back
  // with a foreign block number, a transfer read.
  seeds["cursor_requests"].push_back(TFuzzOutput()
                                         .Byte(7)
                                         .Byte(0)
                                         .Word(1)
                                         .Word(0)
                                         .Byte(5)
                                         .Byte(2)
                                         .Word(0)
                                         .Word(5)
                                         .Bytes(TBytes{'N', 'o', 't', 'i', 'z'})
                                         .Byte(8)
                                         .Byte(0)
                                         .Word(1)
                                         .Word(0)
                                         .Byte(7)
                                         .Byte(0)
                                         .Word(0)
                                         .Word(0)
                                         .Byte(0)
                                         .Byte(0)
                                         .Word(0)
                                         .Word(0)
                                         .Bytes(TBytes(24, 0x7F))
                                         .Byte(4)
                                         .Byte(2)
                                         .Word(5)
                                         .Word(16)
                                         .Byte(8)
                                         .Byte(0)
                                         .Word(0)
                                         .Word(0)
                                         .Result());
  // The separator also occurs inside the brackets, so cutting the text at each comma would give
  // four pieces where the brackets mean three.
  seeds["search_key_text"].push_back(TFuzzOutput()
                                         .Byte(3)
                                         .Byte(0)
                                         .Byte(',')
                                         .Byte(2)
                                         .Bytes(wide(u"(Miller, Jr.), 12, 1.2.2003"))
                                         .Result());
  // A semicolon as separator, with a time, a very large number and a text starting with a letter
  // outside ASCII, stored as E4 00.
  seeds["search_key_text"].push_back(TFuzzOutput()
                                         .Byte(3)
                                         .Byte(1)
                                         .Byte(';')
                                         .Byte(5)
                                         .Bytes(wide(u"23:59:30;1e300;\u00e4bc"))
                                         .Result());
  // A date and time close to the upper end of four-digit years, down to the last millisecond of
  // the day.
  seeds["search_key_text"].push_back(TFuzzOutput()
                                         .Byte(0)
                                         .Byte(2)
                                         .Byte(',')
                                         .Byte(8)
                                         .Bytes(wide(u"31.12.9999_23:59:59.999, x"))
                                         .Result());
  // The first part claims 200 characters and has three bytes behind the count; the second claims 3
  // and holds them. The pair compares a damaged key with a sound one.
  seeds["index_key_parts"].push_back(TFuzzOutput()
                                         .Byte(4)
                                         .Byte(1)
                                         .Byte(1)
                                         .Word(21)
                                         .Part(TBytes{200, 'a', 'b', 1})
                                         .Part(TBytes{3, 'a', 'c', 'd', 1})
                                         .Result());
  // The wide counterpart: the first part's count is 9 but a single character follows, while the
  // second part's count of 1 is right.
  seeds["index_key_parts"].push_back(TFuzzOutput()
                                         .Byte(3)
                                         .Byte(18)
                                         .Byte(0)
                                         .Word(10)
                                         .Part(TBytes{9, 0, 'x', 0})
                                         .Part(TBytes{1, 0, 'y', 0})
                                         .Result());
  // The two parts differ in their last byte alone, 0 against 1.
  seeds["index_key_parts"].push_back(TFuzzOutput()
                                         .Byte(4)
                                         .Byte(16)
                                         .Byte(1)
                                         .Word(5)
                                         .Part(TBytes{1, 0, 0, 0, 0})
                                         .Part(TBytes{1, 0, 0, 0, 1})
                                         .Result());
  // As signed 64-bit numbers the first part is -1 and comes before the second. Compared byte by
  // byte it would come after it, so the pair tells the two orders apart.
  seeds["index_key_parts"].push_back(TFuzzOutput()
                                         .Byte(1)
                                         .Byte(20)
                                         .Byte(0)
                                         .Word(8)
                                         .Part(TBytes(8, 0xFF))
                                         .Part(TBytes(8, 1))
                                         .Result());
  // Here the count itself takes two bytes. FF FF claims 65535 characters with one present, while
  // 02 00 is followed by its two. The length word of 300 is also far beyond either part.
  seeds["index_key_parts"].push_back(TFuzzOutput()
                                         .Byte(2)
                                         .Byte(1)
                                         .Byte(0)
                                         .Word(300)
                                         .Part(TBytes{0xFF, 0xFF, 'q'})
                                         .Part(TBytes{2, 0, 'a', 'b'})
                                         .Result());
  // A record of zeros over three chosen types, next to the patterned records over the whole list
  // above.
  seeds["record_codec"].push_back(TFuzzOutput()
                                      .Byte(4)
                                      .Part(DefsStream({ctString, ctWideString, ctTimeStamp}))
                                      .Bytes(TBytes(200, 0))
                                      .Result());

  // The seed is one byte and then five records of fixed size, one after the other without lengths.
  // Their order is therefore part of the format: a record moved or left out shifts those behind
  // it.
  TFuzzOutput records;
  records.Byte(0);
  // Each array has exactly its record's size and starts as zeros, so bytes that an encoder does
  // not write are the same in each run.
  std::array<uint8_t, kFieldSpecSize> field{};
  EncodeFieldSpec({2, "Name", 1, "'unbekannt'", "rot,gruen", ctString, 20, 4, 21}, field);
  records.Bytes(TBytes(field.begin(), field.end()));
  std::array<uint8_t, kKeySpecSize> key{};
  EncodeKeySpec({true, "Primaer", "Nummer,Name"}, key);
  records.Bytes(TBytes(key.begin(), key.end()));
  std::array<uint8_t, kCheckSpecSize> check{};
  EncodeCheckSpec({"Positiv", u"Menge > 0"}, check);
  records.Bytes(TBytes(check.begin(), check.end()));
  std::array<uint8_t, kIntegrityRuleSpecSize> rule{};
  EncodeIntegrityRuleSpec({"ZumKunden", "Kunden", "Nr", "Kunde", 3, 1}, rule);
  records.Bytes(TBytes(rule.begin(), rule.end()));
  std::array<uint8_t, kTableInfoRecordSize> table{};
  EncodeTableInfoRecord({"C:\\Daten\\kunden.dat", 5, "DE", TCvdEncryptionMethod::temBlowfish, 5000},
                        table);
  records.Bytes(TBytes(table.begin(), table.end()));
  seeds["definition_records"].push_back(records.Result());
}

// ---- texts --------------------------------------------------------------------------

void TextSeeds(TSeeds& seeds) {
  // One string serves as the output of the converters, and Of copies it before the next call
  // changes it.
  std::string s;
  const TCvdPackedDate date = EncodeDatePacked(2026, 12, 13);
  DateToStrDMY(date, s);
  seeds["date_text"].push_back(Of(s));
  DateToStrDMY(EncodeDatePacked(1, 1, 1), s);
  seeds["date_text"].push_back(Of(s));
  // 86399999 is the last millisecond of a day, 23:59:59.999: a day has 24 * 60 * 60 * 1000 =
  // 86400000 of them, counted from 0.
  TimeStampToStr({date, 86399999}, 4, s);
  seeds["date_text"].push_back(Of(s));
  // 45296789 milliseconds are 12:34:56.789, that is 43200000 for the hours, 2040000 for the
  // minutes, 56000 for the seconds and 789 left over.
  MillisecondsToStr(45296789, 3, s);
  seeds["date_text"].push_back(Of(s));
  // A leap day at one minute past midnight, 60000 being one minute in milliseconds.
  TimeStampToDisplayStr({EncodeDatePacked(2024, 2, 29), 60000}, 2, s);
  seeds["date_text"].push_back(Of(s));

  // Besides ordinary values the list has zero, a negative number with a large exponent, one below
  // the smallest normal double (about 2.2e-308), and an integer of 15 digits.
  for (const double x : {3.14159, -1.5e300, 0.0, 1e-310, 123456789012345.0}) {
    seeds["number_text"].push_back(TFuzzOutput().Byte(0x3C).Bytes(Of(FloatToStr15(x))).Result());
  }
  // These two share an option byte: a signed number with blanks around it, and the largest signed
  // 32-bit value in hexadecimal digits.
  seeds["number_text"].push_back(TFuzzOutput().Byte(0x25).Bytes(Of("  -42 ")).Result());
  seeds["number_text"].push_back(TFuzzOutput().Byte(0x25).Bytes(Of("7fffffff")).Result());

  // Base64 works in groups of three bytes. Lengths 0, 1, 2 and 7 end in a group of none, one, two
  // and one bytes, so both kinds of padding occur.
  for (const char* text : {"", "C", "Co", "CorvoDB", "\xff\x00\x80 binary"}) {
    seeds["base64"].push_back(Of(Base64EncodeStr(text)));
  }

  std::u16string joined;
  // Two of the items contain the separator themselves, one of them inside brackets, so joining has
  // to mark them in some way for the list to be split again correctly.
  JoinList({u"a", u"b, c", u"(d,e)"}, u',', u'"', joined);
  seeds["separated_list"].push_back(
      TFuzzOutput().Byte(',').Byte('"').Bytes(TBytes(joined.begin(), joined.end())).Result());
  // The same with a semicolon, an opening bracket in the quote position and items that do not
  // contain the separator. The two leading bytes of the seed must repeat what JoinList was given.
  JoinList({u"eins", u"zwei", u"drei"}, u';', u'(', joined);
  seeds["separated_list"].push_back(
      TFuzzOutput().Byte(';').Byte('(').Bytes(TBytes(joined.begin(), joined.end())).Result());

  for (const std::u16string& link :
       {FormatLinkCondition(u"Auftraege", u"$Kunden", u"KdNr,Jahr", u"Nr,Jahr"),
        FormatLinkCondition(u"Hobbys", u"Leute", u"", u"Hobbys"), std::u16string(u" A[x]")}) {
    // Each UTF-16 unit is narrowed to one byte. That loses nothing as long as the link texts stay
    // within 8-bit characters, as these do.
    seeds["link_text"].push_back(TBytes(link.begin(), link.end()));
  }
}

// A table journal with two files and two saved pages, alone and with a
// second segment.
void JournalSeeds(TSeeds& seeds) {
  // The image carries the nonce, the files and, further down, the super-journal's name; the saved
  // pages are encoded separately and appended behind the header.
  TCvdJournalImage image;
  image.Nonce = 11;
  image.Files = {{"t.dat", 3 * 8192}, {"t.x01", 8192}};
  // Each record names its file by position in the list, then an offset and the saved bytes: 64
  // bytes at 8192 in t.dat, 32 bytes at 0 in t.x01.
  const TCvdJournalImage::TRecord records[] = {{0, 8192, TBytes(64, 0x41)},
                                               {1, 0, TBytes(32, 0x42)}};
  // The count of 2 in the header must equal the number of records appended in the loop below.
  TBytes bytes = EncodeJournalHeader(image, 2);
  for (const auto& record : records) {
    // Records are encoded with the nonce of the header they follow. Appending one under another
    // nonce would no longer tie it to this segment.
    const TBytes tail = EncodeJournalRecord(image.Nonce, record);
    bytes.insert(bytes.end(), tail.begin(), tail.end());
  }
  // push_back copies the bytes, so the second segment can be appended to the same vector below
  // without changing this seed.
  seeds["table_journal"].push_back(bytes);
  // A second segment (pages written back before the flush): one file named
  // again, one new, under a nonce of its own.
  TCvdJournalImage later;
  // File positions count anew in each segment: record 0 below refers to t.x01, which was number 1
  // in the first segment. The file also has a different size here, 16384 instead of 8192.
  later.Nonce = 12;
  later.Files = {{"t.x01", 2 * 8192}, {"t.mmo", 0}};
  TBytes segment = EncodeJournalHeader(later, 1);
  const TBytes tail = EncodeJournalRecord(later.Nonce, {0, 8192, TBytes(16, 0x43)});
  segment.insert(segment.end(), tail.begin(), tail.end());
  // The segment goes directly behind the first one, with nothing between them.
  bytes.insert(bytes.end(), segment.begin(), segment.end());
  seeds["table_journal"].push_back(bytes);
  // A journal of a commit over several tables, naming its super-journal,
  // and that super-journal.
  image.SuperJournal = "CvdTx0123456789abcdef.sjn";
  // The header is encoded again because the super-journal's name has been added to the image. The
  // records are the same as before and keep nonce 11.
  TBytes named = EncodeJournalHeader(image, 2);
  for (const auto& record : records) {
    const TBytes recordBytes = EncodeJournalRecord(image.Nonce, record);
    named.insert(named.end(), recordBytes.begin(), recordBytes.end());
  }
  seeds["table_journal"].push_back(named);
  // The super-journal is an input of its own for the same target, with three journal names and
  // nonce 13.
  seeds["table_journal"].push_back(EncodeSuperJournal({"t.jnl", "u.jnl", "v.rjn"}, 13));
}

// The move journal of a structure change: whole, and cut by a crash.
void AlterJournalSeeds(TSeeds& seeds) {
  const std::string whole =
      "A\tKunden.dat\tKunden.dat~\nA\tKunden.mmo\tKunden.mmo~\n"
      "I\t~unden.dat\tKunden.dat\nI\t~unden!NachName.ind\tKunden!NachName.ind\n"
      "C\tBestellt.rel\tBestellt.rel\nD\tGekauft!sys_In1.ind\tGekauft.rel\n"
      "N\tNachName.$$i\tNachName.ind\n";
  // Each line is a letter and two names, separated by tabs and ended by a line feed.
  seeds["alter_journal"].push_back(TBytes(whole.begin(), whole.end()));
  // The first line takes 25 bytes, so a cut at 40 leaves it whole and ends the second after "Ku",
  // in the middle of its second name.
  seeds["alter_journal"].push_back(TBytes(whole.begin(), whole.begin() + 40));
}

// Compiled code as the language's element writers lay it out.
void ByteCodeSeeds(TSeeds& seeds) {
  // The writers append to one string, so the code is simply their elements in the order of the
  // calls. It is made to be walked, not to mean something when run.
  std::string code;
  // The three integers need one, two and more than two bytes, and the last is negative.
  AppendIntegerLiteral(code, 1);
  AppendIntegerLiteral(code, 300);
  AppendIntegerLiteral(code, -70000);
  AppendRealLiteral(code, 1.5);
  (void)AppendStringLiteral(code, u"Kunde");
  AppendColumnRef(code, 1, 2);
  AppendWordElement(code, TCvdCodeKind::kVariable, 7);
  AppendRoutine(code, 0xC8, 1);
  // The same nested code is used in a value list and inside a print element, and below as a seed
  // of its own.
  std::string nested;
  AppendIntegerLiteral(nested, 2);
  AppendValueList(code, nested);
  (void)AppendShortNested(code, TCvdCodeKind::kPrint, nested);
  std::string a, b;
  AppendWordElement(a, TCvdCodeKind::kVariable, 6);
  (void)AppendStringLiteral(b, u"a");
  // The views point into a and b, which must not change until AppendChoice has read them.
  const std::string_view parts[] = {a, b};
  (void)AppendChoice(code, parts, true);
  // BeginSkip returns a position that EndSkip needs to complete the element. What is appended
  // between the two calls is the part to be skipped, here one integer.
  const size_t skip = BeginSkip(code);
  AppendIntegerLiteral(code, 1);
  (void)EndSkip(code, skip);
  // Both targets read bare code, so they get the same two inputs, the long code and the short
  // nested one.
  for (const char* target : {"byte_code_walker", "code_readers"}) {
    seeds[target].push_back(TBytes(code.begin(), code.end()));
    seeds[target].push_back(TBytes(nested.begin(), nested.end()));
  }
  // The listing's input: a class byte and a u16 stop position before the
  // code. The fixed session of the target knows relation 3 (two columns),
  // variables 1 to 8 (3 to 6 and 8 named by code), procedure 1 and
  // external call 1.
  std::string listing;
  AppendIntegerLiteral(listing, 5);
  listing += '+';
  AppendWordElement(listing, TCvdCodeKind::kVariable, 1);
  listing += '\x82';
  AppendColumnRef(listing, 3, 1);
  // With variable 1 placed earlier, this loop brings in the rest of the session's variables, each
  // after a comma.
  for (const uint16_t variable : {2, 3, 4, 5, 6, 7, 8}) {
    listing += ',';
    AppendWordElement(listing, TCvdCodeKind::kVariable, variable);
  }
  listing += '.';
  AppendWordElement(listing, TCvdCodeKind::kProperty, 2);
  AppendWordElement(listing, TCvdCodeKind::kProcedureCall, 1);
  AppendWordElement(listing, TCvdCodeKind::kExternalCall, 1);
  listing += 'E';
  listing += '\x03';
  AppendValueList(listing, nested);
  for (const std::string& body : {listing, code}) {
    for (const uint8_t classByte : {0, 2}) {
      // The stop position is a word with the low byte first, so 4, 0 means position 4, counted
      // without these three leading bytes. Two codes with two class bytes make four seeds.
      TBytes input = {classByte, 4, 0};
      input.insert(input.end(), body.begin(), body.end());
      seeds["code_listing"].push_back(input);
    }
  }
}

// Calls of the table group's routines on the fixed world's table 1, run
// (flag byte 1) and probed (0): records, marks and mark arrays, columns,
// orders and key search, locks.
void TableRoutineSeeds(TSeeds& seeds) {
  auto integer = [](int64_t v) {
    std::string c;
    AppendIntegerLiteral(c, v);
    return c;
  };
  auto text = [](std::u16string_view s) {
    std::string c;
    (void)AppendStringLiteral(c, s);
    return c;
  };
  // The array element is followed by one more byte, which belongs to the argument, so callers can
  // put a comma or a bracket directly behind it.
  auto array = [](uint16_t n) {
    std::string c;
    AppendWordElement(c, TCvdCodeKind::kArrayVariable, n);
    c.push_back('\x01');
    return c;
  };
  // The opening bracket and the table number start each argument list below. The closing bracket
  // is left to the individual call.
  const std::string t = "(" + integer(1);
  // A call is one routine byte and its bracketed arguments. The order follows the use of a table:
  // a record is modified, set and posted, marks are set before they are read, and the delete comes
  // last. Each call is still an input of its own.
  const std::vector<std::string> calls = {
      "\x02" + t + ")",                              // FirstRec
      "\x07" + t + "," + integer(3) + ")",           // ReadRec
      "\x08" + t + "," + integer(99) + ")",          // WriteRec
      "\x4D" + t + ")",                              // ModifyRec
      "\x2B" + t + "," + integer(2) + "," + text(u"neu") + ")",  // SetField
      "\x4F" + t + ")",                              // PostRec
      "\x0C" + t + "," + integer(4) + ")",           // SetMark
      "\x32" + t + "," + array(2) + ")",             // GetMarks
      "\x31" + t + "," + array(4) + ")",             // PutMarks
      "\x36" + t + "," + array(2) + ")",             // NotMarks
      "\x33" + t + "," + array(3) + ")",             // GetRec
      "\x23" + t + "," + text(u"Name") + ")",        // SortMark
      "\x24" + t + "," + integer(2) + "," + integer(5) + ")",  // GetType
      "\x16" + t + "," + text(u"Nummer") + ")",      // Access
      "\x06" + t + "," + text(u"Zeile") + ")",       // FindRec
      "\x27" + t + "," + integer(1) + "," + integer(1) + ")",  // Lock
      "\x28" + t + "," + integer(1) + ")",           // Unlock
      "\x09" + t + "," + integer(5) + ")",           // DelRec
  };
  for (const std::string& call : calls) {
    for (const uint8_t flags : {0, 1}) {
      // Braces make a vector of one byte with the value of flags. Parentheses would take it as a
      // length and give zeros.
      TBytes bytes{flags};
      bytes.insert(bytes.end(), call.begin(), call.end());
      seeds["table_routines"].push_back(std::move(bytes));
    }
  }
}

// Expressions the interpreter's fixed world can evaluate, each after its
// mode byte (mode 3, strict types off): arithmetic over variables and
// columns, a substring, a cast with rounding, an array element, NLoop, a
// link path of no step, an assignment and calls.
void InterpreterSeeds(TSeeds& seeds) {
  auto add = [&](uint8_t mode, const std::string& code) {
    // Braces again, for one byte holding the mode; the code follows without a length.
    TBytes bytes{mode};
    bytes.insert(bytes.end(), code.begin(), code.end());
    seeds["interpreter"].push_back(std::move(bytes));
  };
  auto integer = [](int64_t v) {
    std::string c;
    AppendIntegerLiteral(c, v);
    return c;
  };
  auto var = [](uint16_t n) {
    std::string c;
    AppendWordElement(c, TCvdCodeKind::kVariable, n);
    return c;
  };
  std::string column;
  AppendColumnRef(column, 1, 3);
  std::string text;
  (void)AppendStringLiteral(text, u"abcdef");
  std::string real;
  AppendRealLiteral(real, 2.345);
  std::string cast;
  AppendWordElement(cast, TCvdCodeKind::kTypeCast, 3);
  // Variable, column and integers under four operators with a bracket, so that the order of
  // evaluation matters.
  add(3, "(" + var(1) + "+" + column + ")*" + integer(2) + "-" + integer(7) + "\x9A" + integer(2));
  // Statistic functions (bits 4 and 5): MaxN and Avg over the column, Pick
  // with a separator and a condition after its argument.
  add(0x30, std::string("\xE3\x07\x00", 3) + column);
  // The length of 3 is given for the function's bytes so that they are taken by count and not up
  // to a zero byte, which the neighbouring calls contain. Mode 2 is joined to the two statistic
  // bits, giving 0x32.
  add(0x30 | 2, std::string("\xE3\x0A\x01", 3) + column);
  // The parts come in a fixed order: function bytes, argument, a comma with the separator, then
  // the condition, which starts at 0x85.
  add(0x30, std::string("\xE3\x03\x00", 3) + column + "," + column + "\x85" + integer(7));
  // Start 2 and length 3 stay within the six characters of the text.
  add(3, text + "[" + integer(2) + "," + integer(3) + "]");
  add(3, real + ";" + integer(2) + cast);
  // substr(1) drops the variable's kind byte and keeps its number, which then stands behind 0xFB
  // instead. The byte 2 after it matches the two subscripts in the brackets.
  std::string element = "\xFB" + var(6).substr(1) + "\x02[" + integer(1) + "," + integer(2) + "]";
  add(3, element + "\xFD" + integer(5));
  std::string body = var(1) + "," + integer(2) + "," + var(3) + "\xFD" + var(3) + "+" + integer(1);
  std::string loop = "\xD7\xFA";
  // The body's length is stored in a single byte, so the body must stay below 256 bytes. It has to
  // be complete before this line.
  loop.push_back(static_cast<char>(body.size()));
  // The closing zero is added as a string of one character, since a literal "\0" would be taken as
  // empty.
  add(0, loop + body + std::string(1, '\0'));
  add(3, "\xFE" + std::string(1, '\0') + "\x01\x02\x00");
  add(0, var(2) + "\xFD" + text + "+" + var(7));
  // Calls: the procedure with its three kinds of parameter, the object's
  // member with variables, an omitted argument and an array, and an
  // automation member by name.
  std::string array = "\xFB" + var(6).substr(1) + "\x02";
  std::string procedure;
  AppendWordElement(procedure, TCvdCodeKind::kProcedureCall, 1);
  // The same call is added in mode 3 and then in mode 0, so both modes meet identical code.
  add(3, procedure + "(" + var(2) + "," + real + "," + array + ")");
  add(0, procedure + "(" + var(2) + "," + real + "," + array + ")");
  std::string member;
  AppendWordElement(member, TCvdCodeKind::kMethod, 1);
  add(3, var(8) + "." + member + "(" + var(2) + "," + var(3) + "," + integer(800000) + "," +
             array + ")");
  // Only the first argument is given here, unlike the full call above.
  add(0, var(8) + "." + member + "(" + var(2) + ")");
  std::string ole;
  (void)AppendStringLiteral(ole, u"Item", TCvdCodeKind::kOleMember);
  add(0, var(2) + "." + ole + "(" + integer(1) + ")\xFD" + text);
  // Conditions (0x1n): a range, NOT, AND and OR without skip elements, a
  // bracket and a value list; a column-assignment list (0x2n).
  std::string list;
  // The list's contents are two integers and a comma, encoded first and then wrapped as one
  // element.
  AppendValueList(list, integer(7) + "," + integer(14));
  add(0x13, column + "\x7F" + integer(1) + "\x81" + integer(9) + "\\~" + var(1) + "\x82" +
                integer(0) + "," + "(" + column + "\x8A" + list + ")");
  // Two comparisons separated by a comma, one on the number column and one between equal texts.
  add(0x10, column + "\x84" + integer(7) + "," + text + "\x87" + text);
  std::string name;
  AppendColumnRef(name, 1, 2);
  // Two assignments in one list, to a number and to a text column. The mode byte 0x23 joins the
  // list's class 0x20 to mode 3.
  add(0x23, column + "\xFD" + integer(3) + "," + name + "\x82" + text);
}

// Calls of the routine library's groups for its target's world (a table
// of Name and Qty as relation 1), each after its mode byte: the string
// positions, the text files (which do nothing there) and the record-set
// routines, and the all-columns test as a condition (0x1n).
void RoutineSeeds(TSeeds& seeds) {
  auto add = [&](uint8_t mode, const std::string& code) {
    TBytes bytes{mode};
    bytes.insert(bytes.end(), code.begin(), code.end());
    seeds["routines"].push_back(std::move(bytes));
  };
  auto text = [](std::u16string_view s) {
    std::string c;
    (void)AppendStringLiteral(c, s);
    return c;
  };
  std::string seven;
  AppendIntegerLiteral(seven, 7);
  std::string qty, name;
  AppendColumnRef(qty, 1, 2);
  AppendColumnRef(name, 1, 1);
  // Three routines get the same two texts, where the first occurs twice in the second, overlapping
  // itself: "aa" at positions 1 and 2 of "aaa".
  for (const uint8_t code : {1, 2, 10}) {
    add(3, std::string("\xCE") + static_cast<char>(code) + "(" + text(u"aa") + "," + text(u"aaa") + ")");
  }
  add(3, "\xCE\x0F(" + text(u"xxab") + "," + text(u"x") + ")");
  add(0, "\xCE\x10(" + name + ")");
  // In the calls that follow, the routine's group byte and its number are written out, and the
  // bracket after the number ends the hex escape.
  add(3, "\xCC\x03(" + seven + "," + text(u"abc") + ")");
  add(3, "\xCC\x05(" + seven + "," + seven + ")");
  add(3, "\xCC\x01(" + text(u"RAMTEXT") + ")");
  TCvdRelationSet set{};
  // The set is made of bits, and 2 is the bit with number 1.
  set[0] = 2;  // relation 1
  // Three routine kinds with the same condition, each in modes 3 and 0, make six seeds.
  for (const uint8_t kind : {0xD8, 0xDA, 0xDB}) {
    std::string code;
    (void)AppendRecordSetRoutine(code, CodeKindOf(kind), set, qty + "\x85" + seven);
    add(3, code);
    add(0, code);
  }
  std::string sum;
  (void)AppendRecordSetRoutine(sum, TCvdCodeKind::kLinkSum, set, qty);
  // The sum is given the column alone as its code, without the comparison the three routines above
  // carry.
  add(3, sum);
  add(0x13, text(u"*onn") + "\x8A\xD3");
}

// The symbol store's three sections as a compiled program file holds them:
// an empty store, and one with a module, variables of every kind and a
// procedure.
void SymbolSeeds(TSeeds& seeds) {
  // The stack and sorter are shared by both stores and declared before them, so they are destroyed
  // after them.
  TCvdStack stack;
  TCvdSorter sorter(stack);
  // The sections have no separators here, so this order of modules, variables and procedures is
  // the layout the target has to read.
  auto sections = [](const TCvdLanguageVariables& store) {
    TCvdRamFile file;
    (void)store.SaveModules(file);
    (void)store.SaveVariables(file);
    (void)store.SaveProcedures(file);
    return TBytes(file.Buffer.begin(), file.Buffer.end());
  };
  TCvdLanguageVariables empty(stack, sorter);
  seeds["symbol_sections"].push_back(sections(empty));

  TCvdLanguageVariables store(stack, sorter);
  int16_t error = 0;
  const uint16_t module = store.AddModule("kunden.mod", "/prg/kunden.mod", error, kModulePlain);
  // The declarations up to EndModule belong to this module, so new ones have to go between the two
  // calls.
  store.BeginModule(module);
  TCvdArrayHeader header;
  header.DimensionCount = 2;
  header.Bounds[0] = 2;
  header.Bounds[1] = 1;
  header.ElementSize = 4;
  // The size follows from the bounds, which count from 0: (2 + 1) * (1 + 1) elements of 4 bytes
  // are 24. A change of bound or element size has to change it too.
  header.ByteSize = 24;
  // The array is entered twice, here among the module's own declarations and below in the store,
  // with the same header both times.
  AddDeclaration(store.GetModule(module)->Declarations, "liste", header, {}, 0, kDeclArray, mtString);
  store.DeclareVariable("n", false, mtInteger);
  // One variant is refilled before each declaration, so the constants cover a string, a real and a
  // time stamp.
  TCvdVariant value;
  SetVariantString(value, u"Gr\u00FC\u00DFe", false);
  store.DeclareConstant("Gruss", value);
  SetVariantFloat(value, false, mtFloat, 0.19);
  store.DeclareConstant("MwSt", value);
  // The date part is written as year, month and day digits, and 3600000 milliseconds are one hour
  // after midnight.
  SetVariantTimeStamp(value, {20240229, 3600000});
  store.DeclareConstant("Stempel", value);
  store.DeclareArray("liste", false, header, mtString);
  store.DeclareStatistic(std::string("\xE3\x07\x01", 3), mtFloat, {});
  store.DeclareDefined("heute2", {}, std::string("\xC8\x05\x28\xCF\x21\x29", 6));
  TCvdMelloProc* proc = store.AddProcedure("Summe", error);
  // This count has to match the declarations that follow; there is one, the parameter a.
  proc->ParameterCount = 1;
  AddDeclaration(proc->Declarations, "a", {}, {}, 1, kDeclScalar, mtFloat);
  TCvdReportBlock report;
  SetVariantInteger(report.Value, false, 42);
  // The module is closed with a report block whose value is 42, and only then are the sections
  // saved.
  store.EndModule(report, {}, {});
  seeds["symbol_sections"].push_back(sections(store));
}

// The external-calls section: none declared, and procedures of every kind
// from two libraries and one without.
void ExternalCallSeeds(TSeeds& seeds) {
  auto section = [](const TCvdExternalCalls& calls) {
    TCvdRamFile file;
    (void)calls.SaveToStream(file);
    return TBytes(file.Buffer.begin(), file.Buffer.end());
  };
  TCvdExternalCalls calls;
  // Saved before the first AddFunction, so this is the section with no procedures.
  seeds["external_sections"].push_back(section(calls));
  auto entry = [](TMelloType type, uint8_t mode) {
    TMelloSignatureEntry e;
    e.Type = type;
    e.Mode = mode;
    return e;
  };
  // One attribute record is changed from call to call, so a field that is not assigned again keeps
  // its last value.
  TMemberAttributes a;
  a.Name = "MessageBeep";
  a.Signature = {entry(mtInteger, 0), entry(mtInteger, 0)};
  // The minimum is one less than the number of signature entries: 1 of 2 here, 4 of 5 for Mix and
  // 0 of 1 for beep2. The first entry is thus not counted as an argument.
  a.MinArgs = 1;
  (void)calls.AddFunction(a, "user32", {tntI4, tntU4});
  a.Name = "Mix";
  // The signature mixes number and string types with modes 0 and 2, and the list of native types
  // below has one item for each of its five entries.
  a.Signature = {entry(mtFloat, 0), entry(mtInteger, 2), entry(mtFloat, 0), entry(mtString, 2),
                 entry(mtString, 0)};
  a.MinArgs = 4;
  (void)calls.AddFunction(a, "/opt/lib/libmix.so", {tntR4, tntI1, tntR8, tntLPStr, tntLPWStr});
  a.Name = "beep2";
  a.Signature = {entry(0, 0)};
  a.MinArgs = 0;
  (void)calls.AddFunction(a, "user32", {});
  // Signature and minimum are still those of beep2. Only the name and the empty library differ.
  a.Name = "Nowhere";
  (void)calls.AddFunction(a, "", {});
  seeds["external_sections"].push_back(section(calls));
}

// ---- language texts -----------------------------------------------------------------

// Texts of the language are written by people, not by the engine: the seeds
// are samples of each grammar.
void LanguageSeeds(TSeeds& seeds) {
  for (const char* text : {"Title, FileFilter: String; var FileName: String",
                           "Rot, Gr\xFCn, Blau: Integer", "Werte: Real[10, 2]; Offen: Date[]",
                           "a: Integer .. Kommentar\r\nPROZEDUR x(a) <= >= <> := 12.5 'x'",
                           ".DRUCK Name = 'Kunde'; 12:30 1.2.2000 12.5"}) {
    // The texts hold 8-bit characters such as 0xFC and go in as they are, with no leading option
    // byte.
    seeds["module_parser"].push_back(Of(text));
  }
  for (const char* text :
       {"Name = 'x', Age > 30 \\ Vip", "x := y + 1 .. Rest",
        "Choice(n, 'it''s', \"b\") und {Kunden Name} <> $Ort",
        "\xC4hnlich(a-b, ^M) in [1, 2.5, 1.2.2000, 12:30_5]", "((a[1]) + {b}) ~ nicht c @ d"}) {
    // Quotes, brackets, dates, times and operators are mixed here; the aim is a variety of tokens,
    // so the texts need not make sense as a whole.
    seeds["coder_scanner"].push_back(Of(text));
  }
  // SQL texts: a byte choosing the parameter form ("?" when odd), then the
  // text (read as UTF-8, as 8-bit units and as UTF-16 units).
  for (const char* text :
       {"\x02SELECT a-b, [My Table].x AS \"y\" FROM t WHERE c <> 'It''s' AND d >= 1.5E-3",
        "\x02UPDATE t SET $Order = :neu || 'x' -- c\r\nWHERE 12.05.2004 != 12:30 /* b **/",
        "\x01INSERT INTO \"a\"\"b\" VALUES (?, ?, 1_2, 'Stra\xC3\x9F" "e', x1-2 <= 3)",
        "\x02SELECT * FROM t WHERE a = 'open", "\x01" "a | b ? :x # [[c]"}) {
    seeds["sql_lexer"].push_back(Of(text));
  }
  const char wideSql[] = "\x00S\0E\0L\0 \0\xDF\0'\0x\0'\0<\0>\0";
  // The text contains zero bytes, so its length comes from the array. sizeof counts the terminator
  // the compiler adds, hence the 1 taken off. The first byte is the parameter form; behind it
  // stand 16-bit units with the low byte first.
  seeds["sql_lexer"].push_back(Of(std::string_view(wideSql, sizeof wideSql - 1)));
  // SQL expressions and conditions: a parameter-form byte, then the text.
  // The form byte goes apart from the text: a literal "\x00..." would end at
  // its first byte, and "\x00C..." would read on into a hex escape.
  using TFormAndText = std::pair<char, const char*>;
  for (const auto& [form, text] : std::initializer_list<TFormAndText>{
           {0, "(a + b) * 2 = c OR NOT x IN (1, NULL, :p) AND s LIKE '5!%' ESCAPE '!'"},
           {0, "CASE x WHEN 1 THEN 'a' ELSE UPPER(TRIM(LEADING 'x' FROM s)) END"},
           {1, "EXTRACT(YEAR FROM d) BETWEEN ? AND CAST(y AS VARCHAR(3)) || [a b].c"},
           {0, "x = y OR (x IS NULL AND y IS NULL)"},
           {0, "COUNT(*) + SUBSTRING(s FROM 2 FOR 3)"},
           {1, "CASE ? WHEN ? THEN Pos(?, s) ELSE TimeStr(d) END + Str(x, 8, 2, '.') + Today"},
           {0, "CurrentRecordId([Kunden]) + ascii(Jahr(d)) + IntervalBound(d, 1000, 2)"}}) {
    // A string of one character keeps the form byte even when it is 0.
    seeds["sql_expression"].push_back(Of(std::string(1, form) + text));
  }
  // SQL statements: a parameter-form byte, then the text of one or more
  // statements.
  for (const auto& [form, text] : std::initializer_list<TFormAndText>{
           {0, "SELECT TOP 3 DISTINCT a, t.*, b AS x FROM t k JOIN u ON k.a = u.a, v WHERE a IN "
               "(SELECT c FROM w GROUP BY c HAVING COUNT(*) > 1) ORDER BY k.a DESC, b"},
           {0, "(SELECT a FROM t UNION ALL CORRESPONDING BY (a) SELECT a FROM u) EXCEPT TABLE v"},
           {1, "INSERT INTO t (a, b) VALUES (?, ?); UPDATE t SET a = ? WHERE b = ?; DELETE FROM t"},
           {0, "SELECT * FROM [C:\\d\\k.dat] x WHERE CONTAINS(:p IN x.*) AND NOT EXISTS (SELECT * "
               "FROM u) AND a > ALL (SELECT b FROM u) GROUP BY a RASTER FROM 1 TO 9 STEP 2"},
           {0, "INSERT INTO t SELECT * FROM u LEFT OUTER JOIN v ON u.a = v.a FULL JOIN w ON 1 = 1"}}) {
    seeds["sql_statement"].push_back(Of(std::string(1, form) + text));
  }
  // Data definition: every statement form, options, column types and
  // constraints.
  for (const char* text :
       {"\x02" "CREATE TABLE t LEVEL 5 ENCRYPTION AES PASSWORD 'p' LANGUAGE 'de' (a INTEGER NOT NULL, "
        "b VARCHAR(20) DEFAULT 'n', n AUTOINC('[a]-[b]', 2) UNIQUE, e ENUM(rot, [sehr blau]), "
        "k LINK(p), r RELATION(q), f DOUBLE PRECISION (8), z TIME PRECISION (2), w WCHAR(3), "
        "PRIMARY KEY (a), CONSTRAINT u UNIQUE (a, b), CONSTRAINT c CHECK (a > 0 AND b LIKE 'x%'), "
        "FOREIGN KEY (a) REFERENCES p (id) ON DELETE CASCADE ON UPDATE NO ACTION)",
        "\x02" "ALTER TABLE t LEVEL 4 ENCRYPTION None ADD c INTEGER DEFAULT 1 + 2, DROP d, RENAME e TO f, "
        "MODIFY COLUMN g VARCHAR(10), ADD CONSTRAINT k PRIMARY KEY (c), DROP CONSTRAINT old; "
        "DROP TABLE t",
        "\x02" "CREATE UNIQUE INDEX i ON t (a DESC, b); CREATE FULLTEXTINDEX v ON t (a, b) DICTIONARY w "
        "CREATE UPDATE; UPDATE INDEX t.*; UPDATE FULLTEXTINDEX [C:\\d\\t.dat].v; DROP INDEX t.i",
        "\x02" "CREATE TABLE t ENCRYPTION Classic (a INTEGER)"}) {
    // The form byte stands in a literal of its own here as well: the C of CREATE and the A of
    // ALTER are hex digits and would otherwise be drawn into the escape.
    seeds["sql_statement"].push_back(Of(text));
  }
  // The compiler's: a kind character ('0' condition, '1' expression, '2'
  // assignment), then a text over the names of its fixed session.
  for (const char* text :
       {"0Name = 'x', Age > 30 \\ Vip", "1a + b * 2 - Price Mod 3 Div Qty",
        "0k in [1, 2] und not (Price von 10 bis 20)", "2x := Upper(Name)[1, 2] + 'y'",
        "1Cust.Region.Parent.Area + Customers.Name + Items.Title",
        "1Sum[1](Price) + Count(Name) + Avg(Qty * 2)", "1Choice(n, 'a', 'b') + arr[1, 2]",
        "0Sel(Qty > 1) , Exists(Vip) \\ LinkSum(Customers.Name, 2) > 0",
        "1ole.Caption(1).Value + Compute(1, a) + {a} + $x + True + NULL + 1.5.2024"}) {
    // The kind is a printable digit and part of the text, so it needs no separate byte.
    seeds["compiler"].push_back(Of(text));
  }
  // Key fields: a choice byte (level, form, text or code), then a key text.
  for (const char* text : {"\x09Name,-Datum", "\x01Name:10, +Nr:v", "\x05(Upper(Name):20)",
                           "\x07(@Name + s)", "\x06v, s:30, Nr", "\x04Notiz"}) {
    seeds["key_fields"].push_back(Of(text));
  }
  const char keyCode[] = "\x80\xB9\x01\x01\x00:D\x05,-\xFF\x01\x00";
  // Compiled key code with zero bytes in it, so the length is taken from the array as for the wide
  // SQL text.
  seeds["key_fields"].push_back(Of(std::string_view(keyCode, sizeof keyCode - 1)));
  // The text compiler's: a byte whose low bit is strict typing, then a text.
  for (const char* text :
       {"0Name : 20 F, L 10 Price * Qty .. rest", "1x := Choice(Qty, 'a', 'b') + Sum[2](Price)",
        "0Qty in [1, 2] & D'1.2.2000' < Shipped | T'12:00' # ^M",
        "1Cust.Region.Parent.Area + Customers(Name) + ?\?(Qty > 1)S",
        "0NLoop(i, 3, Print(i)) ExecMacro(Tools x := 1) Default as String"}) {
    // The digits serve as the option byte directly: '0' is 0x30 with the low bit clear, '1' is
    // 0x31 with it set, which asks for strict typing.
    seeds["text_compiler"].push_back(Of(text));
  }
  // Text files: an encoding byte, a reading-pattern byte, then the file.
  const std::string wide("a\0\r\0\n\0\xE4\0\xAC\x20\r\0b\0c", 15);
  // The files mix the three line endings, an end-of-file character, 8-bit letters and byte-order
  // marks. The wide text has 15 bytes, so its last unit lacks its second byte; the last file, with
  // 5 bytes, is odd as well.
  for (const std::string& file :
       {std::string("x\r\ny\rz\r"), std::string("ab\x1A" "c\nlast"),
        std::string("\x84\x94\x81 \xE1\r\n\xFF"), wide, std::string("\xFE\xFFodd")}) {
    // Each file is read under all four encoding bytes, whichever it was written for, which makes
    // 20 seeds.
    for (const uint8_t encoding : {0, 1, 2, 3}) {
      seeds["text_file"].push_back(TFuzzOutput().Byte(encoding).Byte(0x5A).Bytes(Of(file)).Result());
    }
  }
  // Blob contents from the kind word codec: a link (odd kind word, name
  // length, name), the same link cut inside its name, a blob holding its
  // data.
  std::string link;
  (void)EncodeLinkedBlob(bfWave, "bild.bmp", link);
  // The cut to 7 bytes leaves the name shorter than the length stored before it.
  for (const std::string& blob :
       {link, link.substr(0, 7), EncodeEmbeddedBlob(bfMetafile, "data")}) {
    seeds["linked_blob_name"].push_back(Of(blob));
  }
}

// ---- the handle API's records --------------------------------------------------------

void ApiRecordSeeds(TSeeds& seeds) {
  // Built like the definition_records seed: one leading byte, then records of fixed size without
  // lengths, so their order and sizes alone tell the target where each begins.
  TFuzzOutput records;
  records.Byte(0);
  std::array<uint8_t, kSessionSettingsSize> settings{};
  EncodeSessionSettings({"AUTO", "/tmp/privat", 4711, "Kasse", "", 20000}, settings);
  records.Bytes(TBytes(settings.begin(), settings.end()));
  std::array<uint8_t, kDatabaseInfoSize> database{};
  EncodeDatabaseInfo({1, 1}, database);
  records.Bytes(TBytes(database.begin(), database.end()));
  std::array<uint8_t, kTableStatisticsSize> statistics{};
  // The values differ from one another, so two exchanged fields would show.
  EncodeTableStatistics({12, 3, 40, 8, 24, 1, 0}, statistics);
  records.Bytes(TBytes(statistics.begin(), statistics.end()));
  std::array<uint8_t, kIndexInfoSize> index{};
  EncodeIndexInfo({"nach_name", 24, 5, 6, 100000, 4096}, index);
  records.Bytes(TBytes(index.begin(), index.end()));
  std::array<uint8_t, kFullTextIndexInfoSize> fullText{};
  EncodeFullTextIndexInfo({"volltext", "Name,Text", "Worte"}, fullText);
  records.Bytes(TBytes(fullText.begin(), fullText.end()));
  // The lists are given as separate items, and EncodeFullTextSpec puts them into the record's
  // fixed space.
  TCvdFullTextSpec words;
  words.WordTable = u"Worte";
  words.RelationColumn = u"Stichwort";
  words.IndexedFields = {u"Name", u"Text"};
  words.CharList = u"_0123456789";
  words.Options = {1, 0, 1, 0, 1};
  std::array<uint8_t, kFullTextSpecSize> build{};
  EncodeFullTextSpec(words, build);
  records.Bytes(TBytes(build.begin(), build.end()));
  TCvdFullTextSearch search;
  search.WordTable = u"Worte";
  search.RelationTables = {u"Stichwort", u"Autor"};
  search.SearchText = u"berta & carla";
  std::array<uint8_t, kFullTextSearchSize> searchRecord{};
  EncodeFullTextSearch(search, searchRecord);
  // The last of the seven records; the seed is complete only after it.
  records.Bytes(TBytes(searchRecord.begin(), searchRecord.end()));
  seeds["api_records"].push_back(records.Result());

  // Table usage: a record with a writer and a reader, and a lock file's
  // information cut inside its second entry.
  auto usage = std::make_unique<TCvdTableUsage>();
  usage->SessionCount = 3;
  usage->OpenSessions = 2;
  usage->LockCount = -1;
  usage->ChangeCounter = 77;
  // Entries 0 and 2 are filled and entry 1 keeps its defaults, so three places are counted, two of
  // them open, with a gap in the middle.
  usage->Entries[0] = {"anna", 4711, true, -1, 12};
  usage->Entries[2] = {"bert", 815, true, 1, 0};
  TBytes usageRecord(kTableUsageSize);
  // The span has a fixed size, so the vector must be exactly kTableUsageSize bytes long, as it is
  // made above.
  EncodeTableUsage(*usage, std::span<uint8_t, kTableUsageSize>(usageRecord.data(), kTableUsageSize));
  TFuzzOutput asRecord;
  asRecord.Byte(0);
  asRecord.Bytes(usageRecord);
  seeds["table_usage"].push_back(asRecord.Result());
  // A full record: every entry used, the last one ending at the record's
  // last byte; and its header with its first entry repeated over them all.
  auto full = std::make_unique<TCvdTableUsage>();
  // Both counts are set to the number of entries, since the loop below fills all of them.
  full->SessionCount = static_cast<int32_t>(kTableUsageEntries);
  full->OpenSessions = static_cast<int32_t>(kTableUsageEntries);
  full->ChangeCounter = 1;
  // Each name is padded to 255 characters: 7 for "sitzung", the digits of i, and the rest in x.
  // Entry 12 gets 7 + 2 + 246. The other fields change with i, the lock value running through -1,
  // 0 and 1.
  for (size_t i = 0; i < kTableUsageEntries; ++i)
    full->Entries[i] = {"sitzung" + std::to_string(i) + std::string(255 - 7 - std::to_string(i).size(), 'x'),
                        static_cast<uint32_t>(i + 1), i % 2 == 0, static_cast<int32_t>(i % 3) - 1,
                        static_cast<int32_t>(i)};
  TBytes fullRecord(kTableUsageSize);
  EncodeTableUsage(*full, std::span<uint8_t, kTableUsageSize>(fullRecord.data(), kTableUsageSize));
  TFuzzOutput asFullRecord;
  asFullRecord.Byte(0);
  asFullRecord.Bytes(fullRecord);
  seeds["table_usage"].push_back(asFullRecord.Result());
  TFuzzOutput asRepeated;
  asRepeated.Byte(2);
  // Only the header and the first entry are stored. The first byte of 2 tells the target to repeat
  // the entry, which keeps this seed much smaller than the full one.
  asRepeated.Bytes(TBytes(fullRecord.begin(), fullRecord.begin() + kTableUsageHeaderSize + kTableUsageEntrySize));
  seeds["table_usage"].push_back(asRepeated.Result());
  TFuzzOutput asLockInfo;
  // The first byte of 1 marks lock-file information. The data ends 100 bytes into the second
  // entry, though the header speaks of three sessions.
  asLockInfo.Byte(1);
  asLockInfo.Bytes(TBytes(usageRecord.begin(), usageRecord.begin() + kTableUsageHeaderSize +
                                                  kTableUsageEntrySize + 100));
  seeds["table_usage"].push_back(asLockInfo.Result());
}

// ---- data exchange: dBase files and delimited text ----------------------------------

TBytes MemoryFileBytes(ThvFileSystem& fs, const std::string& name) {
  const int32_t handle = fs.OpenFile(name, fmOpenRead);
  // A file that cannot be opened counts as empty. ExchangeSeeds can therefore ask for t.dbt even
  // for the table without a memo column.
  if (handle < 0) return {};
  TBytes bytes(static_cast<size_t>(fs.GetFileSize(handle)));
  // An empty file is not read at all, and the handle is closed in either case.
  if (!bytes.empty()) fs.ReadFile(handle, bytes.data(), 0, static_cast<int32_t>(bytes.size()));
  fs.CloseFile(handle);
  return bytes;
}

void ExchangeSeeds(TSeeds& seeds) {
  using namespace cvd::data;
  // The first shape has short fields and no memo; the second has a memo and a number with width
  // and decimals.
  const std::vector<std::vector<TXbaseColumn>> shapes = {
      {{"Name", ctString, 12}, {"Zahl", ctSmallInt}, {"Ok", ctBoolean}, {"Tag", ctDate}},
      {{"Text", ctMemo}, {"Wert", ctFloat, 0, 6, 2}}};
  for (const auto& columns : shapes) {
    test::TMemoryFileSystem fs;
    TXbaseFile file;
    dbase::CopyStructure(file, columns, 0, false);
    // A shape whose file cannot be created is left out, and the next one is tried on a new file
    // system.
    if (dbase::CreateDbf(fs, "t.dbf", file) != 0) continue;
    for (int n = 0; n < 3; ++n) {
      // SetFieldText counts fields from 1, the vector from 0, hence the f - 1 in the next line.
      for (size_t f = 1; f <= file.Fields.size(); ++f) {
        const char type = file.Fields[f - 1].Type;
        // The text must suit the field's type. Memos grow with the record, 16, 316 and 616 bytes
        // including the second line, and types not named here get a short text.
        dbase::SetFieldText(file, static_cast<int>(f),
                            type == 'M'   ? std::string(300 * n + 10, 'm') + "\r\nzwei"
                            : type == 'L' ? "True"
                            : type == 'D' ? "24.12.2009"
                            : type == 'N' ? std::to_string(n * 3)
                                          : "Zeile " + std::to_string(n));
      }
      // The first byte of a dBase record is its deletion mark, so the middle one of the three
      // records is marked as deleted.
      file.Record[0] = n == 1 ? '*' : ' ';
      dbase::WriteRecord(file, -1);
    }
    // Both files are finished before they are read back; what finishing writes would otherwise be
    // missing from the seed.
    dbase::FinishMemoFile(file);
    dbase::FinishDbf(file);
    TFuzzOutput out;
    // The table goes first with a 16-bit length and must stay below 65536 bytes. The memo file is
    // the rest, and may be empty.
    out.Byte(0).Part(MemoryFileBytes(fs, "t.dbf")).Bytes(MemoryFileBytes(fs, "t.dbt"));
    seeds["dbase_reader"].push_back(out.Result());
  }
  const std::vector<std::string> texts = {"'a''b';;'c'\r\n'ab'cd;x\r\n", "Name;Ort\r\nM\xFCller; K\xF6ln \r\n\r\n",
                                          std::string("a\0b;'x\r\ny'\rlast", 15)};
  // The third text contains a zero byte and is therefore built with its length of 15.
  for (const std::string& text : texts) {
    TFuzzOutput out;
    // Separator, quote and one option byte come before the text. They are the characters the texts
    // above were written with.
    out.Byte(';').Byte('\'').Byte(0).Bytes(Of(text));
    seeds["text_parser"].push_back(out.Result());
  }
  TFuzzOutput bare;
  // Here the quote byte is 0 and the option byte 1, with a comma as separator and a text without
  // quotes.
  bare.Byte(',').Byte(0).Byte(1).Bytes(Of("a,b\n\x84,c"));
  seeds["text_parser"].push_back(bare.Result());
  // Cached blob bytes: embedded, linked (GIF, unknown kind), cut short.
  for (const std::string& blob : {std::string("\x00\x00content", 9), std::string("\x09\x00\x08\x00bild.gif\x47\x49", 14),
                                  std::string("\xFF\xFF\x05\x00a.xyz", 9), std::string("\x01\x00\xFF\x7F..", 6),
                                  std::string("\x03", 1)})
    seeds["blob_header"].push_back(Of(blob));
}

}  // namespace
}  // namespace cvd::fuzz

int main(int argc, char** argv) {
  using namespace cvd::fuzz;
  // The folder is required. Without exactly one argument nothing is written and the exit code is
  // 2.
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  // The functions below add to one map keyed by target name. Each target is filled by one of them,
  // so the order of the calls does not affect the files, while the order of the push_back calls
  // inside a function decides their numbers.
  TSeeds seeds;
  CompoundSeeds(seeds);
  DataFileSeeds(seeds);
  TreeSeeds(seeds);
  FulltextSeeds(seeds);
  BlockSeeds(seeds);
  TableCheckSeeds(seeds);
  LogSeeds(seeds);
  TableLogSeeds(seeds);
  LockSeeds(seeds);
  RecordSeeds(seeds);
  TextSeeds(seeds);
  LanguageSeeds(seeds);
  JournalSeeds(seeds);
  AlterJournalSeeds(seeds);
  ByteCodeSeeds(seeds);
  SymbolSeeds(seeds);
  ExternalCallSeeds(seeds);
  InterpreterSeeds(seeds);
  TableRoutineSeeds(seeds);
  RoutineSeeds(seeds);
  ApiRecordSeeds(seeds);
  ExchangeSeeds(seeds);
  const std::filesystem::path root(argv[1]);
  for (const auto& [target, inputs] : seeds) {
    const auto folder = root / target;
    // Folders that already exist are accepted, so the program can run again over the same corpus.
    std::filesystem::create_directories(folder);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // Files are named seed-0, seed-1 and so on and are overwritten on a new run. Files with
      // higher numbers from an earlier, longer run stay. Binary mode keeps line feeds in the
      // inputs from being converted.
      std::ofstream out(folder / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
      // An input without bytes, such as the empty full-text condition, becomes an empty file.
      out.write(reinterpret_cast<const char*>(inputs[i].data()),
                static_cast<std::streamsize>(inputs[i].size()));
    }
  }
  return 0;
}
