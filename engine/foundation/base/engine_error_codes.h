// Names of the engine error codes that the engine raises or answers (negated)
// itself. The texts are in the message catalogue (engine_error.h); a code gets
// its name here, once, when code first needs it.
#pragma once

namespace cvd {

inline constexpr int kErrOpenFailed = 1;       // "Kann Datei … nicht öffnen"
inline constexpr int kErrReadFailed = 2;       // "Fehler beim Lesen aus Datei …"
inline constexpr int kErrWriteFailed = 3;      // "Fehler beim Schreiben in Datei …"
inline constexpr int kErrRecordNotFound = 19;  // "Datensatz nicht gefunden"
inline constexpr int kErrBadPassword = 38;     // "Die angegebenen Zugangsdaten sind ungültig"
inline constexpr int kErrIncompleteExpression = 41;  // "Ausdruck nicht vollständig"
inline constexpr int kErrOutOfRange = 43;      // "Der Wert ist außerhalb des erlaubten Bereichs"
inline constexpr int kErrTypeMismatch = 44;    // "Typen stimmen nicht überein: %s"
inline constexpr int kErrNotANumber = 46;      // "\"%s\" ist keine gültige Zahl"
inline constexpr int kErrRecordTooLarge = 59;  // "… Datensatzgröße über 32 KB"
inline constexpr int kErrIndexTooDeep = 61;    // "Hierarchischer Index hat zu viele Ebenen …"
inline constexpr int kErrBadIndexDefinition = 98;  // "Fehlerhafte Indexdefinition …"
inline constexpr int kErrTableLocked = 104;   // "Tabelle ist von einer anderen Sitzung gesperrt"
inline constexpr int kErrNetwork = 109;       // "Unbekannter Fehler im Netz"
inline constexpr int kErrMemoDamaged = 112;   // "Memo defekt"
inline constexpr int kErrBlobDamaged = 113;   // "Blob defekt"
inline constexpr int kErrOutdatedMemo = 124;  // "Veraltete Version der Tabellen-Datei …"
inline constexpr int kErrDamaged = 134;       // "… oder Dateikopf ist beschädigt"
inline constexpr int kErrUnknownColumnType = 144;   // "Unbekannter Feldtyp …"
inline constexpr int kErrInvalidTimeStamp = 158;    // "\"%s\" ist kein gültiger Zeitstempel"
inline constexpr int kErrBadIndexName = 176;        // "… ist kein gültiger Index-Name …"
inline constexpr int kErrTransactionRunning = 183;  // "Es läuft schon eine Transaktion"
inline constexpr int kErrLockFileInvalid = 185;  // "Die Sperren-Datei … ist entweder ungültig …"
inline constexpr int kErrBadPasswordForm = 186;  // "Das Passwort ist ungültig (zu kurz, …)"

}  // namespace cvd
