/*
 * Pins down how failures and their texts reach the engine's callers. One part throws exceptions
 * and checks the code, description and message they carry; a table of throwing functions is run
 * through CurrentFailure, which turns the exception being handled into a code, an argument and a
 * file-layer flag. The other part compares the message catalogue with a separately typed list and
 * covers replacing, freeing, reloading and filling in texts. The catalogue is shared by the whole
 * process, so a test that changes it has to load it again before it ends.
 */
#include "engine/foundation/base/engine_error.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "engine/foundation/base/byte_stream.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/object_list.h"
#include "engine/foundation/base/precondition.h"
#include "platform/os/text_codec.h"

namespace cvd {
namespace {

TEST(EngineError, CarriesCodeDescriptionAndMessage) {
  try {
    // The argument is an 8-bit text. Byte 0xFC must become U+00FC in the wide description and
    // appear as 0xFC again in what(), so both directions of the conversion are covered.
    RaiseEngineError(19, std::string_view("Kunden.dat \xFC"));
    // Reached when nothing was thrown. FAIL records a fatal failure and returns from the test, so
    // it does not end up in the handler below.
    FAIL();
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), 19);
    EXPECT_EQ(e.Description(), u"Kunden.dat \u00FC");
    EXPECT_STREQ(e.what(), "Code = 19, Description = Kunden.dat \xFC");
  }
  // Negative numbers pass through as error codes, while positive ones such as 7 are no error and
  // give 0. The boundary value 0 is checked in the next test.
  EXPECT_EQ(ErrorCodeOf(-5), -5);
  EXPECT_EQ(ErrorCodeOf(7), 0);
}

TEST(EngineError, CodesOutsideTheCatalogueAreCarried) {
  // Building the exception object directly, without throwing it, is enough to check its message.
  // The description is the bare argument "Kunden", not the catalogue text of code 88 with the
  // argument filled in.
  ECvdEngine e(88, u"Kunden");
  EXPECT_STREQ(e.what(), "Code = 88, Description = Kunden");
  ECvdEngine outside(500, u"x");
  // 500 lies above the last catalogue code, 188, yet it is neither refused nor replaced by a
  // general code.
  EXPECT_EQ(outside.ErrorCode(), 500);
  EXPECT_EQ(ErrorCodeOf(-37), -37);
  EXPECT_EQ(ErrorCodeOf(0), 0);
}

// What one failure of each kind turns into, through the one routine.
struct TFailureCase {
  // Shown through SCOPED_TRACE when a check fails, since the rows share the same lines of test
  // code.
  const char* Name;
  // A plain function pointer; the lambdas in the table convert to it because they capture nothing.
  void (*Throw)();
  // The code handed to CurrentFailure for failures at file level, such as kErrWriteFailed while
  // writing. 0 means that the caller names no file operation.
  int FileFailure;
  // The code expected in the result. It equals FileFailure just for the kinds of exception that
  // give way to the caller's code; the others keep a code of their own.
  int16_t Code;
  const char* Argument;
  // Expected to be true where the code was taken from FileFailure, false where the exception
  // decided it or a default was used.
  bool FileLayer;
};

// The rows come in pairs where FileFailure matters. An engine error keeps its own code even inside
// a write: kErrDamaged stays kErrDamaged. ECvdFileFailure takes the caller's code, and
// kErrReadFailed when that is 0. A std::runtime_error also takes the caller's code, but falls back
// to kErrException. Memory shortage, broken preconditions, list errors, std::logic_error and a
// thrown int ignore the caller's code, so a programming error during a write is not reported as a
// disk problem. A new kind of exception needs a row with a code and one with 0 if it can yield to
// the caller.
const TFailureCase kFailureCases[] = {
    {"engine error", [] { RaiseEngineError(kErrTableNotFound, std::string_view("Kunden")); }, 0,
     kErrTableNotFound, "Kunden", false},
    {"engine error in a write", [] { RaiseEngineError(kErrDamaged, std::string_view("K")); },
     kErrWriteFailed, kErrDamaged, "K", false},
    {"file failure", [] { throw ECvdFileFailure("tile"); }, 0, kErrReadFailed, "tile", false},
    {"file failure in a write", [] { throw ECvdFileFailure("tile"); }, kErrWriteFailed,
     kErrWriteFailed, "tile", true},
    {"stream write", [] { throw EhvStreamWriteError(); }, 0, kErrWriteFailed,
     "Stream write error", false},
    {"out of memory", [] { throw std::bad_alloc(); }, kErrReadFailed, kErrOutOfMemory, "", false},
    {"broken precondition", [] { Precondition(false, "Invalid state"); }, kErrReadFailed,
     kErrInternal, "Invalid state", false},
    {"list index", [] { throw EhvListError(3); }, kErrWriteFailed, kErrInternal,
     "List index out of bounds (3)", false},
    {"logic error", [] { throw std::logic_error("bad"); }, kErrWriteFailed, kErrInternal, "bad",
     false},
    {"standard failure", [] { throw std::runtime_error("disk"); }, 0, kErrException, "disk", false},
    {"standard failure in a read", [] { throw std::runtime_error("disk"); }, kErrReadFailed,
     kErrReadFailed, "disk", true},
    {"anything", [] { throw 42; }, kErrReadFailed, kErrInternal, "", false},
};

