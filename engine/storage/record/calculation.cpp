// The dialect registry of calculations and conditions, the rule that picks a
// dialect from a stored text and the table level, and check definitions.
#include "engine/storage/record/calculation.h"

#include <array>
#include <mutex>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"

namespace cvd {

namespace {

// One table per expression class, indexed by dialect number. Registration
// happens once per dialect at start-up; the lock keeps a late registration
// from racing with a session that creates expressions.
template <class TFactory>
class TDialectTable {
 public:
  void Register(uint8_t dialect, TFactory factory) {
    if (dialect >= kDialectCount) return;
    std::lock_guard lock(mutex_);
    factories_[dialect] = std::move(factory);
  }
  TFactory Get(uint8_t dialect) {
    if (dialect >= kDialectCount) return {};
    std::lock_guard lock(mutex_);
    return factories_[dialect];
  }

 private:
  std::mutex mutex_;
  std::array<TFactory, kDialectCount> factories_;
};

TDialectTable<TCvdCalculation::TFactory>& CalculationDialects() {
  static TDialectTable<TCvdCalculation::TFactory> table;
  return table;
}

TDialectTable<TCvdCondition::TFactory>& ConditionDialects() {
  static TDialectTable<TCvdCondition::TFactory> table;
  return table;
}

template <class T, class TTable>
std::unique_ptr<T> MakeByDialect(TTable& table, uint8_t dialect, TCvdServices* services,
                                 std::u16string text) {
  auto factory = table.Get(dialect);
  if (!factory) return nullptr;
  return factory(services, std::move(text));
}

// The mark wins at every level; without it the level decides.
template <class T, class TTable>
std::unique_ptr<T> MakeFromText(TTable& table, TCvdServices* services, std::u16string_view text,
                                int16_t level) {
  if (!text.empty() && text.front() == kNativeDialectMark) {
    return MakeByDialect<T>(table, kDialectNative, services, std::u16string(text.substr(1)));
  }
  const uint8_t dialect = level >= 5 ? kDialectSql : kDialectNative;
  return MakeByDialect<T>(table, dialect, services, std::u16string(text));
}

constexpr size_t kMaxCheckNameChars = 255;

}  // namespace

// ===== TCvdCalculation =====

TCvdCalculation::TCvdCalculation(TCvdServices* services, std::u16string text)
    : services_(services), text_(std::move(text)) {}

void TCvdCalculation::RegisterDialect(uint8_t dialect, TFactory factory) {
  CalculationDialects().Register(dialect, std::move(factory));
}

std::unique_ptr<TCvdCalculation> TCvdCalculation::CreateByDialect(uint8_t dialect,
                                                                  TCvdServices* services,
                                                                  std::u16string text) {
  return MakeByDialect<TCvdCalculation>(CalculationDialects(), dialect, services, std::move(text));
}

std::unique_ptr<TCvdCalculation> TCvdCalculation::CreateFromText(TCvdServices* services,
                                                                 std::u16string_view text,
                                                                 int16_t level) {
  return MakeFromText<TCvdCalculation>(CalculationDialects(), services, text, level);
}

// ===== TCvdCondition =====

TCvdCondition::TCvdCondition(TCvdServices* services, std::u16string text)
    : services_(services), text_(std::move(text)) {}

TCvdCondition::TCvdCondition(CopyOf copy)
    : services_(copy.Source.services_), text_(copy.Source.text_) {}

void TCvdCondition::RegisterDialect(uint8_t dialect, TFactory factory) {
  ConditionDialects().Register(dialect, std::move(factory));
}

std::unique_ptr<TCvdCondition> TCvdCondition::CreateByDialect(uint8_t dialect,
                                                              TCvdServices* services,
                                                              std::u16string text) {
  return MakeByDialect<TCvdCondition>(ConditionDialects(), dialect, services, std::move(text));
}

std::unique_ptr<TCvdCondition> TCvdCondition::CreateFromText(TCvdServices* services,
                                                             std::u16string_view text,
                                                             int16_t level) {
  return MakeFromText<TCvdCondition>(ConditionDialects(), services, text, level);
}

void TCvdCondition::RequirePrepared() const {
  if (preparedHandle_ == 0) RaiseEngineError(kErrBadCondition, std::u16string_view(text_));
}

// ===== TCvdCheckDef =====

TCvdCheckDef::TCvdCheckDef(std::string name, std::unique_ptr<TCvdCondition> condition)
    : TCvdNamedDef(name.size() > kMaxCheckNameChars ? name.substr(0, kMaxCheckNameChars)
                                                    : std::move(name)),
      condition_(std::move(condition)) {}

std::unique_ptr<TCvdNamedDef> TCvdCheckDef::Clone() const {
  return std::make_unique<TCvdCheckDef>(Name(), condition_ ? condition_->Clone() : nullptr);
}

}  // namespace cvd
