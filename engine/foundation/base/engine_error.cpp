// The engine's exception, the error-code helpers and the message catalogue.
//
// The catalogue texts are Windows-1252 bytes written as escapes, so the
// stored bytes do not depend on the encoding of this source file.
#include "engine/foundation/base/engine_error.h"

#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/base/precondition.h"

#include <array>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "platform/os/text_codec.h"

namespace cvd {

namespace {

std::string FormatEngineErrorMessage(int16_t code, const std::u16string& description) {
  return "Code = " + std::to_string(code) + ", Description = " + os::WideToAnsi(description);
}

// ---------------------------------------------------------------------------
// Built-in catalogue: codes in ascending order; codes not listed have no text.
// ---------------------------------------------------------------------------

struct TEngineMessageSource {
  int code;
  const char* text;
};

// clang-format off
constexpr TEngineMessageSource kEngineMessageSource[] = {
    {1, "Kann Datei \"%s\" nicht \xF6" "ffnen"},
    {2, "Fehler beim Lesen aus Datei \"%s\""},
    {3, "Fehler beim Schreiben in Datei \"%s\""},
    {4, "Eintragen in Index \"%s\" nicht m\xF6glich"},
    {5, "L\xF6schen aus Index \"%s\" nicht m\xF6glich"},
    {6, "Index \"%s\" nicht vorhanden"},
    {7, "Die Suchbedingung ist ung\xFCltig: %s"},
    {8, "Import-Fehler"},
    {9, "Fehler in Ausgabeformat"},
    {10, "Fehler beim Schlie\xDF" "en der Datei \"%s\""},
    {11, "Index-Information zu gro\xDF"},
    {12, "Fehler beim \xD6" "ffnen des Index \"%s\""},
    {13, "Index \"%s\" passt nicht zur Tabelle"},
    {14, "\"%s\" ist kein Datenfeld"},
    {16, "Tabellen in unterschiedlichen Datenbanken k\xF6nnen nicht verkn\xFCpft werden"},
    {18, "Ung\xFCltiger Handle f\xFCr Textdatei"},
    {19, "Datensatz nicht gefunden"},
    {20, "Modul \"%s\" nicht gefunden. (Falls es sich um einen Aufruf von ExecMacro handelt, ersetzen Sie diesen durch einen direkten Aufruf, da ExecMacro nicht mehr empfohlen wird. Lesen Sie die Online-Hilfe zu ExecMacro)"},
    {22, "Indexdatei \"%s\" existiert bereits"},
    {23, "Index \"%s\" bereits ge\xF6" "ffnet"},
    {25, "Syntax-Fehler im Ausdruck \"%s\""},
    {26, "Illegaler Dateiname"},
    {28, "Fehlerhafte Definition f\xFCr Index \"%s\""},
    {29, "Falsche Programmversion"},
    {30, "Datens\xE4tze m\xFCssen bez\xFCglich \"%s\" eindeutig sein"},
    {31, "Memo-Datei \"%s\" kann nicht ge\xF6" "ffnet werden"},
    {32, "Memo- und Blobfelder nicht zul\xE4ssig"},
    {33, "Fehler beim Schreiben des Memos"},
    {34, "Berechtigung f\xFCr diese Operation nicht vorhanden"},
    {35, "Eine Tabelle namens \"%s\" ist bereits ge\xF6" "ffnet"},
    {36, "\"%s\" ist kein g\xFCltiger Zugriff f\xFCr die Tabelle"},
    {37, "Datei nicht gefunden oder Zugriff verweigert: \"%s\""},
    {38, "Die angegebenen Zugangsdaten sind ung\xFCltig"},
    {41, "Ausdruck nicht vollst\xE4ndig"},
    {42, "Operator passt nicht zu Operand: %s"},
    {43, "Der Wert ist au\xDF" "erhalb des erlaubten Bereichs"},
    {44, "Typen stimmen nicht \xFC" "berein: %s"},
    {45, "Die Zeichenfolge \"%s\" ist hier nicht erlaubt"},
    {46, "\"%s\" ist keine g\xFCltige Zahl"},
    {47, "\"%s\" kann keine NULL-Werte aufnehmen"},
    {48, "Logischer Operand fehlt"},
    {49, "Parameter \"%s\" hat einen ung\xFCltigen Wert"},
    {50, "Unbekannter Bezeichner \"%s\""},
    {51, "Array-Variable erwartet"},
    {52, "Unbekannter Fehler: %s"},
    {53, "Zu viele Variablen"},
    {54, "'=' fehlt"},
    {55, "Zahl erwartet"},
    {56, "\"%s\" erwartet"},
    {57, "Die Anzahl der angegebenen Tabellenspalten passt nicht"},
    {58, "Tabellenname oder -nummer ist ung\xFCltig"},
    {59, "Anzahl der Tabellenspalten \xFC" "berschreitet 1000 oder Datensatzgr\xF6\xDF" "e \xFC" "ber 32 KB"},
    {60, "Der Ausdruck ist zu lang oder enth\xE4lt zu viele verschachtelte Ebenen"},
    {61, "Hierarchischer Index hat zu viele Ebenen (Maximum ist 10 bzw. 256 f\xFCr Level 3 bzw. Level 4 Tabellen)"},
    {64, "Tabelle enth\xE4lt keine Auto-Nummer-Spalte"},
    {65, "Datei nicht gefunden bei L(NAME) oder R(NAME)"},
    {66, "Das Recht zum Restrukturieren der Tabelle fehlt"},
    {67, "Die Anzahl der Index \xFC" "berschreitet das Maximum"},
    {68, "Auswahl ist leer"},
    {69, "Formel nicht spezifiziert"},
    {70, "Ung\xFCltige Bereichs-\xDC" "berpr\xFC" "fung"},
    {71, "Bezeichner \"%s\" ist doppelt definiert"},
    {72, "Tabellen-Datei \"%s\" existiert bereits"},
    {73, "Tabelle kann bis zu 9 indizierte Koppelfelder enthalten"},
    {74, "Nur 15 Stellen erlaubt"},
    {75, "Ausdr\xFC" "cke und Befehle d\xFCrfen nicht l\xE4nger als 255 Zeichen lang sein"},
    {76, "Nur ein N-Feld erlaubt"},
    {77, "Zu wenig Platzhalter"},
    {78, "Zu viele Platzhalter"},
    {79, "Zu wenig Platz auf der Seite"},
    {80, "Nur ein ID_Index erlaubt"},
    {81, "Der Wert ist au\xDF" "erhalb des zugelassenen Bereichs"},
    {82, "Der Befehl \"%s\" darf hier nicht benutzt werden"},
    {83, "Datenfeld nicht gefunden: %s"},
    {84, "Kein ID-Index festgelegt"},
    {85, "Keine Definition"},
    {86, "Report-Bereichen m\xFCssen die Reihenfolge Prolog, Kopf, Fu\xDF, Gruppe, Daten, Epilog einhalten und der Modul-Typ (Report, Serienbrief, Class) muss in der ersten Zeile stehen"},
    {87, "Ung\xFCltiger Zugriff"},
    {88, "Tabelle \"%s\" nicht gefunden"},
    {89, "Variable erwartet"},
    {90, "Fehler beim Schreiben in den Index"},
    {91, "Fehler beim Lesen aus dem Index \"%s\""},
    {92, "Ende des Unterreports nicht gefunden"},
    {93, "Kommando in diesem Bereich nicht erlaubt"},
    {94, "Es k\xF6nnen nicht mehr als 255 Tabellen pro Sitzung ge\xF6" "ffnet werden"},
    {95, "Index \"%s\" ist defekt und muss gel\xF6scht werden"},
    {97, "Der Block \"%s\" ist nicht korrekt abgeschlossen"},
    {98, "Fehlerhafte Indexdefinition \"%s\""},
    {99, "Speicher reicht nicht aus"},
    {101, "Prozeduren d\xFCrfen nicht verschachtelt werden"},
    {102, "\"endproc\" erwartet"},
    {103, "Tabelle \"%s\" wird von dieser oder einer anderen Anwendungen noch benutzt"},
    {104, "Tabelle ist von einer anderen Sitzung gesperrt"},
    {105, "Datensatz wird bereits editiert"},
    {106, "Fehler beim Einloggen"},
    {107, "Ung\xFCltige Verbindungs-Id"},
    {108, "Timeout-Fehler"},
    {109, "Unbekannter Fehler im Netz"},
    {110, "Locking-Fehler"},
    {111, "Blob-Datei \"%s\" kann nicht ge\xF6" "ffnet werden"},
    {112, "Memo defekt"},
    {113, "Blob defekt"},
    {114, "Operation abgebrochen"},
    {115, "Kein Schreibrecht auf Datei"},
    {116, "Index noch in Gebrauch"},
    {117, "Das Merkmal wird in Tabellen mit diesem Level nicht unterst\xFCtzt"},
    {118, "Die externen Prozedur \"%s\" hat entweder eine Ausnahme ausgel\xF6st oder die dllproc-Deklaration ist nicht korrekt"},
    {119, "Externe Prozedur nicht gefunden: %s"},
    {120, "ODBC konnte nicht initialisiert werden"},
    {121, "Die ODBC-Datenquelle kann nicht ge\xF6" "ffnet werden"},
    {122, "Bei der SQL-Abfrage ist ein Fehler aufgetreten"},
    {123, "Ausnahme: %s"},
    {124, "Veraltete Version der Tabellen-Datei. Bitte reparieren Sie die Tabelle mit einer aktuellen Version von CorvoDB Viewer und versuchen Sie es erneut"},
    {125, "Einer Konstanten kann nichts zugewiesen werden"},
    {126, "Diese Prozedur ben\xF6tigt ein Objekt, f\xFCr das sie ausgef\xFChrt werden kann"},
    {127, "Array hat zuviele Elemente (bis zu 16 MB m\xF6glich)"},
    {128, "Die Volltext-Suchbedingung enth\xE4lt einen Fehler"},
    {129, "Die Version der dBase-Datei ist unbekannt"},
    {130, "Die Datei wird noch von einem anderen Anwender benutzt"},
    {132, "Unbekannte Klasse \"%s\""},
    {133, "Ung\xFCltige Objekt-Referenz"},
    {134, "Tabelle hat eine unbekannte Version (Level > 5) oder Dateikopf ist besch\xE4" "digt"},
    {135, "%s"},
    {136, "Methode oder Eigenschaft \"%s\" nicht gefunden"},
    {137, "\"%s\" ist kein g\xFCltiges Datum"},
    {138, "Sprachtreiber \"%s\" wurde nicht gefunden, ist eine alte Version oder entspricht nicht der Spezifikation"},
    {139, "Das Argument einer Aggregations-Funktion muss nummerisch sein"},
    {140, "\"%s\" ist keine g\xFCltige Zeitangabe"},
    {141, "Kein Recht, Datei \"%s\" zu erstellen"},
    {142, "Kein Recht, Datei %s zu lesen"},
    {143, "Feld \"%s\" hat die Gr\xF6\xDF" "e null"},
    {144, "Unbekannter Feldtyp %s"},
    {145, "Auto-Nummer-Feld \"%s\" hat keine Anzeige"},
    {146, "Der Verbund \"%s\" enth\xE4lt ein inkompabibles Feld-Paar"},
    {147, "Alle Tabellen einer Sitzung m\xFCssen den selben Sprachtreiber benutzen"},
    {149, "Kein Recht, einen Index zu erstellen"},
    {150, "Die Liste der Werte enth\xE4lt mehr Eintr\xE4ge als die Liste der Spalten"},
    {151, "Equate join hat genau eine Tabelle auf jeder Seite des ="},
    {152, "DBase III-Dateien k\xF6nnen diese Datenstruktur nicht aufnehmen"},
    {153, "Fehler in externer Tabelle: %s"},
    {154, "Relations-Tabelle f\xFCr \"%s\" konnte nicht ge\xF6" "ffnet werden"},
    {155, "Mindestens eine Datei konnte nicht gel\xF6scht werden (\"%s\")"},
    {156, "Memo/Blob-Datei \xFC" "berschreitet maximale Gr\xF6\xDF" "e"},
    {157, "AutoInc-Feld darf nicht ge\xE4ndert werden"},
    {158, "\"%s\" ist kein g\xFCltiger Zeitstempel"},
    {159, "Sprachtreiber \"%s\" wird vom Betriebssystem nicht unterst\xFCtzt"},
    {160, "Schreibrecht f\xFCr Tabelle %s fehlt"},
    {161, "Die Auswertung des Ausdrucks liefert keinen Wert"},
    {162, "Das Datenfeld \"%s\" hat nicht den erforderlichen Typ"},
    {164, "\"%s\" ist kein bekannter Typ f\xFCr Variablen und Parameter"},
    {165, "Fehler bei der Ausf\xFChrung einer OLE-Funktion: %s"},
    {166, "Modul benutzt sich indirekt selbst"},
    {167, "Der Datensatz verletzt eine G\xFCltigkeitsbedingung: \"%s\""},
    {168, "Blob-Feld erwartet"},
    {169, "Memo-Feld erwartet"},
    {170, "Es liegen Sperren f\xFCr Tabelle \"%s\" vor"},
    {171, "Die maximale Kapazit\xE4t f\xFCr \"%s\" ist erreicht"},
    {172, "Die nicht aggregierten Ausdr\xFC" "cke in der SELECT-Klausel m\xFCssen mit der GROUP By-Klausel \xFC" "bereinstimmen, aber \"%s\" tut das nicht"},
    {173, "\"%s\" ist kein g\xFCltiger Bezeichner (maximale L\xE4nge ist 40 und Spaltennamen f\xFCr Level 3 und vorher d\xFCrfen weder Leerzeichen noch andere Sonderzeichen enthalten)"},
    {174, "Der Bezeichner \"%s\" ist nicht eindeutig. Bitte stellen Sie Feldnamen den Tabellennamen voran und f\xFCgen Sie ein Dollar-Zeichen ($) hinzu, um zwischen Feldern und Variablen oder Prozeduren zu unterscheiden"},
    {175, "Auf die Tabelle \"%s\" wird von dieser Sitzung noch zugegriffen"},
    {176, "\"%s\" is kein g\xFCltiger Index-Name. Index-Namen m\xFCssen g\xFCltige CorvoDB Bezeichner sein und d\xFCrfen nicht mit \"sys\" oder \"tmpIdx\" beginnen\""},
    {177, "Nicht gen\xFCgend Argumente f\xFCr Prozeduraufruf angegeben"},
    {178, "Division durch 0"},
    {179, "F\xFCr die Integrit\xE4tsregel \"%s\" wurde keine Zeile in der Vater-Tabelle gefunden"},
    {180, "Die Operation verletzt die Integrit\xE4tsregel \"%s\""},
    {181, "Der Datensatz ist nicht im Editiermodus (rufen Sie NewRec oder ModifyRec auf)"},
    {182, "Der Kursor steht nicht auf einem g\xFCltigen Datensatz"},
    {183, "Es l\xE4uft schon eine Transaktion"},
    {184, "Die Eltern-Tabelle \"%s\" konnte entweder nicht gefunden oder nicht ge\xF6" "ffnet werden"},
    {185, "Die Sperren-Datei \"%s\" ist entweder ung\xFCltig oder nicht kompatibel mit dieser Anwendung. L\xF6schen Sie es und versuchen Sie es erneut"},
    {186, "Das Passwort ist ung\xFCltig (zu kurz, zu lang oder der nummerische Schl\xFCssel fehlt bei klassischer Verschl\xFCsselung)"},
    {187, "Dieses Funktionsmerkmal wird nicht unterst\xFCtzt"},
    {188, "Elemente der ORDER BY-Klausel m\xFCssen sich auf Spalten der Ergebnistabelle beziehen"},
};
// clang-format on

// The process-wide table. Entry 0 is unused so that codes index directly.
// The shared mutex lets readers run in parallel; only loading and freeing
// take it exclusively.
class TEngineMessageTable {
 public:
  TEngineMessageTable() { Load(); }