TEST(EngineError, EveryExceptionBecomesItsCode) {
  for (const TFailureCase& c : kFailureCases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Throw();
      // Since FAIL returns from the test, a row that throws nothing also keeps the rows after it
      // from running.
      FAIL();
    } catch (...) {
      // CurrentFailure receives no exception object, so it has to be called while the exception is
      // still being handled. After the closing brace of the handler there would be nothing left to
      // examine.
      const TCvdFailure failure = CurrentFailure(c.FileFailure);
      EXPECT_EQ(failure.Code, c.Code);
      EXPECT_EQ(failure.Argument, c.Argument);
      EXPECT_EQ(failure.FileLayer, c.FileLayer);
    }
  }
}

TEST(EngineError, EveryEngineExceptionHasTheOneRoot) {
  // A broken precondition carries the caller's message alone.
  try {
    Precondition(false, "Invalid time stamp in CompareTimeStamps");
    FAIL();
  } catch (const ECvdEngine& e) {
    EXPECT_EQ(e.ErrorCode(), kErrInternal);
    // The text stands without the "Code = ..., Description = ..." frame that errors from
    // RaiseEngineError carry, although the exception has a code as well.
    EXPECT_STREQ(e.what(), "Invalid time stamp in CompareTimeStamps");
  }
  // EXPECT_THROW also accepts classes derived from the named one. The three lines thus check the
  // inheritance: a handler for ECvdEngine catches list errors and file failures, and one for
  // ECvdFileFailure catches stream read errors too. Changing a base class would let such
  // exceptions slip past existing handlers.
  EXPECT_THROW(throw EhvListError(1), ECvdEngine);
  // EhvStreamReadError belongs to the file failures, so code that handles ECvdFileFailure covers
  // failed stream reads without naming them.
  EXPECT_THROW(throw EhvStreamReadError(), ECvdFileFailure);
  EXPECT_THROW(throw ECvdFileFailure("x"), ECvdEngine);
}

