/*
 * Keeps an object's published properties as a list of named getter and setter pairs, and adapts an
 * ILmxInspectable to the text interface the inspector grid uses. Names and values cross between
 * QString and ANSI by way of UTF-8 at each call. For reading, the published text is fetched first
 * and the object may then replace it; for writing, the object is asked first and the published
 * setter runs only when it leaves the value unhandled.
 */
#include "platform/ui/design/inspectable.h"

#include <algorithm>

#include "platform/os/text_codec.h"

namespace cvd::ui {

namespace {
QString Q(const std::string& ansi) { return QString::fromStdString(os::AnsiToUtf8(ansi)); }
std::string A(const QString& text) { return os::Utf8ToAnsi(text.toStdString()); }
}  // namespace

void TPublishedProperties::Add(const std::string& name, TGetter getter, TSetter setter) {
  for (TEntry& e : entries_) {
    if (e.Name == name) {
      // Replaced in place, so the property keeps its position in Names when it is published again.
      e = {name, std::move(getter), std::move(setter)};
      return;
    }
  }
  entries_.push_back({name, std::move(getter), std::move(setter)});
}

void TPublishedProperties::Remove(const std::string& name) {
  std::erase_if(entries_, [&](const TEntry& e) { return e.Name == name; });
}

const TPublishedProperties::TEntry* TPublishedProperties::Find(const std::string& name) const {
  for (const TEntry& e : entries_) {
    if (e.Name == name) return &e;
  }
  return nullptr;
}

bool TPublishedProperties::Has(const std::string& name) const { return Find(name) != nullptr; }

std::string TPublishedProperties::Get(const std::string& name) const {
  const TEntry* e = Find(name);
  // An unknown name or a missing getter reads as empty text, whereas Set raises for an unknown
  // name or a missing setter.
  return e && e->Get ? e->Get() : std::string();
}

void TPublishedProperties::Set(const std::string& name, const std::string& value) {
  const TEntry* e = Find(name);
  if (!e) throw ELmxPropertyError("Die Eigenschaft " + name + " gibt es nicht.");
  if (!e->Set) throw ELmxPropertyError("Die Eigenschaft " + name + " kann nur gelesen werden.");
  e->Set(value);
}

bool TPublishedProperties::Writable(const std::string& name) const {
  const TEntry* e = Find(name);
  return e != nullptr && static_cast<bool>(e->Set);
}

std::vector<std::string> TPublishedProperties::Names() const {
  std::vector<std::string> names;
  for (const TEntry& e : entries_) names.push_back(e.Name);
  return names;
}

QStringList TInspectableSource::Properties() const {
  QStringList list;
  for (const std::string& name : object_.Published().Names()) {
    // The object's filter is asked anew at each call, so a property may appear or vanish after
    // another one changes.
    if (object_.Filter(name)) list.push_back(Q(name));
  }
  return list;
}

QString TInspectableSource::Caption(const QString& property) const {
  std::string caption = A(property);
  object_.GetName(A(property), caption);
  return Q(caption);
}

QString TInspectableSource::Value(const QString& property) const {
  const std::string p = A(property);
  std::string value = object_.Published().Get(p);
  object_.GetValue(p, value);
  return Q(value);
}

TButtonType TInspectableSource::ButtonType(const QString& property) const {
  return object_.GetButtonType(A(property));
}

QStringList TInspectableSource::ValuesList(const QString& property) const {
  QStringList list;
  for (const std::string& s : object_.GetValuesList(A(property))) list.push_back(Q(s));
  return list;
}

bool TInspectableSource::ReadOnly(const QString& property) const { return object_.GetReadOnly(A(property)); }

bool TInspectableSource::ExternalEditorEnabled(const QString& property) const {
  // Stays false unless the object switches it on.
  bool enabled = false;
  object_.GetEnableExternalEditor(A(property), enabled);
  return enabled;
}

bool TInspectableSource::CallEditor(const QString& property, bool& enableDefault) {
  return object_.CallEditor(A(property), enableDefault);
}

TInspectorSetResult TInspectableSource::SetValue(const QString& property, const QString& value) {
  const std::string p = A(property);
  const std::string v = A(value);
  try {
    std::string refusal;
    // Handled with an empty refusal counts as accepted. Unhandled falls through to the published
    // setter, whose ELmxPropertyError for an unknown or read-only name ends in the catch below and
    // becomes a refusal.
    if (object_.SetValue(p, v, &refusal)) {
      return refusal.empty() ? TInspectorSetResult::Ok() : TInspectorSetResult::Refused(Q(refusal));
    }
    object_.Published().Set(p, v);
    return TInspectorSetResult::Ok();
  } catch (const std::exception& e) {
    // A failed conversion, or a check that let its failure through: the
    // value is not stored.
    return TInspectorSetResult::Refused(Q(e.what()));
  }
}

}  // namespace cvd::ui
