/*
 * Finds a session's language texts by their type, or makes them and hands them over to the
 * services to own.
 */
#include "engine/language/io/session_texts.h"

#include "engine/foundation/session/services.h"

namespace cvd {

TCvdLanguageTexts& LanguageTexts(TCvdServices& services) {
  if (auto* texts = dynamic_cast<TCvdLanguageTexts*>(services.Texts())) return *texts;
  auto made = std::make_unique<TCvdLanguageTexts>();
  TCvdLanguageTexts& texts = *made;
  services.SetTexts(std::move(made));
  return texts;
}

}  // namespace cvd