// Typed as UTF-8 and converted, so a wrong byte in the built-in Windows-1252
// table cannot hide behind the same mistake here.
// clang-format off
const char* const kExpectedUtf8[kEngineMessageCount] = {
    "Kann Datei \"%s\" nicht öffnen",  // 1
    "Fehler beim Lesen aus Datei \"%s\"",  // 2
    "Fehler beim Schreiben in Datei \"%s\"",  // 3
    "Eintragen in Index \"%s\" nicht möglich",  // 4
    "Löschen aus Index \"%s\" nicht möglich",  // 5
    "Index \"%s\" nicht vorhanden",  // 6
    "Die Suchbedingung ist ungültig: %s",  // 7
    "Import-Fehler",  // 8
    "Fehler in Ausgabeformat",  // 9
    "Fehler beim Schließen der Datei \"%s\"",  // 10
    "Index-Information zu groß",  // 11
    "Fehler beim Öffnen des Index \"%s\"",  // 12
    "Index \"%s\" passt nicht zur Tabelle",  // 13
    "\"%s\" ist kein Datenfeld",  // 14
    "",  // 15
    "Tabellen in unterschiedlichen Datenbanken können nicht verknüpft werden",  // 16
    "",  // 17
    "Ungültiger Handle für Textdatei",  // 18
    "Datensatz nicht gefunden",  // 19
    "Modul \"%s\" nicht gefunden. (Falls es sich um einen Aufruf von ExecMacro handelt, ersetzen Sie diesen durch einen direkten Aufruf, da ExecMacro nicht mehr empfohlen wird. Lesen Sie die Online-Hilfe zu ExecMacro)",  // 20
    "",  // 21
    "Indexdatei \"%s\" existiert bereits",  // 22
    "Index \"%s\" bereits geöffnet",  // 23
    "",  // 24
    "Syntax-Fehler im Ausdruck \"%s\"",  // 25
    "Illegaler Dateiname",  // 26
    "",  // 27
    "Fehlerhafte Definition für Index \"%s\"",  // 28
    "Falsche Programmversion",  // 29
    "Datensätze müssen bezüglich \"%s\" eindeutig sein",  // 30
    "Memo-Datei \"%s\" kann nicht geöffnet werden",  // 31
    "Memo- und Blobfelder nicht zulässig",  // 32
    "Fehler beim Schreiben des Memos",  // 33
    "Berechtigung für diese Operation nicht vorhanden",  // 34
    "Eine Tabelle namens \"%s\" ist bereits geöffnet",  // 35
    "\"%s\" ist kein gültiger Zugriff für die Tabelle",  // 36
    "Datei nicht gefunden oder Zugriff verweigert: \"%s\"",  // 37
    "Die angegebenen Zugangsdaten sind ungültig",  // 38
    "",  // 39
    "",  // 40
    "Ausdruck nicht vollständig",  // 41
    "Operator passt nicht zu Operand: %s",  // 42
    "Der Wert ist außerhalb des erlaubten Bereichs",  // 43
    "Typen stimmen nicht überein: %s",  // 44
    "Die Zeichenfolge \"%s\" ist hier nicht erlaubt",  // 45
    "\"%s\" ist keine gültige Zahl",  // 46
    "\"%s\" kann keine NULL-Werte aufnehmen",  // 47
    "Logischer Operand fehlt",  // 48
    "Parameter \"%s\" hat einen ungültigen Wert",  // 49
    "Unbekannter Bezeichner \"%s\"",  // 50
    "Array-Variable erwartet",  // 51
    "Unbekannter Fehler: %s",  // 52
    "Zu viele Variablen",  // 53
    "'=' fehlt",  // 54
    "Zahl erwartet",  // 55
    "\"%s\" erwartet",  // 56
    "Die Anzahl der angegebenen Tabellenspalten passt nicht",  // 57
    "Tabellenname oder -nummer ist ungültig",  // 58
    "Anzahl der Tabellenspalten überschreitet 1000 oder Datensatzgröße über 32 KB",  // 59
    "Der Ausdruck ist zu lang oder enthält zu viele verschachtelte Ebenen",  // 60
    "Hierarchischer Index hat zu viele Ebenen (Maximum ist 10 bzw. 256 für Level 3 bzw. Level 4 Tabellen)",  // 61
    "",  // 62
    "",  // 63
    "Tabelle enthält keine Auto-Nummer-Spalte",  // 64
    "Datei nicht gefunden bei L(NAME) oder R(NAME)",  // 65
    "Das Recht zum Restrukturieren der Tabelle fehlt",  // 66
    "Die Anzahl der Index überschreitet das Maximum",  // 67
    "Auswahl ist leer",  // 68
    "Formel nicht spezifiziert",  // 69
    "Ungültige Bereichs-Überprüfung",  // 70
    "Bezeichner \"%s\" ist doppelt definiert",  // 71
    "Tabellen-Datei \"%s\" existiert bereits",  // 72
    "Tabelle kann bis zu 9 indizierte Koppelfelder enthalten",  // 73
    "Nur 15 Stellen erlaubt",  // 74
    "Ausdrücke und Befehle dürfen nicht länger als 255 Zeichen lang sein",  // 75
    "Nur ein N-Feld erlaubt",  // 76
    "Zu wenig Platzhalter",  // 77
    "Zu viele Platzhalter",  // 78
    "Zu wenig Platz auf der Seite",  // 79
    "Nur ein ID_Index erlaubt",  // 80
    "Der Wert ist außerhalb des zugelassenen Bereichs",  // 81
    "Der Befehl \"%s\" darf hier nicht benutzt werden",  // 82
    "Datenfeld nicht gefunden: %s",  // 83
    "Kein ID-Index festgelegt",  // 84
    "Keine Definition",  // 85
    "Report-Bereichen müssen die Reihenfolge Prolog, Kopf, Fuß, Gruppe, Daten, Epilog einhalten und der Modul-Typ (Report, Serienbrief, Class) muss in der ersten Zeile stehen",  // 86
    "Ungültiger Zugriff",  // 87
    "Tabelle \"%s\" nicht gefunden",  // 88
    "Variable erwartet",  // 89
    "Fehler beim Schreiben in den Index",  // 90
    "Fehler beim Lesen aus dem Index \"%s\"",  // 91
    "Ende des Unterreports nicht gefunden",  // 92
    "Kommando in diesem Bereich nicht erlaubt",  // 93
    "Es können nicht mehr als 255 Tabellen pro Sitzung geöffnet werden",  // 94
    "Index \"%s\" ist defekt und muss gelöscht werden",  // 95
    "",  // 96
    "Der Block \"%s\" ist nicht korrekt abgeschlossen",  // 97
    "Fehlerhafte Indexdefinition \"%s\"",  // 98
    "Speicher reicht nicht aus",  // 99
    "",  // 100
    "Prozeduren dürfen nicht verschachtelt werden",  // 101
    "\"endproc\" erwartet",  // 102
    "Tabelle \"%s\" wird von dieser oder einer anderen Anwendungen noch benutzt",  // 103
    "Tabelle ist von einer anderen Sitzung gesperrt",  // 104
    "Datensatz wird bereits editiert",  // 105
    "Fehler beim Einloggen",  // 106
    "Ungültige Verbindungs-Id",  // 107
    "Timeout-Fehler",  // 108
    "Unbekannter Fehler im Netz",  // 109
    "Locking-Fehler",  // 110
    "Blob-Datei \"%s\" kann nicht geöffnet werden",  // 111
    "Memo defekt",  // 112
    "Blob defekt",  // 113
    "Operation abgebrochen",  // 114
    "Kein Schreibrecht auf Datei",  // 115
    "Index noch in Gebrauch",  // 116
    "Das Merkmal wird in Tabellen mit diesem Level nicht unterstützt",  // 117
    "Die externen Prozedur \"%s\" hat entweder eine Ausnahme ausgelöst oder die dllproc-Deklaration ist nicht korrekt",  // 118
    "Externe Prozedur nicht gefunden: %s",  // 119
    "ODBC konnte nicht initialisiert werden",  // 120
    "Die ODBC-Datenquelle kann nicht geöffnet werden",  // 121
    "Bei der SQL-Abfrage ist ein Fehler aufgetreten",  // 122
    "Ausnahme: %s",  // 123
    "Veraltete Version der Tabellen-Datei. Bitte reparieren Sie die Tabelle mit einer aktuellen Version von CorvoDB Viewer und versuchen Sie es erneut",  // 124
    "Einer Konstanten kann nichts zugewiesen werden",  // 125
    "Diese Prozedur benötigt ein Objekt, für das sie ausgeführt werden kann",  // 126
    "Array hat zuviele Elemente (bis zu 16 MB möglich)",  // 127
    "Die Volltext-Suchbedingung enthält einen Fehler",  // 128
    "Die Version der dBase-Datei ist unbekannt",  // 129
    "Die Datei wird noch von einem anderen Anwender benutzt",  // 130
    "",  // 131
    "Unbekannte Klasse \"%s\"",  // 132
    "Ungültige Objekt-Referenz",  // 133
    "Tabelle hat eine unbekannte Version (Level > 5) oder Dateikopf ist beschädigt",  // 134
    "%s",  // 135
    "Methode oder Eigenschaft \"%s\" nicht gefunden",  // 136
    "\"%s\" ist kein gültiges Datum",  // 137
    "Sprachtreiber \"%s\" wurde nicht gefunden, ist eine alte Version oder entspricht nicht der Spezifikation",  // 138
    "Das Argument einer Aggregations-Funktion muss nummerisch sein",  // 139
    "\"%s\" ist keine gültige Zeitangabe",  // 140
    "Kein Recht, Datei \"%s\" zu erstellen",  // 141
    "Kein Recht, Datei %s zu lesen",  // 142
    "Feld \"%s\" hat die Größe null",  // 143
    "Unbekannter Feldtyp %s",  // 144
    "Auto-Nummer-Feld \"%s\" hat keine Anzeige",  // 145
    "Der Verbund \"%s\" enthält ein inkompabibles Feld-Paar",  // 146
    "Alle Tabellen einer Sitzung müssen den selben Sprachtreiber benutzen",  // 147
    "",  // 148
    "Kein Recht, einen Index zu erstellen",  // 149
    "Die Liste der Werte enthält mehr Einträge als die Liste der Spalten",  // 150
    "Equate join hat genau eine Tabelle auf jeder Seite des =",  // 151
    "DBase III-Dateien können diese Datenstruktur nicht aufnehmen",  // 152
    "Fehler in externer Tabelle: %s",  // 153
    "Relations-Tabelle für \"%s\" konnte nicht geöffnet werden",  // 154
    "Mindestens eine Datei konnte nicht gelöscht werden (\"%s\")",  // 155
    "Memo/Blob-Datei überschreitet maximale Größe",  // 156
    "AutoInc-Feld darf nicht geändert werden",  // 157
    "\"%s\" ist kein gültiger Zeitstempel",  // 158
    "Sprachtreiber \"%s\" wird vom Betriebssystem nicht unterstützt",  // 159
    "Schreibrecht für Tabelle %s fehlt",  // 160
    "Die Auswertung des Ausdrucks liefert keinen Wert",  // 161
    "Das Datenfeld \"%s\" hat nicht den erforderlichen Typ",  // 162
    "",  // 163
    "\"%s\" ist kein bekannter Typ für Variablen und Parameter",  // 164
    "Fehler bei der Ausführung einer OLE-Funktion: %s",  // 165
    "Modul benutzt sich indirekt selbst",  // 166
    "Der Datensatz verletzt eine Gültigkeitsbedingung: \"%s\"",  // 167
    "Blob-Feld erwartet",  // 168
    "Memo-Feld erwartet",  // 169
    "Es liegen Sperren für Tabelle \"%s\" vor",  // 170
    "Die maximale Kapazität für \"%s\" ist erreicht",  // 171
    "Die nicht aggregierten Ausdrücke in der SELECT-Klausel müssen mit der GROUP By-Klausel übereinstimmen, aber \"%s\" tut das nicht",  // 172
    "\"%s\" ist kein gültiger Bezeichner (maximale Länge ist 40 und Spaltennamen für Level 3 und vorher dürfen weder Leerzeichen noch andere Sonderzeichen enthalten)",  // 173
    "Der Bezeichner \"%s\" ist nicht eindeutig. Bitte stellen Sie Feldnamen den Tabellennamen voran und fügen Sie ein Dollar-Zeichen ($) hinzu, um zwischen Feldern und Variablen oder Prozeduren zu unterscheiden",  // 174
    "Auf die Tabelle \"%s\" wird von dieser Sitzung noch zugegriffen",  // 175
    "\"%s\" is kein gültiger Index-Name. Index-Namen müssen gültige CorvoDB Bezeichner sein und dürfen nicht mit \"sys\" oder \"tmpIdx\" beginnen\"",  // 176
    "Nicht genügend Argumente für Prozeduraufruf angegeben",  // 177
    "Division durch 0",  // 178
    "Für die Integritätsregel \"%s\" wurde keine Zeile in der Vater-Tabelle gefunden",  // 179
    "Die Operation verletzt die Integritätsregel \"%s\"",  // 180
    "Der Datensatz ist nicht im Editiermodus (rufen Sie NewRec oder ModifyRec auf)",  // 181
    "Der Kursor steht nicht auf einem gültigen Datensatz",  // 182
    "Es läuft schon eine Transaktion",  // 183
    "Die Eltern-Tabelle \"%s\" konnte entweder nicht gefunden oder nicht geöffnet werden",  // 184
    "Die Sperren-Datei \"%s\" ist entweder ungültig oder nicht kompatibel mit dieser Anwendung. Löschen Sie es und versuchen Sie es erneut",  // 185
    "Das Passwort ist ungültig (zu kurz, zu lang oder der nummerische Schlüssel fehlt bei klassischer Verschlüsselung)",  // 186
    "Dieses Funktionsmerkmal wird nicht unterstützt",  // 187
    "Elemente der ORDER BY-Klausel müssen sich auf Spalten der Ergebnistabelle beziehen",  // 188
};
// clang-format on

