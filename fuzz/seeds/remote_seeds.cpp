// The seeds of the server's dispatcher: golden requests, each after its
// u16 length, as a remote session sends them on server session 1.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/session/api/api_records.h"
#include "engine/session/remote/formatter.h"
#include "engine/session/remote/protocol.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/record/definition_records.h"
#include "fuzz/fuzz_support.h"

namespace {

using namespace cvd;
using namespace cvd::remote;

// Starts a request with the marker and command words. The caller appends the arguments in the
// order the command expects and then collects the bytes with Take(), so a swapped or left out
// Write call yields a different request and no compile error.
TCvdFormatter Begin(TCommand command) {
  TCvdFormatter f;
  f.WriteWord(kRequestMarker);
  f.WriteWord(static_cast<uint16_t>(command));
  return f;
}

// Opens the database "db" of session 1 without passwords.
std::vector<uint8_t> OpenDatabaseRequest() {
  TCvdFormatter open = Begin(TCommand::OpenDatabase);
  open.WriteWord(1);
  open.WriteString("db");
  open.WriteWideString(u"");
  open.WriteWideString(u"");
  open.WriteWord(0);
  return open.Take();
}

}  // namespace

// Builds the groups of requests in memory first and writes them at the end, one file for each
// group. Nothing is sent and no reply is read, so the session, table and cursor numbers in the
// requests are constants written in advance, and they depend on the order of the requests before
// them.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  // From the outside in: the groups, the requests of a group in sending order, and the bytes of
  // one request.
  std::vector<std::vector<std::vector<uint8_t>>> seeds;
  // Statements that name files outside the root, by every way out.
  {
    std::vector<std::vector<uint8_t>> s;
    s.push_back(OpenDatabaseRequest());
    // Each text becomes a request of its own. The last one holds two statements: the first changes
    // the directory, so that the second can name the file with no path in it.
    for (const char16_t* text :
         {u"DelFile(\"escape/canary.txt\")", u"DelFile(\"../canary/canary.txt\")",
          u"MakeDir(\"../made\")", u"RemDir(\"escape\")", u"ChDir(\"..\")",
          u"Rewrite(\"escape/new.txt\")", u"ChDir(\"escape\"); DelFile(\"canary.txt\")"}) {
      TCvdFormatter run = Begin(TCommand::ExecuteStatements);
      run.WriteWord(1);
      run.WriteWord(0);
      // A count of 0 with no words after it; the statement on Kunden further down writes 1 here
      // and then one word.
      run.WriteCardinal(0);
      run.WriteWideString(text);
      run.WriteCardinal(64);
      s.push_back(run.Take());
    }
    // Takes the same kind of path through a table call instead of a statement.
    TCvdFormatter exists = Begin(TCommand::TableExists);
    exists.WriteWord(1);
    exists.WriteString("../escape/canary.txt");
    s.push_back(exists.Take());
    seeds.push_back(std::move(s));
  }
  // Open the database, make a table, open and describe it.
  {
    // The order matters in this group: the table is created before it is opened, the cursor comes
    // after the table, and the closing requests stand at the end.
    std::vector<std::vector<uint8_t>> s;
    s.push_back(OpenDatabaseRequest());
    TCvdFormatter create = Begin(TCommand::CreateTable);
    create.WriteWord(1);
    // The encoder takes a span of fixed extent, so the buffer must have exactly this many bytes.
    std::vector<uint8_t> info(kTableInfoRecordSize);
    TCvdTableInfoRecord record;
    // The OpenTable request and the statement below repeat this name, so all of them must change
    // together.
    record.FileName = "Kunden";
    record.Level = 5;
    record.LanguageDriver = "*";
    record.EncryptionMethod = TCvdEncryptionMethod::temNone;
    // A table of no records is refused: the seed must reach the table's calls.
    record.Capacity = 100;
    EncodeTableInfoRecord(record, std::span<uint8_t, kTableInfoRecordSize>(info.data(), kTableInfoRecordSize));
    create.WriteBlock(info);
    create.WriteWideString(u"");
    create.WriteWord(1);
    TCvdFieldSpec field;
    // The only field of the table. The statement, the index, the relation cursor and the master
    // link name it again.
    field.Name = "Nr";
    field.Type = ctLongInt;
    std::vector<uint8_t> f(kFieldSpecSize);
    EncodeFieldSpec(field, std::span<uint8_t, kFieldSpecSize>(f.data(), kFieldSpecSize));
    create.WriteBlock(f);
    for (int i = 0; i < 3; ++i) create.WriteWord(0);
    s.push_back(create.Take());
    TCvdFormatter table = Begin(TCommand::OpenTable);
    table.WriteWord(1);
    table.WriteWideString(u"Kunden");
    table.WriteWideString(u"");
    table.WriteWord(0x0F);
    table.WriteWord(0);
    table.WriteWord(0);
    s.push_back(table.Take());
    // A cursor on it: a record in and out, marks, a content, a statement.
    TCvdFormatter cursor = Begin(TCommand::OpenCursor);
    cursor.WriteWord(3);
    cursor.WriteString("c");
    s.push_back(cursor.Take());
    // These commands take a single number, so one loop builds them. The new record is posted
    // before FirstRecord and EditRecord, which need a record to work on.
    for (const TCommand c : {TCommand::NewRecord, TCommand::PostNewRecord, TCommand::FirstRecord,
                             TCommand::GetRecordSize, TCommand::EditRecord}) {
      TCvdFormatter r = Begin(c);
      r.WriteWord(1);
      s.push_back(r.Take());
    }
    TCvdFormatter image = Begin(TCommand::GetRecordBuffer);
    image.WriteWord(1);
    image.WriteCardinal(64);
    s.push_back(image.Take());
    TCvdFormatter batch = Begin(TCommand::ReadRecords);
    batch.WriteWord(1);
    batch.WriteSmallInt(3);
    batch.WriteCardinal(4);
    // Room for the 4 records asked for, at the 64 bytes that the single record request above also
    // uses: 4 * 64 = 256.
    batch.WriteCardinal(4 * 64);
    s.push_back(batch.Take());
    // A data set's edit and post, one request each.
    TCvdFormatter edit = Begin(TCommand::EditRecordAt);
    edit.WriteWord(1);
    edit.WriteInteger(1);
    edit.WriteCardinal(64);
    s.push_back(edit.Take());
    TCvdFormatter post = Begin(TCommand::PostRecordAt);
    post.WriteWord(1);
    post.WriteInteger(1);
    // States the length of the block that follows, so the 8 here and the 8 zero bytes must change
    // together.
    post.WriteCardinal(8);
    post.WriteBlock(std::vector<uint8_t>(8, 0));
    s.push_back(post.Take());
    TCvdFormatter marks = Begin(TCommand::MarkRecords);
    marks.WriteWord(1);
    // Two record numbers of four bytes each, low byte first: 1 and 2. The count after the block is
    // therefore 2, from 8 / 4.
    marks.WriteBlock(std::vector<uint8_t>{1, 0, 0, 0, 2, 0, 0, 0});
    marks.WriteCardinal(2);
    s.push_back(marks.Take());
    TCvdFormatter list = Begin(TCommand::GetMarks);
    list.WriteWord(1);
    s.push_back(list.Take());
    // Begin, piece and end belong together in this order. The 3 announced here matches the three
    // bytes "abc" that the single piece carries.
    TCvdFormatter write = Begin(TCommand::WriteBlobBegin);
    write.WriteWord(1);
    write.WriteWord(1);
    write.WriteCardinal(3);
    s.push_back(write.Take());
    TCvdFormatter piece = Begin(TCommand::WriteBlobPiece);
    piece.WriteWord(1);
    piece.WriteCardinal(0);
    piece.WriteBlock(std::vector<uint8_t>{'a', 'b', 'c'});
    s.push_back(piece.Take());
    TCvdFormatter end = Begin(TCommand::WriteBlobEnd);
    end.WriteWord(1);
    s.push_back(end.Take());
    TCvdFormatter read = Begin(TCommand::ReadBlobPiece);
    read.WriteWord(1);
    read.WriteCardinal(0);
    // Far more than the 3 bytes written above, so the request asks for more than the content
    // holds.
    read.WriteCardinal(4096);
    s.push_back(read.Take());
    TCvdFormatter run = Begin(TCommand::ExecuteStatements);
    run.WriteWord(1);
    run.WriteWord(0);
    run.WriteCardinal(1);
    run.WriteWord(1);
    run.WriteWideString(u"Kunden-Nr := 1");
    run.WriteCardinal(64);
    s.push_back(run.Take());
    // Indexes, relation tables, links, searches and exports of the table.
    TCvdFormatter index = Begin(TCommand::CreateIndex);
    index.WriteWord(3);
    index.WriteString("ix");
    index.WriteString("Nr");
    index.WriteWord(0);
    index.WriteInteger(0);
    index.WriteInteger(0);
    s.push_back(index.Take());
    TCvdFormatter fields = Begin(TCommand::GetIndexFields);
    fields.WriteWord(3);
    fields.WriteString("ix");
    fields.WriteWord(32);
    fields.WriteWord(1);
    fields.WriteWord(0);
    s.push_back(fields.Take());
    TCvdFormatter rebuild = Begin(TCommand::RebuildIndex);
    rebuild.WriteWord(3);
    rebuild.WriteString("");
    rebuild.WriteWord(1);
    s.push_back(rebuild.Take());
    TCvdFormatter relationNames = Begin(TCommand::GetRelationTableNames);
    relationNames.WriteWord(3);
    relationNames.WriteWord(63);
    s.push_back(relationNames.Take());
    TCvdFormatter linkInfo = Begin(TCommand::GetLinkInfo);
    linkInfo.WriteWord(3);
    linkInfo.WriteWord(16);
    linkInfo.WriteWord(16);
    s.push_back(linkInfo.Take());
    TCvdFormatter search = Begin(TCommand::SearchFullText);
    search.WriteWord(1);
    // Sized by the constant, so the block keeps the length of a search record if that record
    // changes.
    search.WriteBlock(std::vector<uint8_t>(kFullTextSearchSize, 0));
    search.WriteWord(0);
    s.push_back(search.Take());
    TCvdFormatter relationCursor = Begin(TCommand::OpenRelationCursor);
    relationCursor.WriteWord(1);
    // A count of 0 goes with the empty block after it.
    relationCursor.WriteCardinal(0);
    relationCursor.WriteBlock(std::vector<uint8_t>{});
    relationCursor.WriteString("Nr");
    s.push_back(relationCursor.Take());
    TCvdFormatter entry = Begin(TCommand::SetRelationEntry);
    entry.WriteWord(1);
    entry.WriteInteger(1);
    entry.WriteInteger(0);
    entry.WriteInteger(2);
    s.push_back(entry.Take());
    TCvdFormatter master = Begin(TCommand::SetMasterCursor);
    // Both words carry 1, so the same number stands in both places, and the field Nr is named on
    // both sides.
    master.WriteWord(1);
    master.WriteWord(1);
    master.WriteInteger(0);
    master.WriteZString("Nr");
    master.WriteZString("Nr");
    s.push_back(master.Take());
    TCvdFormatter exported = Begin(TCommand::ExportToCvdTable);
    exported.WriteWord(1);
    exported.WriteString("Kopie");
    // One entry, followed by its two bytes: 1, 0 is the number 1 with the low byte first.
    exported.WriteCardinal(1);
    exported.WriteBlock(std::vector<uint8_t>{1, 0});
    exported.WriteString("");
    s.push_back(exported.Take());
    // Stands after the requests that use the index, since they would no longer find it.
    TCvdFormatter drop = Begin(TCommand::DropIndex);
    drop.WriteWord(3);
    drop.WriteString("ix");
    s.push_back(drop.Take());
    TCvdFormatter closeCursor = Begin(TCommand::CloseCursor);
    closeCursor.WriteWord(1);
    s.push_back(closeCursor.Take());
    // CloseTable must stay last in this list, because the three before it ask about the open
    // table.
    for (const TCommand c : {TCommand::GetTableInfo, TCommand::GetCheckCount,
                             TCommand::GetTableRecordCount, TCommand::CloseTable}) {
      TCvdFormatter r = Begin(c);
      r.WriteWord(1);
      s.push_back(r.Take());
    }
    seeds.push_back(s);
  }
  // Session calls with their buffer lengths, and one of each failure.
  {
    // Unlike the other two groups, this one does not open a database first.
    std::vector<std::vector<uint8_t>> s;
    TCvdFormatter names = Begin(TCommand::GetTableNames);
    names.WriteWord(1);
    names.WriteCardinal(100);
    s.push_back(names.Take());
    TCvdFormatter error = Begin(TCommand::GetLastError);
    error.WriteWord(1);
    error.WriteWord(255);
    s.push_back(error.Take());
    TCvdFormatter check = Begin(TCommand::GetCheck);
    check.WriteWord(5);
    check.WriteWord(2);
    s.push_back(check.Take());
    // Written as raw bytes because Begin takes only a TCommand. It ends after the two leading
    // words, with no arguments.
    s.push_back({0x01, 0x00, 0x92, 0x10});  // unknown
    // The last four bytes, low byte first, are 0x7FFFFFFF or 2147483647, and no data follows them.
    s.push_back({0x01, 0x00, 0xFE, 0x03, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0x7F});  // long count
    // Comes last because the requests before it need the session still open.
    TCvdFormatter close = Begin(TCommand::CloseSession);
    close.WriteWord(1);
    s.push_back(close.Take());
    seeds.push_back(s);
  }
  const std::filesystem::path root = std::filesystem::path(argv[1]) / "remote_request";
  std::filesystem::create_directories(root);
  // The file number is the position of the group, so a group inserted before another renumbers
  // those after it.
  for (size_t i = 0; i < seeds.size(); ++i) {
    // A fresh output for each group keeps the requests of one file apart from the next. Each part
    // is a whole request, and its u16 length limits it to 65535 bytes.
    cvd::fuzz::TFuzzOutput out;
    for (const auto& request : seeds[i]) out.Part(request);
    std::ofstream file(root / ("seed-" + std::to_string(i)), std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(out.Result().data()),
               static_cast<std::streamsize>(out.Result().size()));
  }
  return 0;
}
