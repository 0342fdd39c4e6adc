// The session of the accessor and cursor targets: the test language, one
// in-memory level-4 relation "Fuzz.dat" under handle 1 with a number and
// the three column kinds kept in chains (memo 2, blob 3, wide memo 4),
// open with every right.
#pragma once

#include <memory>

#include "engine/foundation/session/services.h"
#include "engine/storage/record/column_defs.h"
#include "engine/storage/record/column_type.h"
#include "engine/storage/testing/table/relation_doubles.h"

namespace cvd::fuzz {

class TChainRelationSession {
 public:
  TChainRelationSession() {
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Nr", 0u, ctLongInt));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Notiz", 0u, ctMemo));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Bild", 0u, ctBlob));
    relation.AddColumnPrototype(std::make_unique<TCvdColumnDef>("Text", 0u, ctWideMemo));
    relation.Open(false);
    relation.SetAccessMode(kamRights);
    services.SetSessionContext(&session);
    session.Register(1, relation);
  }
  ~TChainRelationSession() {
    if (relation.IsOpen()) relation.Close();
    services.SetSessionContext(nullptr);
  }
  TChainRelationSession(const TChainRelationSession&) = delete;
  TChainRelationSession& operator=(const TChainRelationSession&) = delete;

 private:
  // The engine of the services, made before them (they create the
  // language's objects through it): the test language only.
  struct TLanguage {
    TLanguage() { engine.Add<TCvdLanguageFactory>(factory); }
    test::TTestLanguageFactory factory;
    TCvdEngineParts engine;
  } language_;

 public:
  TCvdServices services{2, &language_.engine};
  test::TTestSessionContext session{services};
  test::TMemoryRelation relation{services, 4, "Fuzz.dat"};
};

}  // namespace cvd::fuzz
