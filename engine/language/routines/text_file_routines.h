// The text-file routines of the engine language (group 204): Reset, Rewrite
// and TAppend open a text file (or the in-memory text "RAMTEXT") and answer
// its handle; Write, Writeln, Read, ReadLn, EoT and Close work on a handle.
// Text files are always 8-bit text (encoding 0 of the file layer); a handle
// opened in another encoding by the host reads and writes in its own.
//
// Only while the interpreter executes do the routines touch a file; the
// compiler's type probe gets 0, the empty text, or for Write and Writeln
// the text itself. A failure of the file layer (an unknown handle, a file
// that cannot be opened, a failed read or write) becomes the interpreter's
// error with the layer's text, and the routine's value stays as it was.
#pragma once

namespace cvd {

class TCvdLanguageRegistry;

// Enters the routines of group 204 into Registry's routine table.
void InstallTextFileRoutines(TCvdLanguageRegistry& registry);

}  // namespace cvd
