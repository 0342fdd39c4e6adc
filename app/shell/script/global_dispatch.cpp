/*
 * Carries out the calls that project scripts make on the host classes and writes the answers back
 * into the call frame. Each dispatch method starts with BeginHostCall, then finds its member or
 * object and puts the result into frame entry 0 through TArgs. For the global class,
 * DeclaredNumber turns the position into the declared number; Run serves 1 to 43 and higher
 * numbers go to the active data window. The last error, the chosen report, the output file and the
 * wait box flag persist between calls, so PrintDocument needs an earlier OpenReport and the DDE
 * functions need an open channel.
 */
#include "app/shell/script/global_dispatch.h"

#include <cstring>
#include <exception>

#include "app/shell/odbcimport/odbc_import.h"
#include "app/model/project/project_dialogs.h"
#include "app/shell/script/dialling.h"
#include "app/shell/script/element_windows.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/language/objects/script_objects.h"
#include "engine/language/objects/user_stack.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {

namespace {

// The rows below fill this by position, so the field order is part of the table's format.
struct TDeclRow {
  // The declared number that Run switches on, not the row's index: 30 stands at index 29, but 32
  // at index 30, because there is no 31.
  int16_t Id;
  // The texts are single-byte ANSI. In the rows a literal is split after a hex escape when the
  // next letter is itself a hex digit, since the compiler would otherwise read "\xD6ff" as one
  // escape.
  const char* Name;
  const char* AltName;
  const char* Parameters;
  // Becomes MinArgs. It may be lower than the number of parameters: Message names three but asks
  // for one, and TArgs reads the others as 0 or "".
  int16_t Count;
  const char* Result;
  const char* Description;
};

// The texts stand as the scripts' authors know them, the unbalanced
// parenthesis of Message and the swapped names of Projekt included.
constexpr TDeclRow kGlobalRows[] = {
    {1, "Message", "", "Text, Caption: String; Type: Integer)", 1, "Integer", "Zeigt eine Mitteilungsbox an"},
    {2, "Execute", "Execute", "Dateiname: String; Warten: Integer; Modus: Integer", 1, "Integer",
     "Startet ein Programm"},
    {3, "CopyStrToClipboard", "TextInZwischenablage", "Text: String", 1, "",
     "Kopiert eine Zeichenkette in die Zwischenablage"},
    {4, "Input", "", "Prompt, Caption: String; Options: Integer; var Text: String", 1, "Integer",
     "Zeigt ein Dialogfenster mit einem Eingabefeld an"},
    {5, "OpenForm", "Formular\xD6" "ffnen", "Form: String", 1, "Integer",
     "\xD6" "ffnet ein Datenfenster f\xFCr das angegebenen Formular"},
    {6, "FindDataWnd", "DatenfensterSuchen", "Form, Maskelement: String", 1, "DataWnd",
     "Sucht ein ge\xF6" "ffnetes Datenfenster f\xFCr ein Formular oder Maskenelement"},
    {7, "CloseWndXXXXXXXX", "Schlie\xDF" "enXXXXXXXX", "", 0, "", ""},
    {8, "RGB", "", "Rot, Gr\xFCn, Blau: Integer", 3, "Integer", ""},
    {9, "ActivateForm", "Datens\xE4tzeBearbeiten", "Form: String", 1, "Integer",
     "Aktiviert ein Datenfenster f\xFCr das angegebenen Formular"},
    {10, "PlayMedia", "MediumSpielen", "Filename: String", 1, "Integer",
     "\xD6" "ffnet eine Multimedia-Datei und beginnt mit dem Abspielen"},
    {11, "Run", "Drucken", "Elementname: String; Mode: Integer", 1, "", "Das Projektelement wird gedruckt"},
    {12, "ExecDialog", "StarteDialog", "Form: String; RecordNo: Integer", 1, "Integer",
     "\xD6" "ffnet ein Formular modal als Dialog"},
    {13, "ShowWait", "WartenStart", "Message: String", 1, "", "Zeigt einen Warte-Dialog mit einer Meldung an"},
    {14, "HideWait", "WartenStop", "", 0, "", "Nimmt einen Warte-Dialog vom Bildschirm"},
    {15, "SetupPrinter", "DruckerEinrichten", "", 0, "",
     "Das Dialogfenster zum Einrichten des Druckers wird angezeigt"},
    {16, "Beep", "Piep", "", 0, "", "Gibt einen Piepston aus"},
    {17, "ChoosePicture", "BildAusw\xE4hlen", "Title: String; FileType: Integer; var FileName: String", 1,
     "Integer", "Zeigt ein Dialogfenster f\xFCr die Auswahl einer Bilddatei an"},
    {18, "ChooseFile", "DateiAusw\xE4hlen", "Title, FileFilter: String; var FileName: String", 1, "Integer",
     "Zeigt ein Dialogfenster f\xFCr die Dateiauswahl an"},
    {19, "ChooseFolder", "OrdnerAusw\xE4hlen", "Title: String; var FolderName: String", 1, "Integer",
     "Zeigt ein Dialogfenster f\xFCr die Auswahl eines Ordners an"},
    {20, "AddStrToClipboard", "AddStrToClipboard", "Zeichenkette: String", 1, "",
     "Eine Zeichenkette an den aktuellen Inhalt der Zwischenablage anh\xE4ngen"},
    {21, "DdeInitiate", "Dde\xD6" "ffnen", "Application, Topic: String", 2, "Integer",
     "Initialisiert die Kommunikation mit einer anderen Anwendung \xFC" "ber Dynamischen Datenaustausch"},
    {22, "DdeTerminate", "DdeSchlie\xDF" "en", "Channel: Integer", 1, "", "Schlie\xDF" "en eines DDE-Kanals"},
    {23, "DdeExecute", "DdeAusf\xFChren", "Channel: Integer; Command: String", 2, "Integer",
     "Eine Anweisung an eine andere Anwendung schicken"},
    {24, "DdePoke", "DdeSchreiben", "Channel: Integer; Element, Data: String", 3, "Integer",
     "Daten an ein Element einer anderen Anwendung schicken"},
    {25, "DdeRequest", "DdeAbfragen", "Channel: Integer; Element: String", 2, "String",
     "Element von verbundener Anwendung anfordern und als Zeichenkette zur\xFC" "ckgeben"},
    {26, "Dial", "W\xE4hlen", "Number, Name: String", 1, "",
     "Veranla\xDFt die auf dem Rechner installierte W\xE4hl-Anwendung die \xFC" "bergebene Nummer zu w\xE4hlen"},
    {27, "MasterPassword", "Master-Pa\xDFwort", "", 0, "",
     "Das Dialogfenster f\xFCr das Master-Passwort wird angezeigt"},
    {28, "SetOutputFile", "SetzeAusgabeDatei", "FileName: String; FileFormat: Integer", 2, "",
     "Festlegen einer Zieldatei f\xFCr nachfolgende Druckausgabe"},
    {29, "SetPrinter", "SetzeDrucker", "PrinterName: String; Format, Paper, Width, Length: Integer", 1, "",
     "Stellt den verwendeten Drucker ein"},
    {30, "Projekt", "Project", "", 0, "Project", "Verweis auf das aktuell ge\xF6" "ffnete Projekt"},
    {32, "SetKey", "SetzeTaste", "Zeichenkette: String", 1, "",
     "Schickt eine Zeichenkette als Folge von Tastendr\xFC" "cken an die Anwendung"},
    {33, "GetFileName", "", "Objekt: Object", 1, "String", "Gibt den Dateinamen eines Objektes als String zur\xFC" "ck"},
    {34, "GetCompleteObjectName", "", "Objekt: Object", 1, "String", "Gibt einen Objektnamen als String zur\xFC" "ck"},
    {35, "Trace", "", "Zeile: String", 1, "", "Gibt einen beliebigen Text zu Debugging-Zwecken aus"},
    {36, "OpenReport", "", "BerichtName: String", 1, "Object",
     "Bereitet einen Bericht zum anschlie\xDF" "enden Drucken mit PrintReport vor"},
    {37, "PrintDocument", "", "Mode: Integer", 0, "", "Druckt einen mit OpenReport erstellten Bericht aus"},
    {38, "BaseDir", "BasisVerzeichnis", "", 0, "String",
     "Liefert das Verzeichnis in dem sich die aktuelle Projektdatei befindet"},
    {39, "GetCurrentPrinter", "GibAktuellenDrucker", "", 0, "String", "Ermittelt den aktuell eingestellten Druckernamen"},
    {40, "StopMedia", "MediumStop", "", 0, "", "Beendet das Abspielen der aktiven Mediadatei"},
    {41, "EndProg", "EndProg", "", 0, "", "Beenden der Anwendung"},
    {42, "PauseMedia", "MediumPause", "", 0, "", "H\xE4lt das Abspielen der aktiven Media-Datei an"},
    {43, "ImportODBC", "", "Tabelle: Integer; Datenquelle, Benutzername, Passwort, SqlAbfrage: string", 5, "Integer",
     "Datens\xE4tze aus einer ODBC-Datenquelle in eine CorvoDB Tabelle importieren"},
};

// N is deduced from the target array, so a text too long for its field is cut to N - 1 characters.
template <size_t N>
void Copy(char (&to)[N], const char* text) {
  std::strncpy(to, text, N - 1);
  // strncpy writes no terminator when the text fills the whole length it was given.
  to[N - 1] = '\0';
}

// Three text forms meet here: scripts pass UTF-16 buffers, the project and the frame mostly use
// ANSI std::string, and the platform services take QString. These overloads are the crossing
// points.
QString Q(const std::string& ansi) { return QString::fromStdU16String(os::AnsiToWide(ansi)); }
QString Q(const std::u16string& wide) { return QString::fromStdU16String(wide); }
std::string Ansi(const std::u16string& wide) { return os::WideToAnsi(wide); }
std::string Ansi(const QString& text) { return os::WideToAnsi(text.toStdU16String()); }

// Arguments from entry 2 on; an argument not given reads as 0 or "".
struct TArgs {
  // Entry 0 takes the result and entry 1 holds the id of the object the member was called on.
  // Writes through this reference land directly in the caller's frame.
  TMelloCallFrame& frame;
  // Does no range check, so callers ask Given(i) first.
  TUserStackEntry& At(int i) { return frame.Entries[static_cast<size_t>(2 + i)]; }
  // Count includes the two leading entries: with Count 4, arguments 0 and 1 are given and 2 is
  // not.
  bool Given(int i) { return 2 + i < frame.Count; }
  // An object argument is read as its id, which lets GetFileName take an object through the same
  // path as a number. A real is cut towards zero, so 2.9 gives 2 and -2.9 gives -2; a string gives
  // 0.
  int64_t Int(int i) {
    if (!Given(i)) return 0;
    const TUserStackEntry& e = At(i);
    if (e.Kind == kStackInteger || e.Kind == kStackObject) return e.Integer;
    if (e.Kind == kStackReal) return static_cast<int64_t>(e.Real);
    return 0;
  }
  // Numbers are not turned into text: an argument of another kind reads as "", just like a missing
  // one.
  std::u16string Text(int i) {
    if (!Given(i) || At(i).Kind != kStackString) return {};
    return WideBufferText(At(i).Text);
  }
  // Writes back a "var" parameter. When the argument is missing or is not a string, nothing is
  // written and no error is raised.
  void SetText(int i, const std::u16string& text) {
    if (Given(i) && At(i).Kind == kStackString) SetWideBuffer(At(i).Text, text.c_str());
  }
  // Kind and value have to be set together, since the reader picks the field by Kind. A handler
  // that calls none of the Result methods leaves entry 0 as the caller prepared it.
  void ResultInt(int64_t value) {
    frame.Entries[0].Kind = kStackInteger;
    frame.Entries[0].Integer = value;
  }
  void ResultObject(int32_t id) {
    frame.Entries[0].Kind = kStackObject;
    frame.Entries[0].Integer = id;
  }
  void ResultText(const std::u16string& text) {
    frame.Entries[0].Kind = kStackString;
    SetWideBuffer(frame.Entries[0].Text, text.c_str());
  }
};

// Member 0 of every host class answers the last host error; any other call
// clears it first. True when the call goes on to its member.
bool BeginHostCall(TLmxScriptHost& host, TArgs& args, uint16_t memberId, bool extMode) {
  // This test has to come before ClearHostError, otherwise asking for the last error would wipe
  // the text being asked for.
  if (memberId == 0) {
    args.ResultText(os::AnsiToWide(host.LastHostErrorText));
    return false;
  }
  // The old error goes even when extMode is false and the call ends here.
  host.ClearHostError();
  return extMode;
}

// Replaces the first "%s" only and inserts the value as plain text, so percent signs inside a
// printer or form name have no effect. A pattern without "%s" comes back unchanged.
std::string Format1(const char* pattern, const std::string& value) {
  std::string out = pattern;
  const size_t at = out.find("%s");
  if (at != std::string::npos) out.replace(at, 2, value);
  return out;
}

// The flag ok separates an unknown type, where no box appears, from a box whose answer maps to no
// button. A type the script leaves out reads as 0 and gives the plain OK box.
ui::TModalResult ShowMessage(ui::IPromptService& prompts, int64_t type, const std::u16string& text,
                             const std::u16string& caption, bool& ok) {
  ok = true;
  switch (type) {
    case 0:
    case 1: return prompts.MessageBox(Q(text), Q(caption), ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    case 2: return prompts.MessageBox(Q(text), Q(caption), ui::TMessageButtons::OkCancel, ui::TMessageIcon::Warning);
    case 3: return prompts.MessageBox(Q(text), Q(caption), ui::TMessageButtons::YesNo, ui::TMessageIcon::Question);
    case 4:
      return prompts.MessageBox(Q(text), Q(caption), ui::TMessageButtons::YesNoCancel, ui::TMessageIcon::Question);
    default: ok = false; return ui::TModalResult::None;
  }
}

// The button numbers a script compares with.
int64_t ButtonNumber(ui::TModalResult r) {
  // The values match the Win32 results IDOK, IDCANCEL, IDYES and IDNO, which is why they jump from
  // 2 to 6.
  switch (r) {
    case ui::TModalResult::Ok: return 1;
    case ui::TModalResult::Cancel: return 2;
    case ui::TModalResult::Yes: return 6;
    case ui::TModalResult::No: return 7;
    default: return 0;
  }
}

// Cuts at the last separator of either kind and drops it: "C:\Bilder\a.bmp" gives "C:\Bilder". A
// bare file name has no directory and gives "".
std::u16string DirectoryOf(const std::u16string& path) {
  const size_t at = path.find_last_of(u"\\/");
  return at == std::u16string::npos ? std::u16string() : path.substr(0, at);
}
// The counterpart of DirectoryOf: a bare name is returned whole, and a path that ends in a
// separator gives "".
std::u16string NameOfPath(const std::u16string& path) {
  const size_t at = path.find_last_of(u"\\/");
  return at == std::u16string::npos ? path : path.substr(at + 1);
}

// Calls name a member by its position in the class's declarations; the
// handlers here work with the numbers those declarations carry (":LmxGlobal"
// has no 31, a table class numbers its indexes from 50).
int DeclaredNumber(int32_t classId, uint16_t position) {
  TMemberAttributes member;
  // Without a class id, or when the class has no member at this position, the position itself
  // serves as the number.
  if (classId > 0 && ObjectClasses().GetMemberByIndex(classId, position, member)) return member.Number;
  return position;
}

}  // namespace

// Keeps the order of the rows, because calls name a member by its position in the declarations and
// DeclaredNumber maps that back to the Number set here.
std::vector<ScriptFunctionDecl> GlobalFunctionDeclarations() {
  std::vector<ScriptFunctionDecl> out;
  for (const TDeclRow& row : kGlobalRows) {
    // Value-initialised, so fields that the rows do not supply are zero rather than indeterminate.
    ScriptFunctionDecl d{};
    d.Number = row.Id;
    Copy(d.Name, row.Name);
    Copy(d.AltName, row.AltName);
    Copy(d.Parameters, row.Parameters);
    d.MinArgs = row.Count;
    Copy(d.ResultType, row.Result);
    Copy(d.Description, row.Description);
    out.push_back(d);
  }
  return out;
}

std::pair<std::u16string, std::u16string> SplitCommandLine(const std::u16string& line) {
  if (!line.empty() && line[0] == u'"') {
    const size_t close = line.find(u'"', 1);
    // Without a closing quote the rest of the line is the program and there are no parameters.
    if (close == std::u16string::npos) return {line.substr(1), {}};
    // Skips the quote and the one character after it. For "a" b with its quotes, close is 2 and
    // the rest starts at 4, giving b. For "a" alone the size is 3, and substr(4) would throw,
    // hence the test.
    const std::u16string rest = close + 2 <= line.size() ? line.substr(close + 2) : std::u16string();
    return {line.substr(1, close - 1), rest};
  }
  const size_t blank = line.find(u' ');
  if (blank == std::u16string::npos) return {line, {}};
  // Only one blank is consumed here. Further blanks stay at the front of the parameter text, where
  // SplitParameters drops them.
  return {line.substr(0, blank), line.substr(blank + 1)};
}

// One pass with two flags: quoted makes blanks part of the word, any records that a word has
// begun. The text a "b c" "" gives three words: a, b c and an empty one. Quotes may also start
// inside a word, so x"y z" becomes xy z. Only the blank separates; a tab is kept as part of a
// word.
std::vector<std::u16string> SplitParameters(const std::u16string& text) {
  std::vector<std::u16string> words;
  std::u16string word;
  bool quoted = false, any = false;
  for (char16_t c : text) {
    if (c == u'"') {
      quoted = !quoted;
      // Marks the word as begun even if nothing follows, so that a pair of quotes passes an empty
      // argument instead of vanishing.
      any = true;
    } else if (c == u' ' && !quoted) {
      // In a run of blanks any is false after the first one, so no empty words arise between them.
      if (any) words.push_back(word);
      word.clear();
      any = false;
    } else {
      word += c;
      any = true;
    }
  }
  // The last word has no blank behind it to push it, and an unclosed quote also ends here.
  if (any) words.push_back(word);
  return words;
}

// Each part ends in "|", so the chosen ones can simply be joined. FileType 36 is 4 + 32 and gives
// the pcx part followed by the gif part. Bits without a row are ignored, and 0 gives an empty
// filter.
std::string PictureFilter(int64_t fileType) {
  static constexpr std::pair<int, const char*> kParts[] = {
      {2, "Bitmaps (bmp)|*.bmp|"},
      {4, "Compuserve (pcx)|*.pcx|"},
      {8, "Wave (wav)|*.wav|"},
      {16, "Windows Meta-Datei (wmf)|*.wmf|"},
      {32, "GIF (gif)|*.gif|"},
      {64, "JPEG (jpg, jpeg)|*.jpg;*.jpeg|"},
  };
  std::string filter;
  for (const auto& [bit, text] : kParts)
    if ((fileType & bit) != 0) filter += text;
  return filter;
}

// Only the DDE channels are owned. The lifecycle, the frame's host and the four services are held
// by reference and must outlive this object.
TLmxScriptHost::TLmxScriptHost(TLmxProjectLifecycle& life, ILmxScriptHost& host, TServices services,
                               std::string ddeFolder)
    : life_(life), host_(host), services_(services), dde_(std::make_unique<ipc::TDdeChannels>(std::move(ddeFolder))) {}

TLmxScriptHost::~TLmxScriptHost() = default;

// The order carries meaning: entry 0 answers to number 44 and to window method 1001, entry 1 to 45
// and 1002, and so on. A new list replaces the old one; while it is empty, numbers above 43 do
// nothing.
void TLmxScriptHost::SetDataWindowDeclarations(std::vector<ScriptFunctionDecl> declarations) {
  dataWindow_ = std::move(declarations);
}

// The code is stored positive and returned negative, so a handler can set the error and leave in
// one return statement. The code has to fit int16_t. The text stays readable through member 0
// until the next other host call clears it.
int16_t TLmxScriptHost::SetHostError(int code, const std::string& text) {
  LastHostError = code;
  LastHostErrorText = text;
  return static_cast<int16_t>(-code);
}

void TLmxScriptHost::ClearHostError() {
  LastHostError = 0;
  LastHostErrorText.clear();
}

// The returned callback captures this, as do the three below, so it must not be called after this
// object is gone.
scripting::TMelloCallEvent TLmxScriptHost::GlobalHandler() {
  return [this](uint16_t g, uint16_t m, bool x, TMelloCallFrame& f, int16_t& e) { GlobalDispatch(g, m, x, f, e); };
}
scripting::TMelloCallEvent TLmxScriptHost::ElementHandler() {
  return [this](uint16_t g, uint16_t m, bool x, TMelloCallFrame& f, int16_t& e) { ElementDispatch(g, m, x, f, e); };
}
scripting::TMelloCallEvent TLmxScriptHost::TableHandler() {
  return [this](uint16_t g, uint16_t m, bool x, TMelloCallFrame& f, int16_t& e) { TableDispatch(g, m, x, f, e); };
}
scripting::TMelloCallEvent TLmxScriptHost::ProjectHandler() {
  return [this](uint16_t g, uint16_t m, bool x, TMelloCallFrame& f, int16_t& e) { ProjectDispatch(g, m, x, f, e); };
}

void TLmxScriptHost::GlobalDispatch(uint16_t, uint16_t memberId, bool extMode, TMelloCallFrame& frame,
                                    int16_t& error) {
  TArgs args{frame};
  if (!BeginHostCall(*this, args, memberId, extMode)) return;
  const int number = DeclaredNumber(life_.GlobalClassId, memberId);
  // A number of 0 or less has no handler; the call ends without an error.
  if (number <= 0) return;
  if (number <= kGlobalFunctionCount) {
    try {
      // Run's return value replaces error on every normal return, including with 0.
      error = Run(static_cast<uint16_t>(number), frame);
    } catch (const std::exception& e) {
      // A failure below (a data source that does not connect, a table
      // that does not open) reaches the script as its error.
      error = SetHostError(kErrMessage, e.what());
    }
    return;
  }
  // Number 44 gives method 0, which is sent to the window as 1001; number 46 gives 2 and 1003.
  const size_t method = static_cast<size_t>(number - kGlobalFunctionCount - 1);
  if (method >= dataWindow_.size()) return;
  // Receives the window's own error code, which is passed on below without a host error text. Only
  // a missing active window is reported with a text here.
  int16_t code = 0;
  if (!host_.CallActiveDataWindow(static_cast<uint16_t>(1001 + method), frame, code)) {
    error = SetHostError(kErrMessage, "Der Befehl \"" + std::string(dataWindow_[method].Name) +
                                          "\" kann nicht ausgef\xFChrt werden, weil kein Datenfenster aktiv ist.");
    return;
  }
  error = code;
}

// No open project and an unknown name both give null, so callers need a single test.
TLmxProjectForm* TLmxScriptHost::FindForm(const std::string& name) const {
  TLmxProject* project = life_.Project();
  return project == nullptr ? nullptr : FindFormByCompleteName(*project, name);
}

// Answers the script with 0 for success and 1 for failure; an empty line is a failure and starts
// nothing.
int64_t TLmxScriptHost::Execute(const std::u16string& commandLine, bool wait) {
  if (commandLine.empty()) return 1;
  const auto [program, parameters] = SplitCommandLine(commandLine);
  // The program is the first element of the vector and each parameter word is an element of its
  // own, so a quoted word with blanks reaches the program in one piece.
  QStringList argv{Q(program)};
  for (const std::u16string& word : SplitParameters(parameters)) argv << Q(word);
  if (wait) host_.SetFrameEnabled(false);
  // Only a negative result counts as a failure; anything from 0 up is reported to the script as 0.
  const int result = services_.Shell.Run(argv, wait);
  if (wait) host_.SetFrameEnabled(true);
  return result < 0 ? 1 : 0;
}

void TLmxScriptHost::PlayMedia(const std::u16string& file) {
  ui::ISoundPlayer& player = services_.Player;
  // While paused, a call resumes the current medium and ignores the file name. In any other open
  // state the old medium is stopped and closed before the new one is opened.
  if (player.State() == ui::TMediaState::Paused) {
    player.Resume();
    return;
  }
  if (player.State() != ui::TMediaState::Closed) {
    player.Stop();
    player.Close();
  }
  if (player.Open(Q(file))) player.Play();
}

// The third argument works in both directions: its path preselects folder and file name, and the
// chosen path is written back to it. On Cancel it keeps its text and the result is 0 instead of 1.
int16_t TLmxScriptHost::ChoosePicture(TMelloCallFrame& frame) {
  TArgs args{frame};
  ui::TFileDialogSpec dialog;
  dialog.Title = Q(args.Text(0));
  dialog.Filter = Q(PictureFilter(args.Int(1)));
  const std::u16string current = args.Text(2);
  dialog.InitialDir = Q(DirectoryOf(current));
  dialog.FileName = Q(NameOfPath(current));
  const QStringList chosen = services_.Prompts.OpenFiles(dialog, false);
  if (chosen.isEmpty()) {
    args.ResultInt(0);
    return 0;
  }
  args.SetText(2, chosen.front().toStdU16String());
  args.ResultInt(1);
  return 0;
}

int16_t TLmxScriptHost::MasterPassword() {
  TLmxProject* project = life_.Project();
  if (project == nullptr) return 0;
  std::optional<TPasswordAndKey> answer = host_.AskMasterPassword();
  if (answer) {
    // A key field left empty is treated as if "0" had been entered.
    const uint32_t key = MasterKeyOf(answer->Key.empty() ? std::string("0") : answer->Key);
    const TSecretText old = project->GetMasterPassword();
    // Confirming the dialog with unchanged values neither writes to the project nor shows a
    // message.
    if (!SameSecret(answer->Password, old) || key != project->MasterKey) {
      project->SetMasterPassword(answer->Password.Text(), key);
      // The master password counts as removed only when the password is empty and the key is 0; a
      // key other than 0 alone still leaves protection in force.
      const bool remains = !answer->Password.Empty() || key != 0;
      services_.Prompts.MessageBox(remains ? Q(std::string("Das Master-Passwort wurde ge\xE4ndert."))
                                           : Q(std::string("Das Master-Passwort wurde aufgehoben.")),
                                   "Information", ui::TMessageButtons::Ok, ui::TMessageIcon::Information);
    }
  }
  host_.Repaint();
  return 0;
}

int16_t TLmxScriptHost::SetPrinter(TMelloCallFrame& frame) {
  TArgs args{frame};
  const std::string name = Ansi(args.Text(0));
  // An empty name skips the search and is handed on as it is, together with the other settings.
  if (!name.empty()) {
    bool found = false;
    for (const std::string& printer : host_.Printers()) found = found || printer == name;
    // Leaves before the host is touched, so an unknown name changes none of the settings. The
    // comparison is exact, including upper and lower case.
    if (!found) return SetHostError(kErrMessage, Format1("Der Drucker \"%s\" wurde nicht gefunden.", name));
  }
  host_.SetPrinter(name, static_cast<int>(args.Int(1)), static_cast<int>(args.Int(2)), static_cast<int>(args.Int(3)),
                   static_cast<int>(args.Int(4)));
  return 0;
}

// Finishes what OpenReport began. Mode 0 asks the user for the target, 1 to 3 choose it directly,
// and other values print nothing. Without a current report the call does nothing.
int16_t TLmxScriptHost::PrintDocument(int64_t mode) {
  if (CurrentReport == nullptr) return 0;
  // Keeps the report for printing, since CurrentReport must stay set while the print dialog asks
  // and is cleared before the run starts.
  TLmxProjectReport* report = CurrentReport;
  int target = static_cast<int>(mode);
  // The print dialog names the report.
  if (target == 0) target = host_.AskPrintTarget();
  // Cleared on Cancel too, so each PrintDocument needs its own OpenReport.
  CurrentReport = nullptr;
  if (target >= 1 && target <= 3) host_.PrintReport(*report, target);
  return 0;
}

// Looks for the target table in three steps: an active project table with this cursor handle, then
// one with this table handle, then a table opened under the file name belonging to the handle.
// Exceptions from opening, connecting or executing are left to GlobalDispatch, which turns them
// into the host error.
int16_t TLmxScriptHost::ImportODBC(TMelloCallFrame& frame) {
  TArgs args{frame};
  const int64_t handle = args.Int(0);
  data::TCvdTable* table = nullptr;
  for (data::TCvdTable* t : life_.ProjectTables())
    if (t != nullptr && t->Active() && t->CursorHandle == handle) table = t;
  // A script names a table by its name, which gives the table's handle.
  for (data::TCvdTable* t : life_.ProjectTables())
    if (table == nullptr && t != nullptr && t->Active() && t->TableHandle == handle) table = t;
  // Declared outside the block because table points into it; the temporary table must stay alive
  // until the import has run.
  std::unique_ptr<data::TCvdTable> temporary;
  if (table == nullptr && handle > 0) {
    if (const std::string name = data::OpenTableFileName(static_cast<int32_t>(handle)); !name.empty()) {
      temporary = std::make_unique<data::TCvdTable>();
      temporary->SetDatabaseName(life_.ProjectDb().DatabaseName());
      temporary->SetTableName(name);
      temporary->Open();
      table = temporary.get();
    }
  }
  if (table == nullptr) {
    args.ResultInt(-1);
    // The message shows the handle, as no name is known for it at this point.
    return SetHostError(kErrTableNotFound, "Tabelle \"" + std::to_string(handle) + "\" nicht gefunden");
  }
  // Destination, connection and SQL text must be set before Execute, and the count is read after
  // it. If a step throws, no count is written to the result.
  TLmxODBCImport import;
  import.SetDestination(table);
  import.Connect(Ansi(args.Text(1)), Ansi(args.Text(2)), Ansi(args.Text(3)));
  import.SetSQL(Ansi(args.Text(4)));
  import.Execute();
  args.ResultInt(import.BatchMove().MovedCount);
  return 0;
}

// Carries out one global function by its declared number. The return value is the call's error: 0
// for none, a bare -1 for a failure without text, or the negated code from SetHostError. The
// function's own result goes separately into entry 0.
int16_t TLmxScriptHost::Run(uint16_t id, TMelloCallFrame& frame) {
  TArgs args{frame};
  ui::IPromptService& prompts = services_.Prompts;
  auto channel = [&](int64_t number) { return dde_->Find(static_cast<int>(number)); };
  switch (id) {
    case 1: {
      bool ok = false;
      const ui::TModalResult r = ShowMessage(prompts, args.Int(2), args.Text(0), args.Text(1), ok);
      // An unknown type, such as 5, is an error of the call and writes no result.
      if (!ok) return -1;
      args.ResultInt(ButtonNumber(r));
      host_.Repaint();
      return 0;
    }
    case 2: args.ResultInt(Execute(args.Text(0), args.Int(1) == 1)); return 0;
    case 3: services_.Clipboard.SetText(Q(args.Text(0))); return 0;
    case 20: services_.Clipboard.SetText(services_.Clipboard.Text() + Q(args.Text(0))); return 0;
    case 4: {
      // The service takes the caption before the prompt, the script the other way round, hence
      // argument 1 before 0. After Cancel the script's text stays as it was and the result is 2.
      const std::optional<QString> text =
          prompts.Input(Q(args.Text(1)), Q(args.Text(0)), Q(args.Text(3)), args.Int(2) == 1);
      if (text) args.SetText(3, text->toStdU16String());
      args.ResultInt(text ? 1 : 2);
      host_.Repaint();
      return 0;
    }
    case 5:
    case 9: {
      // Both functions share this path; only 9 asks the host to activate a window that is already
      // open. The result is 0 when there is a window and -1 when the form is unknown or did not
      // open.
      TLmxProjectForm* form = FindForm(Ansi(args.Text(0)));
      const int32_t window = form == nullptr ? 0 : host_.OpenForm(*form, id == 9);
      args.ResultInt(window == 0 ? -1 : 0);
      return 0;
    }
    case 6: {
      TLmxProjectForm* form = FindForm(Ansi(args.Text(0)));
      const int32_t found = form == nullptr ? 0 : host_.FindDataWindow(*form, Ansi(args.Text(1)));
      // When nothing is found, entry 0 is not written.
      if (found != 0) args.ResultObject(found);
      return 0;
    }
    case 7: return 0;
    case 8:
      // Red is the lowest byte, as in a Win32 COLORREF: 255, 128, 0 gives 255 + 32768 = 33023. The
      // masks keep one part from spilling into the next, so 300 counts as 44.
      args.ResultInt((args.Int(0) & 0xFF) + (args.Int(1) & 0xFF) * 256 + (args.Int(2) & 0xFF) * 65536);
      return 0;
    case 10: PlayMedia(args.Text(0)); return 0;
    case 40:
      services_.Player.Stop();
      services_.Player.Close();
      return 0;
    case 42:
      // The call toggles: a paused medium goes on, a playing or recording one pauses, and other
      // states are left alone.
      if (services_.Player.State() == ui::TMediaState::Paused)
        services_.Player.Resume();
      else if (services_.Player.State() == ui::TMediaState::Playing ||
               services_.Player.State() == ui::TMediaState::Recording)
        services_.Player.Pause();
      return 0;
    case 11: {
      TLmxProject* project = life_.Project();
      TLmxProjectElement* element =
          project == nullptr ? nullptr : FindPrintableByCompleteName(*project, Ansi(args.Text(0)));
      if (element != nullptr) host_.RunElement(*element, static_cast<int>(args.Int(1)));
      return 0;
    }
    case 12: {
      const std::string name = Ansi(args.Text(0));
      TLmxProjectForm* form = FindForm(name);
      if (form == nullptr) {
        // A missing form yields 2, the number of a cancelled dialog, along with the host error.
        args.ResultInt(2);
        return SetHostError(kErrMessage, Format1("Formular \"%s\" nicht gefunden", name));
      }
      // Caught here rather than in GlobalDispatch: the user sees the message, and the call itself
      // ends with result 0 and no error.
      try {
        args.ResultInt(host_.ExecDialog(*form, args.Int(1)));
      } catch (const std::exception& e) {
        std::string text = Format1("Cannot execute the dialog %s: ", name) + e.what() + ".";
        prompts.MessageBox(Q(text), "Fehler", ui::TMessageButtons::Ok, ui::TMessageIcon::Error);
        args.ResultInt(0);
      }
      return 0;
    }
    case 13:
      host_.ShowWait(Ansi(args.Text(0)));
      WaitBoxShown = true;
      return 0;
    case 14:
      // Without an earlier ShowWait the host is not asked to hide anything, so a surplus HideWait
      // only repaints. The calls are not counted: one HideWait ends several ShowWait calls.
      if (WaitBoxShown) host_.HideWait();
      WaitBoxShown = false;
      host_.Repaint();
      return 0;
    case 15: {
      // Starts from the current printer. After confirmation the orientation is passed as 2 for
      // landscape or 1 otherwise; the zeros leave paper, width and length alone. Cancel changes
      // nothing.
      ui::TPrinterSettings settings;
      settings.PrinterName = Q(host_.CurrentPrinter());
      if (prompts.PrinterSetup(settings)) host_.SetPrinter(Ansi(settings.PrinterName), settings.Landscape ? 2 : 1, 0, 0, 0);
      return 0;
    }
    case 16: services_.Player.Beep(); return 0;
    case 17: return ChoosePicture(frame);
    case 18: {
      ui::TFileDialogSpec dialog;
      dialog.Title = Q(args.Text(0));
      dialog.Filter = Q(args.Text(1));
      const std::u16string current = args.Text(2);
      dialog.InitialDir = Q(DirectoryOf(current));
      dialog.FileName = Q(NameOfPath(current));
      const QStringList chosen = prompts.OpenFiles(dialog, false);
      if (!chosen.isEmpty()) args.SetText(2, chosen.front().toStdU16String());
      args.ResultInt(chosen.isEmpty() ? 0 : 1);
      return 0;
    }
    case 19: {
      const std::optional<QString> folder = prompts.ChooseFolder(Q(args.Text(0)), Q(args.Text(1)));
      if (folder) {
        std::u16string text = folder->toStdU16String();
        // The folder is returned with a closing separator so that a script can append a file name
        // directly. A root such as "C:\" already has one and does not get a second.
        if (!text.empty() && text.back() != u'\\' && text.back() != u'/') text += u'\\';
        args.SetText(1, text);
      }
      args.ResultInt(folder ? 1 : 0);
      return 0;
    }
    // The number returned is the channel that functions 22 to 25 expect as their first argument.
    case 21: args.ResultInt(dde_->Initiate(Ansi(args.Text(0)), Ansi(args.Text(1)))); return 0;
    case 22:
      if (!dde_->Terminate(static_cast<int>(args.Int(0)))) return SetHostError(kErrMessage, "Ung\xFCltiger DDE-Kanal");
      return 0;
    case 23:
    case 24:
    case 25: {
      ipc::TDdeClientConv* conv = channel(args.Int(0));
      // Checked once for all three functions, before the conversation is used.
      if (conv == nullptr) return SetHostError(kErrMessage, "Ung\xFCltiger DDE-Kanal");
      if (id == 23) args.ResultInt(conv->ExecuteMacro(Ansi(args.Text(1))) ? 1 : 0);
      if (id == 24) args.ResultInt(conv->PokeData(Ansi(args.Text(1)), Ansi(args.Text(2))) ? 1 : 0);
      // A request without an answer gives "", which the script cannot tell from an empty answer.
      if (id == 25) args.ResultText(os::AnsiToWide(conv->RequestData(Ansi(args.Text(1))).value_or("")));
      return 0;
    }
    case 26:
      // The desktop's dialling program takes the call; without one the
      // request fails.
      return RequestCall(services_.Shell, Ansi(args.Text(0))) ? 0 : -1;
    case 27: return MasterPassword();
    case 28: {
      const int64_t format = args.Int(1);
      // The script counts formats from 1 to 4, the stored value runs from 0 to 3. A number outside
      // that range keeps the previous format, while the file name is replaced in either case.
      if (format >= 1 && format <= 4) OutputFormat = static_cast<int>(format - 1);
      OutputFile = Ansi(args.Text(0));
      return 0;
    }
    case 29: return SetPrinter(frame);
    case 30: args.ResultObject(life_.ProjectObjectId); return 0;
    case 32: host_.SendKeys(args.Text(0)); return 0;
    case 33:
    case 34: {
      TLmxProject* project = life_.Project();
      const int32_t object = static_cast<int32_t>(args.Int(0));
      TLmxProjectElement* element = project == nullptr ? nullptr : project->FindElementByObjectId(object);
      // Project elements answer both functions. Only 33 goes on to try the id as an index, whose
      // name is taken from the table of its family.
      if (element != nullptr) {
        args.ResultText(os::AnsiToWide(id == 33 ? element->FileName : element->GetCompleteName()));
        return 0;
      }
      if (id == 34) {
        return SetHostError(kErrTypeMismatch, "<unknown type> -> ProjectElement");
      }
      int position = -1;
      TLmxProjectFamily* family = project == nullptr ? nullptr : project->FindFamilyOfIndexId(object, &position);
      data::TCvdTable* table = family == nullptr ? nullptr : life_.FindProjectTable(family->Name);
      // The position comes from the project and the index definitions from the table, so it is
      // checked against the table's own count before it is used.
      if (table != nullptr && position >= 0 && position < table->IndexDefs().Count()) {
        args.ResultText(os::AnsiToWide(table->IndexDefs().Items(position).Name));
        return 0;
      }
      return SetHostError(kErrMessage, "Der Ausdruck verweist nicht auf ein g\xFCltiges Objekt");
    }
    case 35: host_.Trace(Ansi(args.Text(0))); return 0;
    case 36: {
      TLmxProject* project = life_.Project();
      TLmxProjectReport* report = project == nullptr ? nullptr : FindReportByCompleteName(*project, Ansi(args.Text(0)));
      if (report != nullptr) {
        // Remembered for PrintDocument, which takes no report argument of its own.
        CurrentReport = report;
        args.ResultObject(report->ObjectId);
      }
      return 0;
    }
    case 37: return PrintDocument(args.Int(0));
    case 38: {
      std::string dir = life_.ProjectDir;
      // Gives the path a closing separator, like ChooseFolder. An empty directory stays empty,
      // since a lone "\" would mean the root of the drive.
      if (!dir.empty() && dir.back() != '\\' && dir.back() != '/') dir += '\\';
      args.ResultText(os::AnsiToWide(dir));
      return 0;
    }
    // At most 256 bytes of the ANSI name are returned.
    case 39: args.ResultText(os::AnsiToWide(host_.CurrentPrinter().substr(0, 256))); return 0;
    case 41:
      life_.EndProgram = true;
      CvdModuleApi::EndProgram(life_.Scripting().GetSessionHandle());
      return 0;
    case 43: return ImportODBC(frame);
    // Numbers without a case end here with no result and no error.
    default: return 0;
  }
}

// ---- the small handlers -----------------------------------------------------

void TLmxScriptHost::ElementDispatch(uint16_t, uint16_t memberId, bool extMode, TMelloCallFrame& frame,
                                     int16_t& error) {
  TArgs args{frame};
  if (!BeginHostCall(*this, args, memberId, extMode)) return;
  TLmxProject* project = life_.Project();
  // Entry 1 carries the id of the object whose member is called.
  const auto object = static_cast<int32_t>(frame.Entries[1].Integer);
  TLmxProjectElement* element = project == nullptr ? nullptr : project->FindElementByObjectId(object);
  if (element == nullptr) {
    // An error without a host text: member 0 then answers "", as BeginHostCall has just cleared
    // it.
    error = -1;
    return;
  }
  if (memberId == 1) args.ResultText(os::AnsiToWide(element->FileName));
  if (memberId == 2) args.ResultText(os::AnsiToWide(element->GetCompleteName()));
}

void TLmxScriptHost::TableDispatch(uint16_t, uint16_t memberId, bool extMode, TMelloCallFrame& frame,
                                   int16_t&) {
  TArgs args{frame};
  if (!BeginHostCall(*this, args, memberId, extMode)) return;
  TLmxProject* project = life_.Project();
  const auto object = static_cast<int32_t>(frame.Entries[1].Integer);
  TLmxProjectFamily* family = project == nullptr ? nullptr : project->FindFamilyByObjectId(object);
  // An id that belongs to no family ends the call without result or error.
  if (family == nullptr) return;
  const int number = DeclaredNumber(family->ClassId, memberId);
  // One number space serves two lists: elements count from 1, indexes from 50. Number 3 reads
  // element 2, and number 52 reads index 2. Numbers outside either list give no result.
  if (number < 50) {
    // The lower bound is tested first, because a negative number cast to size_t would become huge
    // and 0 would turn into index -1 below.
    if (number >= 1 && static_cast<size_t>(number) <= family->ElementCount())
      args.ResultObject(family->GetElement(static_cast<size_t>(number) - 1)->ObjectId);
  } else if (static_cast<size_t>(number - 50) < family->IndexIdCount()) {
    args.ResultObject(family->GetIndexId(static_cast<size_t>(number - 50)));
  }
}

void TLmxScriptHost::ProjectDispatch(uint16_t, uint16_t memberId, bool extMode, TMelloCallFrame& frame,
                                     int16_t&) {
  TArgs args{frame};
  if (!BeginHostCall(*this, args, memberId, extMode)) return;
  TLmxProject* project = life_.Project();
  if (project == nullptr) return;
  // The members name the tables that have a script class, in order; each
  // member's result class is its table's.
  TMemberAttributes member;
  const int32_t classId = ObjectClasses().IndexOfName("Project");
  // An empty signature is rejected here because its first entry is read in the loop.
  if (classId <= 0 || !ObjectClasses().GetMemberByIndex(classId, memberId, member) || member.Signature.empty()) return;
  for (size_t i = 0; i < project->FamilyCount(); ++i) {
    const TLmxProjectFamily& family = *project->GetFamily(i);
    // Matches the member's result type against each family's script class. Families with class id
    // 0 have no script class and are passed over.
    if (family.ClassId != 0 && family.ClassId == member.Signature[0].Type) args.ResultObject(family.ObjectId);
  }
}

}  // namespace cvd::shell
