/*
 * Evaluates the formula of each linked label through the script module and stores the formatted
 * result as text in the linked field. A caught evaluation error becomes that field's text, so one
 * failing formula does not stop the links after it.
 */
#include "app/forms/window/calc_fields.h"

#include <exception>
#include <string>

#include "app/forms/controls/labels.h"
#include "modules/scripting/scripting.h"
#include "platform/db/fields.h"
#include "platform/os/text_codec.h"

namespace cvd::window {

void CalcFormulaFields(std::span<const TCalcFieldLink> links, scripting::TCvdMelloModule& module,
                       std::int32_t context, const std::function<void()>& prepareTables) {
  bool prepared = false;
  for (const TCalcFieldLink& link : links) {
    if (link.Field == nullptr || link.Label == nullptr || link.Label->Formula().empty()) continue;
    // Preparation waits for the first usable link, so a call whose links are all skipped leaves
    // the tables alone.
    if (!prepared && prepareTables) prepareTables();
    prepared = true;
    std::string text;
    try {
      db::TVariant value;
      module.Evaluate(context, os::AnsiToWide(link.Label->Formula()), value);
      text = link.Label->FormatValue(value);
    } catch (const scripting::EMelloRuntime& e) {
      text = e.ErrorText;
    } catch (const std::exception& e) {
      text = std::string(e.what()) + ".";
    }
    // A message longer than the field is cut, as a value would be.
    if (link.Field->Size > 0 && text.size() > static_cast<size_t>(link.Field->Size))
      text.resize(static_cast<size_t>(link.Field->Size));
    link.Field->SetAsString(text);
  }
}

}  // namespace cvd::window
