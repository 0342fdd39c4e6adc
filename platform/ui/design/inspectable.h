// ILmxInspectable: what the property inspector asks of the object behind
// its rows (a form control, a report view or page), the published
// properties it reads and writes when the object leaves a value to it, and
// TInspectableSource, the one adapter from an inspectable object to the
// inspector's grid.
//
// Property names are the published English names, compared
// case-sensitively; values and labels are Windows-1252 texts.
//
// SetValue answers "handled" (the object dealt with the value, the
// inspector stores nothing) or "not handled" (the inspector stores the text
// through the published property). A handled value may be refused: the
// object stays as it was and the refusal says why.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ui/design/inspector_source.h"

namespace cvd::ui {

// A value a published property cannot take.
class ELmxPropertyError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The published properties of an object, as the platform's type
// information would list them: each a text getter and a setter that raises
// ELmxPropertyError for a text it cannot take (and then changes nothing).
class TPublishedProperties {
 public:
  using TGetter = std::function<std::string()>;
  using TSetter = std::function<void(const std::string&)>;
  // Replaces a property of the same name; a null setter makes it
  // read-only (setting raises).
  void Add(const std::string& name, TGetter getter, TSetter setter = {});
  void Remove(const std::string& name);
  bool Has(const std::string& name) const;
  // Whether the property takes values (it has a setter).
  bool Writable(const std::string& name) const;
  std::string Get(const std::string& name) const;
  void Set(const std::string& name, const std::string& value);
  // In the order they were first added.
  std::vector<std::string> Names() const;

 private:
  struct TEntry {
    std::string Name;
    TGetter Get;
    TSetter Set;
  };
  const TEntry* Find(const std::string& name) const;
  std::vector<TEntry> entries_;
};

class ILmxInspectable {
 public:
  virtual ~ILmxInspectable() = default;

  // Runs the object's own editor; true when a value changed. EnableDefault
  // tells whether the inspector's own editor may still run.
  virtual bool CallEditor(const std::string& property, bool& enableDefault) = 0;
  virtual void GetEnableExternalEditor(const std::string& property, bool& enabled) = 0;
  // Caption holds the property name on entry and the row's label on return.
  virtual void GetName(const std::string& property, std::string& caption) = 0;
  virtual TButtonType GetButtonType(const std::string& property) = 0;
  // Value: the published text on entry; the shown text on return.
  virtual void GetValue(const std::string& property, std::string& value) = 0;
  virtual std::vector<std::string> GetValuesList(const std::string& property) = 0;
  // True: the property is shown.
  virtual bool Filter(const std::string& property) = 0;
  virtual bool GetReadOnly(const std::string& property) = 0;
  // True: handled. Refusal (when given) receives why a handled value was
  // refused; it stays empty otherwise.
  virtual bool SetValue(const std::string& property, const std::string& value, std::string* refusal = nullptr) = 0;
  // The published properties (what the platform's type information gives
  // the inspector).
  virtual TPublishedProperties& Published() = 0;
};

// The inspector's view of an inspectable object (texts in UTF-8 QStrings;
// a value not handled is stored through the published property, and a
// refusal or a failed conversion becomes the answer).
class TInspectableSource : public IInspectorSource {
 public:
  explicit TInspectableSource(ILmxInspectable& object) : object_(object) {}
  ILmxInspectable& Object() const { return object_; }
  QStringList Properties() const override;
  QString Caption(const QString& property) const override;
  QString Value(const QString& property) const override;
  TButtonType ButtonType(const QString& property) const override;
  QStringList ValuesList(const QString& property) const override;
  bool ReadOnly(const QString& property) const override;
  bool ExternalEditorEnabled(const QString& property) const override;
  bool CallEditor(const QString& property, bool& enableDefault) override;
  TInspectorSetResult SetValue(const QString& property, const QString& value) override;

 private:
  ILmxInspectable& object_;
};

}  // namespace cvd::ui