  std::string Get(int code) const {
    if (code < 1 || code > kEngineMessageCount) return {};
    std::shared_lock lock(mutex_);
    return texts_[code];
  }

  void Set(int code, std::string_view text) {
    if (code < 1 || code > kEngineMessageCount) return;
    std::unique_lock lock(mutex_);
    texts_[code] = std::string(text.substr(0, kEngineMessageMaxLength));
  }

  void Load() {
    Free();
    for (const auto& source : kEngineMessageSource) Set(source.code, source.text);
  }

  void Free() {
    std::unique_lock lock(mutex_);
    for (auto& text : texts_) std::string().swap(text);
  }

 private:
  mutable std::shared_mutex mutex_;
  std::array<std::string, kEngineMessageCount + 1> texts_;
};

TEngineMessageTable& EngineMessageTable() {
  static TEngineMessageTable table;
  return table;
}

}  // namespace

ECvdEngine::ECvdEngine(int16_t code, std::u16string description)
    : std::runtime_error(FormatEngineErrorMessage(code, description)),
      errorCode_(code),
      description_(std::move(description)) {}

ECvdEngine::ECvdEngine(int16_t code, std::string_view argument, const std::string& message)
    : std::runtime_error(message), errorCode_(code), description_(os::AnsiToWide(argument)) {}

ECvdFileFailure::ECvdFileFailure(const std::string& message, int16_t code)
    : ECvdEngine(code, message, message) {}

EhvPreconditionFailed::EhvPreconditionFailed(const std::string& message)
    : ECvdEngine(kErrInternal, message, message) {}

TCvdFailure CurrentFailure(int fileFailure) {
  const auto failure = [](int code, std::string argument, bool fileLayer = false) {
    return TCvdFailure{static_cast<int16_t>(code), std::move(argument), fileLayer};
  };
  try {
    throw;
  } catch (const ECvdFileFailure& e) {
    if (fileFailure != 0) return failure(fileFailure, e.what(), true);
    return failure(e.ErrorCode(), e.what());
  } catch (const ECvdEngine& e) {
    return failure(e.ErrorCode(), os::WideToAnsi(e.Description()));
  } catch (const std::bad_alloc&) {
    return failure(kErrOutOfMemory, "");
  } catch (const std::logic_error& e) {
    return failure(kErrInternal, e.what());
  } catch (const std::exception& e) {
    if (fileFailure != 0) return failure(fileFailure, e.what(), true);
    return failure(kErrException, e.what());
  } catch (...) {
    return failure(kErrInternal, "");
  }
}

void RaiseEngineError(int code, std::u16string_view description) {
  throw ECvdEngine(static_cast<int16_t>(code), std::u16string(description));
}

void RaiseEngineError(int code, std::string_view description) {
  throw ECvdEngine(static_cast<int16_t>(code), os::AnsiToWide(description));
}

std::string EngineMessage(int code) { return EngineMessageTable().Get(code); }

void SetEngineMessage(int code, std::string_view text) { EngineMessageTable().Set(code, text); }

void LoadEngineMessages() { EngineMessageTable().Load(); }

void FreeEngineMessages() { EngineMessageTable().Free(); }

std::string SubstituteArgument(std::string_view text, std::string_view argument) {
  const size_t at = text.find("%s");
  if (at == std::string_view::npos) return std::string(text);
  std::string result;
  result.reserve(text.size() + argument.size());
  result.append(text.substr(0, at)).append(argument).append(text.substr(at + 2));
  return result;
}

std::string FormatEngineMessage(int code, std::string_view argument) {
  return SubstituteArgument(EngineMessage(code), argument);
}

}  // namespace cvd