TEST(EngineMessages, EveryCodeHasItsExactText) {
  for (int code = 1; code <= kEngineMessageCount; ++code) {
    // Codes count from 1 and the array from 0, so code 1 is compared with element 0 and code 188
    // with element 187. An entry inserted or dropped in the list shifts every later comparison;
    // the code in the failure text shows where the shift begins. The expected text is converted to
    // the 8-bit form in which EngineMessage answers.
    EXPECT_EQ(EngineMessage(code), os::Utf8ToAnsi(kExpectedUtf8[code - 1])) << "code " << code;
  }
}

TEST(EngineMessages, UmlautsAreWindows1252Bytes) {
  // These bytes are written by hand and do not pass through Utf8ToAnsi, so an error in that
  // conversion cannot hide here. The literal is split because a hex escape takes in as many hex
  // digits as follow: without the break, the two letters f of "ffnen" would be read as part of
  // \xF6.
  EXPECT_EQ(EngineMessage(1),
            "Kann Datei \"%s\" nicht \xF6"
            "ffnen");
  // Split for the same reason: the e of "en" is a hex digit and would otherwise be drawn into the
  // \xDF escape.
  EXPECT_EQ(EngineMessage(10),
            "Fehler beim Schlie\xDF"
            "en der Datei \"%s\"");
}

