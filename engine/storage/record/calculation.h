// Expressions that table storage holds but cannot compile or evaluate itself:
// value expressions (TCvdCalculation: defaults and computed columns) and
// Boolean expressions (TCvdCondition: check constraints and filters), the
// per-engine registry through which the dialects above storage make them
// (TCvdDialectRegistry, one of the engine's parts), and the check-constraint
// definition TCvdCheckDef.
//
// Dialects: 0 is the engine's own language, 1 is SQL. The engine registers
// one factory per class and dialect in its registry while it is built;
// creation looks the factory up in the registry of the engine of the
// services it is given. The dialect of a stored text follows from the text
// and the table level:
//   "@expr"             native, text "expr", at every level
//   "expr", level >= 5  SQL
//   "expr", level <= 4  native
// An unregistered dialect (or services without an engine or without a
// dialect registry) yields nullptr; callers then treat the column or check
// as having no expression.
//
// Lifecycle of one expression: created uncompiled (prepared handle 0) ->
// Prepare(handle) compiles it for that relation -> Evaluate any number of
// times -> Unprepare drops the compiled form -> freed by its owner (a column
// definition or a check definition).
//
// Thread-safety: the registry may be used from any thread; an expression
// object belongs to one session and is used under that session's locks.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/foundation/schema/named_defs.h"
#include "engine/foundation/schema/relation_set.h"

namespace cvd {

class TCvdServices;
class TCvdVariant;

inline constexpr uint8_t kDialectNative = 0;
inline constexpr uint8_t kDialectSql = 1;
inline constexpr uint8_t kDialectCount = 2;

// The mark that makes a stored text native-language at every level.
inline constexpr char16_t kNativeDialectMark = u'@';

class TCvdCalculation {
 public:
  // Makes a new calculation of the dialect's class. Services is not owned.
  using TFactory =
      std::function<std::unique_ptr<TCvdCalculation>(TCvdServices* services, std::u16string text)>;

  TCvdCalculation(TCvdServices* services, std::u16string text);
  virtual ~TCvdCalculation() = default;
  TCvdCalculation(const TCvdCalculation&) = delete;
  TCvdCalculation& operator=(const TCvdCalculation&) = delete;

  virtual bool IsSql() const = 0;
  // Compiles the text with relation Handle as the primary relation, fills
  // UsedRelations and records Handle as the prepared handle. Compile errors
  // raise ECvdEngine from the dialect.
  virtual void Prepare(uint16_t handle) = 0;
  virtual void Unprepare() = 0;
  // Evaluates with relation Handle's accessor reading RecordBuffer (read
  // only) instead of its current record; the accessor's own buffer is back
  // afterwards, also when evaluation raises.
  virtual void Evaluate(uint16_t handle, const uint8_t* recordBuffer, TCvdVariant& value) = 0;

  // nullptr when Dialect has no factory in the registry of Services' engine.
  static std::unique_ptr<TCvdCalculation> CreateByDialect(uint8_t dialect, TCvdServices* services,
                                                          std::u16string text);
  // Picks the dialect by the "@" mark and the level (see the file comment).
  static std::unique_ptr<TCvdCalculation> CreateFromText(TCvdServices* services,
                                                         std::u16string_view text, int16_t level);

  TCvdServices* Services() const noexcept { return services_; }
  // Without the dialect mark.
  const std::u16string& Text() const noexcept { return text_; }
  // 0 while not compiled.
  uint16_t PreparedHandle() const noexcept { return preparedHandle_; }
  void SetPreparedHandle(uint16_t handle) noexcept { preparedHandle_ = handle; }
  TCvdRelationSet& UsedRelations() noexcept { return usedRelations_; }
  const TCvdRelationSet& UsedRelations() const noexcept { return usedRelations_; }

 private:
  TCvdServices* services_;
  std::u16string text_;
  uint16_t preparedHandle_ = 0;
  TCvdRelationSet usedRelations_{};
};

class TCvdCondition {
 public:
  using TFactory =
      std::function<std::unique_ptr<TCvdCondition>(TCvdServices* services, std::u16string text)>;

  TCvdCondition(TCvdServices* services, std::u16string text);
  virtual ~TCvdCondition() = default;
  TCvdCondition(const TCvdCondition&) = delete;
  TCvdCondition& operator=(const TCvdCondition&) = delete;

  virtual bool IsSql() const = 0;
  // A new condition of the same class, services and text, independent of
  // this one.
  virtual std::unique_ptr<TCvdCondition> Clone() const = 0;
  virtual void Prepare(uint16_t handle) = 0;
  virtual void Unprepare() = 0;
  // On the current records of the session's evaluation context. A condition
  // that was never prepared raises ECvdEngine 7 with its text.
  virtual bool Evaluate() = 0;
  // With relation Handle's accessor reading RecordBuffer; the accessor's own
  // buffer is back afterwards. Unprepared: ECvdEngine 7 as above.
  virtual bool EvaluateRecord(uint16_t handle, const uint8_t* recordBuffer) = 0;

  static std::unique_ptr<TCvdCondition> CreateByDialect(uint8_t dialect, TCvdServices* services,
                                                        std::u16string text);
  static std::unique_ptr<TCvdCondition> CreateFromText(TCvdServices* services,
                                                       std::u16string_view text, int16_t level);

  TCvdServices* Services() const noexcept { return services_; }
  const std::u16string& Text() const noexcept { return text_; }
  uint16_t PreparedHandle() const noexcept { return preparedHandle_; }
  void SetPreparedHandle(uint16_t handle) noexcept { preparedHandle_ = handle; }

 protected:
  struct CopyOf {
    const TCvdCondition& Source;
  };
  // Services and text of the source; prepared handle 0.
  explicit TCvdCondition(CopyOf copy);

  // Raises ECvdEngine 7 ("Die Suchbedingung ist ungültig: %s") with the text
  // when the condition is not compiled; dialects call it first in Evaluate.
  void RequirePrepared() const;

 private:
  TCvdServices* services_;
  uint16_t preparedHandle_ = 0;
  std::u16string text_;
};

// The dialect factories of one engine. The engine registers them while it
// is built; sessions only read them afterwards, but a test may replace one
// while sessions of its engine exist, so the lookups take a lock.
class TCvdDialectRegistry {
 public:
  // Replaces the factory of Dialect for its class (an empty one removes
  // it); a dialect outside 0..1 is ignored.
  void RegisterDialect(uint8_t dialect, TCvdCalculation::TFactory factory);
  void RegisterDialect(uint8_t dialect, TCvdCondition::TFactory factory);
  // Empty when Dialect has no factory of that class.
  TCvdCalculation::TFactory CalculationFactory(uint8_t dialect) const;
  TCvdCondition::TFactory ConditionFactory(uint8_t dialect) const;

 private:
  mutable std::mutex mutex_;
  std::array<TCvdCalculation::TFactory, kDialectCount> calculations_;
  std::array<TCvdCondition::TFactory, kDialectCount> conditions_;
};

// A check constraint: a name and the condition every stored record meets.
class TCvdCheckDef : public TCvdNamedDef {
 public:
  // Name is cut to 255 characters; the condition (may be nullptr when its
  // dialect is not registered) is owned.
  TCvdCheckDef(std::string name, std::unique_ptr<TCvdCondition> condition);

  TCvdCondition* Condition() const noexcept { return condition_.get(); }
  // Same name and a Clone of the condition.
  std::unique_ptr<TCvdNamedDef> Clone() const override;

 private:
  std::unique_ptr<TCvdCondition> condition_;
};

}  // namespace cvd
