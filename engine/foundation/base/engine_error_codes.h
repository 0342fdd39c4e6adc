// Every engine result code has its one name here, and no other file defines
// a numeric code of its own (the `error_codes` test refuses one). One list,
// CVD_ENGINE_ERRORS, gives each code its name, its number and its German
// catalogue text, so the enum, the kErr... constants and the catalogue that
// engine_error.cpp loads cannot drift apart. Operations answer a code
// negated; an exception carries it positive.
#pragma once

#include <cstdint>

namespace cvd {

// ---------------------------------------------------------------------------
// Engine error codes 1..188: X(Name, number, text). 15, 17, 21, 24, 27, 39,
// 40, 62, 63, 96, 131, 148 and 163 are unused and have no entry; 100 is used
// without a text (a transfer request past the end). The texts are
// Windows-1252 bytes written as escapes, so the stored bytes do not depend
// on the encoding of this source file.
// ---------------------------------------------------------------------------
// clang-format off
#define CVD_ENGINE_ERRORS(X) \
  X(OpenFailed, 1, "Kann Datei \"%s\" nicht \xF6" "ffnen") \
  X(ReadFailed, 2, "Fehler beim Lesen aus Datei \"%s\"") \
  X(WriteFailed, 3, "Fehler beim Schreiben in Datei \"%s\"") \
  X(IndexInsert, 4, "Eintragen in Index \"%s\" nicht m\xF6glich") \
  X(IndexDelete, 5, "L\xF6schen aus Index \"%s\" nicht m\xF6glich") \
  X(IndexMissing, 6, "Index \"%s\" nicht vorhanden") \
  X(BadCondition, 7, "Die Suchbedingung ist ung\xFCltig: %s") \
  X(Import, 8, "Import-Fehler") \
  X(OutputFormat, 9, "Fehler in Ausgabeformat") \
  X(CloseFailed, 10, "Fehler beim Schlie\xDF" "en der Datei \"%s\"") \
  X(KeyTooLong, 11, "Index-Information zu gro\xDF") \
  X(IndexOpenFailed, 12, "Fehler beim \xD6" "ffnen des Index \"%s\"") \
  X(IndexNotMatching, 13, "Index \"%s\" passt nicht zur Tabelle") \
  X(NotAColumn, 14, "\"%s\" ist kein Datenfeld") \
  X(OtherDatabase, 16, "Tabellen in unterschiedlichen Datenbanken k\xF6nnen nicht verkn\xFCpft werden") \
  X(BadTextHandle, 18, "Ung\xFCltiger Handle f\xFCr Textdatei") \
  X(RecordNotFound, 19, "Datensatz nicht gefunden") \
  X(ModuleNotFound, 20, "Modul \"%s\" nicht gefunden. (Falls es sich um einen Aufruf von ExecMacro handelt, ersetzen Sie diesen durch einen direkten Aufruf, da ExecMacro nicht mehr empfohlen wird. Lesen Sie die Online-Hilfe zu ExecMacro)") \
  X(IndexFileExists, 22, "Indexdatei \"%s\" existiert bereits") \
  X(IndexAlreadyOpen, 23, "Index \"%s\" bereits ge\xF6" "ffnet") \
  X(Syntax, 25, "Syntax-Fehler im Ausdruck \"%s\"") \
  X(BadFileName, 26, "Illegaler Dateiname") \
  X(BadIndexFields, 28, "Fehlerhafte Definition f\xFCr Index \"%s\"") \
  X(WrongVersion, 29, "Falsche Programmversion") \
  X(NotUnique, 30, "Datens\xE4tze m\xFCssen bez\xFCglich \"%s\" eindeutig sein") \
  X(MemoOpen, 31, "Memo-Datei \"%s\" kann nicht ge\xF6" "ffnet werden") \
  X(MemoBlobNotAllowed, 32, "Memo- und Blobfelder nicht zul\xE4ssig") \
  X(MemoWrite, 33, "Fehler beim Schreiben des Memos") \
  X(NoPermission, 34, "Berechtigung f\xFCr diese Operation nicht vorhanden") \
  X(TableAlreadyOpen, 35, "Eine Tabelle namens \"%s\" ist bereits ge\xF6" "ffnet") \
  X(BadTableAccess, 36, "\"%s\" ist kein g\xFCltiger Zugriff f\xFCr die Tabelle") \
  X(FileNotFound, 37, "Datei nicht gefunden oder Zugriff verweigert: \"%s\"") \
  X(BadPassword, 38, "Die angegebenen Zugangsdaten sind ung\xFCltig") \
  X(IncompleteExpression, 41, "Ausdruck nicht vollst\xE4ndig") \
  X(OperatorMismatch, 42, "Operator passt nicht zu Operand: %s") \
  X(OutOfRange, 43, "Der Wert ist au\xDF" "erhalb des erlaubten Bereichs") \
  X(TypeMismatch, 44, "Typen stimmen nicht \xFC" "berein: %s") \
  X(TextNotAllowed, 45, "Die Zeichenfolge \"%s\" ist hier nicht erlaubt") \
  X(NotANumber, 46, "\"%s\" ist keine g\xFCltige Zahl") \
  X(NotNullable, 47, "\"%s\" kann keine NULL-Werte aufnehmen") \
  X(LogicalOperandMissing, 48, "Logischer Operand fehlt") \
  X(BadParameter, 49, "Parameter \"%s\" hat einen ung\xFCltigen Wert") \
  X(UnknownIdentifier, 50, "Unbekannter Bezeichner \"%s\"") \
  X(ArrayExpected, 51, "Array-Variable erwartet") \
  X(Internal, 52, "Unbekannter Fehler: %s") \
  X(TooManyVariables, 53, "Zu viele Variablen") \
  X(EqualsMissing, 54, "'=' fehlt") \
  X(NumberExpected, 55, "Zahl erwartet") \
  X(Expected, 56, "\"%s\" erwartet") \
  X(ColumnCountMismatch, 57, "Die Anzahl der angegebenen Tabellenspalten passt nicht") \
  X(BadTableName, 58, "Tabellenname oder -nummer ist ung\xFCltig") \
  X(RecordTooLarge, 59, "Anzahl der Tabellenspalten \xFC" "berschreitet 1000 oder Datensatzgr\xF6\xDF" "e \xFC" "ber 32 KB") \
  X(ExpressionTooLong, 60, "Der Ausdruck ist zu lang oder enth\xE4lt zu viele verschachtelte Ebenen") \
  X(IndexTooDeep, 61, "Hierarchischer Index hat zu viele Ebenen (Maximum ist 10 bzw. 256 f\xFCr Level 3 bzw. Level 4 Tabellen)") \
  X(NoAutoInc, 64, "Tabelle enth\xE4lt keine Auto-Nummer-Spalte") \
  X(LinkFileNotFound, 65, "Datei nicht gefunden bei L(NAME) oder R(NAME)") \
  X(NoRestructureRight, 66, "Das Recht zum Restrukturieren der Tabelle fehlt") \
  X(TooManyIndexes, 67, "Die Anzahl der Index \xFC" "berschreitet das Maximum") \
  X(EmptySelection, 68, "Auswahl ist leer") \
  X(NoFormula, 69, "Formel nicht spezifiziert") \
  X(BadRangeCheck, 70, "Ung\xFCltige Bereichs-\xDC" "berpr\xFC" "fung") \
  X(DuplicateIdentifier, 71, "Bezeichner \"%s\" ist doppelt definiert") \
  X(TableExists, 72, "Tabellen-Datei \"%s\" existiert bereits") \
  X(TooManyLinkColumns, 73, "Tabelle kann bis zu 9 indizierte Koppelfelder enthalten") \
  X(TooManyDigits, 74, "Nur 15 Stellen erlaubt") \
  X(CommandTooLong, 75, "Ausdr\xFC" "cke und Befehle d\xFCrfen nicht l\xE4nger als 255 Zeichen lang sein") \
  X(OneNColumnOnly, 76, "Nur ein N-Feld erlaubt") \
  X(TooFewPlaceholders, 77, "Zu wenig Platzhalter") \
  X(TooManyPlaceholders, 78, "Zu viele Platzhalter") \
  X(PageTooSmall, 79, "Zu wenig Platz auf der Seite") \
  X(OneIdIndexOnly, 80, "Nur ein ID_Index erlaubt") \
  X(NotAllowedValue, 81, "Der Wert ist au\xDF" "erhalb des zugelassenen Bereichs") \
  X(CommandNotAllowed, 82, "Der Befehl \"%s\" darf hier nicht benutzt werden") \
  X(ColumnNotFound, 83, "Datenfeld nicht gefunden: %s") \
  X(NoIdIndex, 84, "Kein ID-Index festgelegt") \
  X(NoDefinition, 85, "Keine Definition") \
  X(ReportSections, 86, "Report-Bereichen m\xFCssen die Reihenfolge Prolog, Kopf, Fu\xDF, Gruppe, Daten, Epilog einhalten und der Modul-Typ (Report, Serienbrief, Class) muss in der ersten Zeile stehen") \
  X(InvalidAccess, 87, "Ung\xFCltiger Zugriff") \
  X(TableNotFound, 88, "Tabelle \"%s\" nicht gefunden") \
  X(VariableExpected, 89, "Variable erwartet") \
  X(IndexWrite, 90, "Fehler beim Schreiben in den Index") \
  X(IndexRead, 91, "Fehler beim Lesen aus dem Index \"%s\"") \
  X(SubreportEnd, 92, "Ende des Unterreports nicht gefunden") \
  X(CommandNotInSection, 93, "Kommando in diesem Bereich nicht erlaubt") \
  X(TooManyTables, 94, "Es k\xF6nnen nicht mehr als 255 Tabellen pro Sitzung ge\xF6" "ffnet werden") \
  X(IndexDamaged, 95, "Index \"%s\" ist defekt und muss gel\xF6scht werden") \
  X(BlockNotClosed, 97, "Der Block \"%s\" ist nicht korrekt abgeschlossen") \
  X(BadIndexDefinition, 98, "Fehlerhafte Indexdefinition \"%s\"") \
  X(OutOfMemory, 99, "Speicher reicht nicht aus") \
  X(OutOfBounds, 100, "") \
  X(NestedProcedure, 101, "Prozeduren d\xFCrfen nicht verschachtelt werden") \
  X(EndprocExpected, 102, "\"endproc\" erwartet") \
  X(TableInUse, 103, "Tabelle \"%s\" wird von dieser oder einer anderen Anwendungen noch benutzt") \
  X(TableLocked, 104, "Tabelle ist von einer anderen Sitzung gesperrt") \
  X(RecordLocked, 105, "Datensatz wird bereits editiert") \
  X(LoginFailed, 106, "Fehler beim Einloggen") \
  X(NoConnection, 107, "Ung\xFCltige Verbindungs-Id") \
  X(Timeout, 108, "Timeout-Fehler") \
  X(Network, 109, "Unbekannter Fehler im Netz") \
  X(Locking, 110, "Locking-Fehler") \
  X(BlobOpen, 111, "Blob-Datei \"%s\" kann nicht ge\xF6" "ffnet werden") \
  X(MemoDamaged, 112, "Memo defekt") \
  X(BlobDamaged, 113, "Blob defekt") \
  X(UserBreak, 114, "Operation abgebrochen") \
  X(NoWriteRight, 115, "Kein Schreibrecht auf Datei") \
  X(IndexInUse, 116, "Index noch in Gebrauch") \
  X(LevelUnsupported, 117, "Das Merkmal wird in Tabellen mit diesem Level nicht unterst\xFCtzt") \
  X(ExternalProcFailed, 118, "Die externen Prozedur \"%s\" hat entweder eine Ausnahme ausgel\xF6st oder die dllproc-Deklaration ist nicht korrekt") \
  X(ExternalProcNotFound, 119, "Externe Prozedur nicht gefunden: %s") \
  X(OdbcInit, 120, "ODBC konnte nicht initialisiert werden") \
  X(OdbcOpen, 121, "Die ODBC-Datenquelle kann nicht ge\xF6" "ffnet werden") \
  X(SqlQuery, 122, "Bei der SQL-Abfrage ist ein Fehler aufgetreten") \
  X(Exception, 123, "Ausnahme: %s") \
  X(OutdatedMemo, 124, "Veraltete Version der Tabellen-Datei. Bitte reparieren Sie die Tabelle mit einer aktuellen Version von CorvoDB Viewer und versuchen Sie es erneut") \
  X(AssignToConstant, 125, "Einer Konstanten kann nichts zugewiesen werden") \
  X(ObjectRequired, 126, "Diese Prozedur ben\xF6tigt ein Objekt, f\xFCr das sie ausgef\xFChrt werden kann") \
  X(ArrayTooLarge, 127, "Array hat zuviele Elemente (bis zu 16 MB m\xF6glich)") \
  X(BadFullTextCondition, 128, "Die Volltext-Suchbedingung enth\xE4lt einen Fehler") \
  X(DbaseVersion, 129, "Die Version der dBase-Datei ist unbekannt") \
  X(FileInUse, 130, "Die Datei wird noch von einem anderen Anwender benutzt") \
  X(UnknownClass, 132, "Unbekannte Klasse \"%s\"") \
  X(BadObjectReference, 133, "Ung\xFCltige Objekt-Referenz") \
  X(Damaged, 134, "Tabelle hat eine unbekannte Version (Level > 5) oder Dateikopf ist besch\xE4" "digt") \
  X(Message, 135, "%s") \
  X(MemberNotFound, 136, "Methode oder Eigenschaft \"%s\" nicht gefunden") \
  X(InvalidDate, 137, "\"%s\" ist kein g\xFCltiges Datum") \
  X(LanguageDriver, 138, "Sprachtreiber \"%s\" wurde nicht gefunden, ist eine alte Version oder entspricht nicht der Spezifikation") \
  X(AggregateNotNumeric, 139, "Das Argument einer Aggregations-Funktion muss nummerisch sein") \
  X(InvalidTime, 140, "\"%s\" ist keine g\xFCltige Zeitangabe") \
  X(NoCreateRight, 141, "Kein Recht, Datei \"%s\" zu erstellen") \
  X(NoReadRight, 142, "Kein Recht, Datei %s zu lesen") \
  X(ZeroSizeColumn, 143, "Feld \"%s\" hat die Gr\xF6\xDF" "e null") \
  X(UnknownColumnType, 144, "Unbekannter Feldtyp %s") \
  X(AutoIncNoDisplay, 145, "Auto-Nummer-Feld \"%s\" hat keine Anzeige") \
  X(IncompatibleJoin, 146, "Der Verbund \"%s\" enth\xE4lt ein inkompabibles Feld-Paar") \
  X(MixedLanguageDrivers, 147, "Alle Tabellen einer Sitzung m\xFCssen den selben Sprachtreiber benutzen") \
  X(NoIndexRight, 149, "Kein Recht, einen Index zu erstellen") \
  X(TooManyValues, 150, "Die Liste der Werte enth\xE4lt mehr Eintr\xE4ge als die Liste der Spalten") \
  X(EquateJoin, 151, "Equate join hat genau eine Tabelle auf jeder Seite des =") \
  X(DbaseStructure, 152, "DBase III-Dateien k\xF6nnen diese Datenstruktur nicht aufnehmen") \
  X(ExternalTable, 153, "Fehler in externer Tabelle: %s") \
  X(NoRelationTable, 154, "Relations-Tabelle f\xFCr \"%s\" konnte nicht ge\xF6" "ffnet werden") \
  X(DeleteFailed, 155, "Mindestens eine Datei konnte nicht gel\xF6scht werden (\"%s\")") \
  X(FileTooLarge, 156, "Memo/Blob-Datei \xFC" "berschreitet maximale Gr\xF6\xDF" "e") \
  X(AutoIncReadOnly, 157, "AutoInc-Feld darf nicht ge\xE4ndert werden") \
  X(InvalidTimeStamp, 158, "\"%s\" ist kein g\xFCltiger Zeitstempel") \
  X(LanguageDriverUnsupported, 159, "Sprachtreiber \"%s\" wird vom Betriebssystem nicht unterst\xFCtzt") \
  X(NoTableWriteRight, 160, "Schreibrecht f\xFCr Tabelle %s fehlt") \
  X(NoValue, 161, "Die Auswertung des Ausdrucks liefert keinen Wert") \
  X(WrongColumnType, 162, "Das Datenfeld \"%s\" hat nicht den erforderlichen Typ") \
  X(UnknownType, 164, "\"%s\" ist kein bekannter Typ f\xFCr Variablen und Parameter") \
  X(OleFailed, 165, "Fehler bei der Ausf\xFChrung einer OLE-Funktion: %s") \
  X(ModuleCycle, 166, "Modul benutzt sich indirekt selbst") \
  X(CheckFailed, 167, "Der Datensatz verletzt eine G\xFCltigkeitsbedingung: \"%s\"") \
  X(BlobExpected, 168, "Blob-Feld erwartet") \
  X(MemoExpected, 169, "Memo-Feld erwartet") \
  X(TableHasLocks, 170, "Es liegen Sperren f\xFCr Tabelle \"%s\" vor") \
  X(Capacity, 171, "Die maximale Kapazit\xE4t f\xFCr \"%s\" ist erreicht") \
  X(GroupByMismatch, 172, "Die nicht aggregierten Ausdr\xFC" "cke in der SELECT-Klausel m\xFCssen mit der GROUP By-Klausel \xFC" "bereinstimmen, aber \"%s\" tut das nicht") \
  X(BadIdentifier, 173, "\"%s\" ist kein g\xFCltiger Bezeichner (maximale L\xE4nge ist 40 und Spaltennamen f\xFCr Level 3 und vorher d\xFCrfen weder Leerzeichen noch andere Sonderzeichen enthalten)") \
  X(AmbiguousIdentifier, 174, "Der Bezeichner \"%s\" ist nicht eindeutig. Bitte stellen Sie Feldnamen den Tabellennamen voran und f\xFCgen Sie ein Dollar-Zeichen ($) hinzu, um zwischen Feldern und Variablen oder Prozeduren zu unterscheiden") \
  X(TableStillUsed, 175, "Auf die Tabelle \"%s\" wird von dieser Sitzung noch zugegriffen") \
  X(BadIndexName, 176, "\"%s\" is kein g\xFCltiger Index-Name. Index-Namen m\xFCssen g\xFCltige CorvoDB Bezeichner sein und d\xFCrfen nicht mit \"sys\" oder \"tmpIdx\" beginnen\"") \
  X(TooFewArguments, 177, "Nicht gen\xFCgend Argumente f\xFCr Prozeduraufruf angegeben") \
  X(DivisionByZero, 178, "Division durch 0") \
  X(NoParentRow, 179, "F\xFCr die Integrit\xE4tsregel \"%s\" wurde keine Zeile in der Vater-Tabelle gefunden") \
  X(IntegrityViolated, 180, "Die Operation verletzt die Integrit\xE4tsregel \"%s\"") \
  X(NotEditing, 181, "Der Datensatz ist nicht im Editiermodus (rufen Sie NewRec oder ModifyRec auf)") \
  X(NoCurrentRecord, 182, "Der Kursor steht nicht auf einem g\xFCltigen Datensatz") \
  X(TransactionRunning, 183, "Es l\xE4uft schon eine Transaktion") \
  X(ParentTable, 184, "Die Eltern-Tabelle \"%s\" konnte entweder nicht gefunden oder nicht ge\xF6" "ffnet werden") \
  X(LockFileInvalid, 185, "Die Sperren-Datei \"%s\" ist entweder ung\xFCltig oder nicht kompatibel mit dieser Anwendung. L\xF6schen Sie es und versuchen Sie es erneut") \
  X(BadPasswordForm, 186, "Das Passwort ist ung\xFCltig (zu kurz, zu lang oder der nummerische Schl\xFCssel fehlt bei klassischer Verschl\xFCsselung)") \
  X(NotSupported, 187, "Dieses Funktionsmerkmal wird nicht unterst\xFCtzt") \
  X(OrderByColumn, 188, "Elemente der ORDER BY-Klausel m\xFCssen sich auf Spalten der Ergebnistabelle beziehen")
// clang-format on

// The code as a type: a number does not become a code by accident, since
// nothing converts an int to it implicitly. CodeOf and ErrcOf cross over
// where a code still travels as a number.
enum class TCvdErrc : int16_t {
  // No entry of CVD_ENGINE_ERRORS has the number 0, so zero is free to mean that there is no
  // error, and a value-initialised TCvdErrc starts out as None. Zero is also the one value that
  // negation leaves alone, so None reads the same whether a code travels positive or negated. The
  // list must not gain an entry called None or AlreadyRecorded, because the names would clash in
  // this enum.
  None = 0,
// Turns each list entry into one enumerator and drops its text: X(IndexMissing, 6, ...) becomes
// IndexMissing = 6, and the comma at the end lets the next entry follow. Two entries with the same
// name do not compile, but two with the same number do, and the catalogue would then keep the text
// of the later one. So whoever adds an entry has to check that its number is free.
#define CVD_ERRC_ENUMERATOR(name, code, text) name = code,
  // A new entry with a number above 188 also needs a larger kEngineMessageCount in engine_error.h,
  // since the message table ignores codes beyond that count and the text would never appear. The
  // numbers have gaps, so a TCvdErrc can hold a value without an enumerator, such as 15; a switch
  // over the type should keep a default branch for those. The underlying type is int16_t, and an
  // entry whose number does not fit into it is refused by the compiler.
  CVD_ENGINE_ERRORS(CVD_ERRC_ENUMERATOR)
#undef CVD_ERRC_ENUMERATOR
  // Given to an operation that records its error itself: the error is
  // already in the services context, so the caller must not record another.
  AlreadyRecorded = 9999,
};

// The names the engine's int16_t results and exceptions use: kErr<Name> is
// the number of TCvdErrc::<Name>.
#define CVD_ERR_CONSTANT(name, code, text) inline constexpr int kErr##name = code;
// Pastes the prefix and the name together, so X(OutOfMemory, 99, ...) defines kErrOutOfMemory as
// 99. The semicolon is part of the macro, which is why none follows here. The constants are plain
// int, so they can be negated for an answer or passed to RaiseEngineError without a cast; being
// constant and small, they also convert to the int16_t that the exception constructors take. As
// inline constants they may be defined in every source file that includes this header. The two
// enumerators outside the list, None and AlreadyRecorded, get no kErr constant from this line.
CVD_ENGINE_ERRORS(CVD_ERR_CONSTANT)
#undef CVD_ERR_CONSTANT

// TCvdErrc::AlreadyRecorded as a number.
inline constexpr int kErrorAlreadyRecorded = static_cast<int>(TCvdErrc::AlreadyRecorded);

// ---------------------------------------------------------------------------
// Result codes of the handle API: X(Name, number, text), negative but for
// UnknownCode, whose text also serves every number the list lacks. The
// same list makes the kApi... constants, the TCvdApiResult enum and the
// texts GetErrorText gives, so a caller shows every answer of the API from
// one list. NoMemory also answers "no free cursor slot".
// ---------------------------------------------------------------------------
// clang-format off
#define CVD_API_RESULTS(X) \
  X(UnknownCode, 1, "Unbekannter Fehler") \
  X(Ok, 0, "Kein Fehler") \
  X(CannotOpen, -1, "Cannot open table") \
  X(NoMemory, -2, "Zuwenig Speicher") \
  X(ModuleNotOpened, -3, "Modul kann nicht ge\xF6" "ffnet werden") \
  X(InvalidRecord, -5, "Ung\xFCltiger Datensatz") \
  X(BadExpression, -7, "Ung\xFCltiger Ausdruck") \
  X(UnknownColumn, -10, "Unbekannte Tabellenspalte") \
  X(NoRecord, -11, "Datensatz existiert nicht") \
  X(WrongPassword, -12, "Falsches Passwort") \
  X(CannotCreateTable, -14, "Tabelle kann nicht erzeugt werden") \
  X(InvalidAccess, -15, "Ung\xFCltiger Zugriff") \
  X(NoIndex, -16, "Der Index existiert nicht") \
  X(InvalidRelation, -17, "Ung\xFCltiger Relation Handle") \
  X(BadIndexDefinition, -18, "Ung\xFCltige Index Definition") \
  X(WrongContext, -19, "Die Funktion kann in diesem Kontext nicht aufgerufen werden") \
  X(CannotDelete, -20, "Kann Datensatz nicht l\xF6schen") \
  X(RestructureFailed, -21, "Restrukturierung der Tabelle fehlgeschlagen") \
  X(NoRecordIdColumn, -22, "Die Relation verf\xFCgt \xFC" "ber keine RecordId Spalte") \
  X(WrongColumnType, -23, "Spalte hat nicht den korrekten Datentyp") \
  X(CannotWrite, -25, "Kann Datensatz nicht in die Tabelle schreiben") \
  X(NotUnique, -26, "Datensatz verst\xF6\xDFt gegen Eindeutigkeits-Beschr\xE4nkung") \
  X(IndexInUse, -27, "Der Index wird noch benutzt") \
  X(TableReadOnly, -30, "Die Datenbank-Tabelle ist nur zum Lesen ge\xF6" "ffnet") \
  X(TableBusy, -31, "Auf die Tabelle kann im Moment nicht zugegriffen werden") \
  X(IndexUnavailable, -32, "Index nicht verf\xFCgbar") \
  X(RecordIsNull, -33, "Datensatz ist Null") \
  X(RecordUnchanged, -38, "Der Datensatz wurde nicht ge\xE4ndert") \
  X(NoProcedure, -40, "Die Prozedur existiert nicht") \
  X(NoModule, -41, "Das Module existiert nicht") \
  X(ProcedureExists, -42, "Die Prozedur existiert bereits") \
  X(BadIdentifier, -43, "Der Bezeichner ist kein g\xFCltiger CorvoDB Bezeichner") \
  X(BadCondition, -44, "Ung\xFCltige Suchbedingung") \
  X(RelationAlreadyOpen, -45, "Die Relation ist bereits ge\xF6" "ffnet") \
  X(SqlExecFailed, -46, "Fehler beim Ausf\xFChren des SQL-Befehls") \
  X(TableLocked, -47, "Die Datenbank-Tabelle ist gesperrt") \
  X(CannotDropIndex, -48, "Index kann nicht gel\xF6scht werden") \
  X(CannotCloseRelation, -49, "Relation kann nicht geschlossen werden") \
  X(BadEquateJoin, -50, "Fehlerhafter Equate Join") \
  X(CannotDeleteTable, -51, "Tabelle kann nicht gel\xF6scht werden") \
  X(RelationTableMissing, -52, "Relationstabelle (*.rel) nicht gefunden") \
  X(CannotCreateSession, -53, "Sitzung konnte nicht angelegt werden") \
  X(CannotCreateFile, -54, "Datei existiert bereits, Verzeichnis nicht gefunden oder kein Schreibrecht") \
  X(BlobTransferRunning, -55, "Ein Blob/Memo-Transfer l\xE4uft bereits") \
  X(NoBlobTransfer, -56, "Kein aktiver Blob/Memo-Transfer") \
  X(NotEditing, -57, "Datensatz ist nicht im Editiermodus") \
  X(DatabaseNotFound, -58, "Datenbank nicht gefunden") \
  X(SqlSyntaxError, -59, "Der SQL-Befehl hat einen Fehler in Zeile %d, Spalte %d") \
  X(SqlNotExecutable, -60, "Das SQL-Kommando kann nicht ausgef\xFChrt werden") \
  X(CompileFailed, -61, "Fehler beim Kompilieren") \
  X(ProgramFailed, -62, "Fehler beim Ausf\xFChren des Programms") \
  X(TransactionFailed, -63, "Transaktion kann nicht gestartet oder beendet werden") \
  X(SqlNotPrepared, -64, "SQL-Befehl konnte nicht vorbereitet werden") \
  X(EngineFailure, -100, "Fehler in CorvoDB Engine") \
  X(InvalidCursor, -101, "Der Handle der Tabelle ist ung\xFCltig") \
  X(UnknownFailure, -102, "In der Datenbank-Engine ist ein Fehler aufgetreten. Bitte sichern Sie ihre Arbeit und starten Sie die Anwendung neu") \
  X(BufferTooSmall, -103, "Der \xFC" "bergebene Puffer ist zu klein f\xFCr die Daten.") \
  X(InvalidStatement, -104, "Der Statement-Handle ist ung\xFCltig") \
  X(InvalidSession, -105, "Der Sitzungs-Handle ist ung\xFCltig") \
  X(ServerUnavailable, -106, "Der Datenbank-Server ist nicht verf\xFCgbar") \
  X(NotSupportedByServer, -107, "Diese Funktion wird vom Datenbank-Server nicht unterst\xFCzt") \
  X(CommunicationError, -108, "Es ist ein Kommunikationsfehler mit dem Datenbank-Server aufgetreten") \
  X(ReadError, -201, "Fehler beim Lesen aus Tabelle") \
  X(VersionMismatch, -202, "Die Programmversionen von CorvoDB Server und Client sind nicht kompatibel") \
  X(Unspecified, -203, "Unspezifizierter Fehler") \
  X(ExportFailed, -204, "Export fehlgeschlagen") \
  X(ImportFailed, -205, "Import fehlgeschlagen")
// clang-format on

enum class TCvdApiResult : int16_t {
// The numbers are taken over with the sign they have in the list, so CannotOpen is -1 here. This
// differs from TCvdErrc, whose enumerators are positive and are negated only when an operation
// answers them. Negating an API result would therefore give a number of the other family: 1 is
// OpenFailed among the engine codes and UnknownCode in this list.
#define CVD_API_ENUMERATOR(name, code, text) name = code,
  // The API numbers have gaps as well: -4, -6, -8, -9 and -13, for example, have no enumerator. An
  // int16_t cast to this type may thus match no name, and code that switches over it needs a
  // default branch. ApiResultText covers the same case by falling back to the text of UnknownCode.
  CVD_API_RESULTS(CVD_API_ENUMERATOR)
#undef CVD_API_ENUMERATOR
};

// These constants are int16_t, while the kErr constants are int. The distinct prefix is needed
// because the two lists share names with different numbers: kErrNotUnique is 30 and kApiNotUnique
// is -26, kErrNotEditing is 181 and kApiNotEditing is -57. Taking the constant of the wrong family
// still compiles, as both are integers, so check the prefix against the kind of result a function
// answers.
#define CVD_API_CONSTANT(name, code, text) inline constexpr int16_t kApi##name = code;
// Must stand before ApiResultText, whose default branch uses kApiUnknownCode. That ties
// UnknownCode to the list: removing or renaming its entry stops this header from compiling.
CVD_API_RESULTS(CVD_API_CONSTANT)
#undef CVD_API_CONSTANT

// The text of an API result (Windows-1252); UnknownCode's for a number the
// list lacks.
constexpr const char* ApiResultText(int code) noexcept {
  // Looks the number up by its value, so the order of the list does not matter: 0 gives "Kein
  // Fehler" and -33 gives "Datensatz ist Null". The result points to a string literal, which lives
  // as long as the program, so the caller must neither free nor change it. Texts come back exactly
  // as listed; the one for SqlSyntaxError still holds its two %d places for line and column, and
  // filling them is left to the caller. The function is constexpr, so it can also be evaluated at
  // compile time.
  switch (code) {
// Makes one case label with its return from each entry. Since a switch refuses equal labels, two
// API entries with the same number stop the build here, which keeps the numbers of that list
// unique. The enum and the constants above would accept such a pair without complaint. The macro's
// parameter called code is replaced only inside the macro's own body and does not touch the
// function parameter of the same name.
#define CVD_API_TEXT_CASE(name, code, text) case code: return text;
    // The default branch calls the function once more with kApiUnknownCode, and that ends after
    // one step because UnknownCode is itself an entry and so has a case here. For example, -4
    // matches no label, the second call gets 1, and the answer is "Unbekannter Fehler". The same
    // happens to kDbaseUnknownVersion, whose -200 is not in the list, so it has to be turned into
    // kErrDbaseVersion before anyone asks for a text.
    CVD_API_RESULTS(CVD_API_TEXT_CASE)
#undef CVD_API_TEXT_CASE
    default: return ApiResultText(kApiUnknownCode);
  }
}

// The dBase reader's answer for a file version it does not know; its callers
// report it as kErrDbaseVersion.
inline constexpr int16_t kDbaseUnknownVersion = -200;

// Gives the positive number; an operation that answers it as a result has to negate it, so Timeout
// becomes -108. Engine codes and API results overlap once negated: -108 is also
// kApiCommunicationError. A negative number alone therefore does not tell which family it belongs
// to, and the caller has to know which kind of function answered. No value is lost here, as every
// int16_t fits into an int, and AlreadyRecorded comes out as 9999.
constexpr int CodeOf(TCvdErrc code) noexcept { return static_cast<int>(code); }

// The enumerator of a code that travels as a number (negated or not); None
// for 0. A number that names no code is kept as it is, so nothing is lost on
// the way to a message (which is then empty).
constexpr TCvdErrc ErrcOf(int code) noexcept {
  // Drops the sign, so 30 and -30 both give NotUnique, and 15, which has no entry, stays 15. The
  // value is kept only for magnitudes up to 32767, the range of the underlying int16_t. Do not
  // pass results of the handle API: kApiUnknownColumn is -10 and would come out as CloseFailed, an
  // unrelated engine error. The sign is not remembered either, so a caller that needs a negated
  // answer has to negate CodeOf of the result again.
  return static_cast<TCvdErrc>(code < 0 ? -code : code);
}

}  // namespace cvd