TEST(EngineMessages, CodesWithoutTextAreEmpty) {
  // The list has numbers on both sides of the valid range, -1 and 0 below it and 189 and 9999
  // above it, and between them the codes whose entry in the expected list is empty. A code that
  // gains a text has to leave this list.
  for (int code : {-1, 0, 15, 17, 21, 24, 27, 39, 40, 62, 63, 96, 100, 131, 148, 163, 189, 9999}) {
    EXPECT_EQ(EngineMessage(code), "") << "code " << code;
    // An argument does not turn a missing text into a message: the result stays empty instead of
    // holding just "x".
    EXPECT_EQ(FormatEngineMessage(code, "x"), "") << "code " << code;
  }
}

TEST(EngineMessages, LongestTextIsWholeAndLongTextsAreCut) {
  // The length counts 8-bit characters of the converted text, so each umlaut adds one, not the two
  // bytes it takes in UTF-8.
  EXPECT_EQ(EngineMessage(20).size(), 210u);
  // A replacement text is cut at 255 characters, so 300 letters leave 255. The built-in text of
  // 210 characters lies below that limit and is kept whole.
  SetEngineMessage(20, std::string(300, 'a'));
  EXPECT_EQ(EngineMessage(20), std::string(255, 'a'));
  FreeEngineMessages();
  // After freeing, a lookup gives an empty text; it neither fails nor loads the catalogue again by
  // itself.
  EXPECT_EQ(EngineMessage(1), "");
  // Loading brings back the built-in texts and drops the replacement made above. Without this
  // call, later tests in the same process that look up a message would find the empty table.
  LoadEngineMessages();
  EXPECT_EQ(EngineMessage(20).size(), 210u);
  // Code 1 was never replaced, just freed, so this shows that loading restores the catalogue and
  // not merely the entry that was overwritten.
  EXPECT_EQ(EngineMessage(1), os::Utf8ToAnsi(kExpectedUtf8[0]));
}

