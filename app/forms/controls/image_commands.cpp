/*
 * Holds the image control's context menu as a table and decides, from a snapshot of the control's
 * state, which commands are enabled, and from the content's kind which filter and extension a save
 * uses. No widget is touched and nothing is remembered between calls, so the answers depend on the
 * arguments alone.
 */
#include "app/forms/controls/image_commands.h"

namespace cvd::controls {

// The two "-" entries carry Cut merely to fill the field, so code that walks the table has to test
// the caption before it uses the command.
const std::array<TImageMenuItem, 11> kImageMenu = {{
    {"Ausschneiden", TImageCommand::Cut},
    {"Kopieren", TImageCommand::Copy},
    {"Einfügen", TImageCommand::Paste},
    {"Löschen", TImageCommand::Delete},
    {"-", TImageCommand::Cut},
    {"Bild/Sound &laden...", TImageCommand::Load},
    {"Bild/Sound &speichern...", TImageCommand::Save},
    {"-", TImageCommand::Cut},
    {"&Info", TImageCommand::Info},
    {"Sound &abspielen", TImageCommand::Play},
    {"Größe a&npassen", TImageCommand::Stretch},
}};

bool ImageCommandEnabled(TImageCommand command, const TImageState& s) {
  // Without a data source nothing limits editing; with one, either AutoEdit or a running insert is
  // enough.
  const bool editable = !s.HasDataSource || s.AutoEdit || s.Inserting;
  switch (command) {
    case TImageCommand::Cut: return s.AllowExport && (!s.HasDataSource || s.AutoEdit);
    case TImageCommand::Copy:
    case TImageCommand::Save: return s.AllowExport && s.HasPicture;
    case TImageCommand::Paste:
    case TImageCommand::Delete:
    case TImageCommand::Load: return editable;
    case TImageCommand::Play: return s.HasRawBytes && (s.Kind == 3 || s.Kind == 0);
    case TImageCommand::Info:
    case TImageCommand::Stretch: return true;
  }
  return false;
}

TImageSaveChoice ImageSaveChoice(int kind) {
  switch (kind) {
    case 1: return {"Bitmap (*.bmp)|*.bmp", ".bmp"};
    case 2: return {"Paintbrush (*.pcx)|*.pcx", ".pcx"};
    case 3: return {"Wave (*.wav)|*.wav", ".wav"};
    case 4: return {"Metafiles (*.wmf)|*.wmf", ".wmf"};
    case 5: return {"GIF (*.gif)|*.gif", ".gif"};
    case 6: return {"JPEG (*.jpg)|*.jpg|JPEG (*.jpeg)|*.jpeg", ".jpg"};
    default: return {"", ""};
  }
}

}  // namespace cvd::controls
