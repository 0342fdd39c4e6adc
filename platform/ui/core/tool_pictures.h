// The pictures of the standard tool-bar buttons (the data windows', the
// form editor's, the module and job windows') and of the element palettes' form elements, drawn here in
// code on a 20 x 20 grid and scaled to the size asked for, so they need no
// files and look alike at every size.
#pragma once

#include <QtGui/QImage>

namespace cvd::ui {

enum class TToolPicture {
  None,  // transparent: a free place in an image list
  Cut,
  Copy,
  Paste,
  Delete,
  Undo,
  AppendRecords,
  EditRecords,
  DeleteRecord,
  SearchByCondition,
  SearchReplace,
  FindNext,
  First,
  Previous,
  Next,
  Last,
  MarkedOnly,
  AllRecords,
  RemoveMarks,
  SwitchMark,
  PrevMarker,
  NextMarker,
  Help,
  NextPage,
  PrevPage,
  ViewForm,
  SortOrder,
  Exit,
  AlignLeft,
  AlignRight,
  AlignTop,
  AlignBottom,
  AlignHorCenter,
  AlignVerCenter,
  MaxWidth,
  MinWidth,
  MaxHeight,
  MinHeight,
  MenuStructure,
  TabOrder,
  BringToFront,
  SendToBack,
  TestForm,
  // The module and job windows.
  Redo,
  Print,
  PrintPreview,
  Compile,
  RunProcedure,
  // Form elements.
  ElementFrame,
  ElementLabel,
  ElementGrid,
  ElementButton,
  ElementLine,
  ElementTimer,
  ElementPages,
  ElementEdit,
  ElementImage,
  ElementCheckBox,
  ElementRadioGroup,
  ElementComboBox,
  ElementMemo,
  ElementDateTime,
  ElementFormula,
  ElementLookup,
  ElementReference,
  ElementAutoInc,
  ElementRelation,
};

// The last picture (the loops over all of them end here).
inline constexpr TToolPicture kLastToolPicture = TToolPicture::ElementRelation;

// The picture on a transparent Size x Size image (Size at least 1).
QImage PaintToolPicture(TToolPicture picture, int size = 20);

}  // namespace cvd::ui