TEST(EngineMessages, FormattingPutsTheArgumentInPlaceOfTheOnlyPlaceholder) {
  EXPECT_EQ(FormatEngineMessage(37, "C:\\Daten\\Kunden.dat"),
            "Datei nicht gefunden oder Zugriff verweigert: \"C:\\Daten\\Kunden.dat\"");
  // An argument that looks like a format never gets interpreted.
  EXPECT_EQ(FormatEngineMessage(135, "%s %d %n"), "%s %d %n");
  // A text without a placeholder comes back unchanged and the argument is dropped, so callers may
  // pass one without knowing whether the code uses it.
  EXPECT_EQ(FormatEngineMessage(19, "ignored"), "Datensatz nicht gefunden");
  // Replacement stops after the first placeholder: the second %s stays as literal text and is not
  // filled with the same argument again.
  EXPECT_EQ(SubstituteArgument("a %s b %s", "X"), "a X b %s");
}

TEST(EngineMessages, ConcurrentReadersSeeTheWholeTable) {
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    // The lambda captures nothing; the four threads share just the message table. Each makes 200
    // passes over 188 codes, 37600 lookups, which gives overlapping reads a good chance to occur.
    readers.emplace_back([] {
      for (int round = 0; round < 200; ++round) {
        // The results are discarded, as the threads make no checks of their own. Trouble in
        // concurrent lookups would show as a crash, as a report from a race detector, or in the
        // check after the join.
        for (int code = 1; code <= kEngineMessageCount; ++code) (void)EngineMessage(code);
      }
    });
  }
  // Every thread has to be joined before the vector is destroyed, because destroying a std::thread
  // that is still joinable ends the process through std::terminate.
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(EngineMessage(19), "Datensatz nicht gefunden");
}

}  // namespace
}  // namespace cvd
