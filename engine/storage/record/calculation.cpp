// The dialect registry of calculations and conditions, the rule that picks a
// dialect from a stored text and the table level, and check definitions.
#include "engine/storage/record/calculation.h"

#include <type_traits>

#include "engine/foundation/base/engine_error.h"
#include "engine/foundation/base/engine_error_codes.h"
#include "engine/foundation/session/services.h"

namespace cvd {

namespace {

// A null services pointer ends here, so a caller needs only one null test, which covers both
// missing services and an engine part that was not found.
const TCvdDialectRegistry* DialectsOf(TCvdServices* services) {
  return services == nullptr ? nullptr
                             : FindEnginePart<TCvdDialectRegistry>(services->Engine());
}

template <class T>
typename T::TFactory FactoryOf(const TCvdDialectRegistry& registry, uint8_t dialect) {
  // The choice falls at compile time because the two classes have different factory types. With a
  // plain if, both returns would have to convert to T::TFactory and neither instantiation would
  // compile.
  if constexpr (std::is_same_v<T, TCvdCalculation>) {
    return registry.CalculationFactory(dialect);
  } else {
    return registry.ConditionFactory(dialect);
  }
}

template <class T>
std::unique_ptr<T> MakeByDialect(uint8_t dialect, TCvdServices* services, std::u16string text) {
  const TCvdDialectRegistry* registry = DialectsOf(services);
  if (registry == nullptr) return nullptr;
  // This is a copy of the factory, taken under the registry's lock and called after the lock is
  // released. A factory may therefore use the registry itself, and replacing the registered one
  // meanwhile does not destroy the one being called.
  auto factory = FactoryOf<T>(*registry, dialect);
  if (!factory) return nullptr;
  return factory(services, std::move(text));
}

// The mark wins at every level; without it the level decides.
template <class T>
std::unique_ptr<T> MakeFromText(TCvdServices* services, std::u16string_view text, int16_t level) {
  // The empty test must come first, since front() on an empty view is undefined. Only one mark is
  // removed: "@a+b" becomes native "a+b", "@@x" becomes native "@x", and "@" alone becomes an
  // empty native text.
  if (!text.empty() && text.front() == kNativeDialectMark) {
    return MakeByDialect<T>(kDialectNative, services, std::u16string(text.substr(1)));
  }
  // Text without a mark is passed on whole. An empty text also comes this way and still reaches
  // the factory; it is not treated as "no expression" here.
  const uint8_t dialect = level >= 5 ? kDialectSql : kDialectNative;
  return MakeByDialect<T>(dialect, services, std::u16string(text));
}

// Counted in char elements of the std::string, so a multi-byte character counts more than once.
constexpr size_t kMaxCheckNameChars = 255;

}  // namespace

// ===== TCvdCalculation =====

TCvdCalculation::TCvdCalculation(TCvdServices* services, std::u16string text)
    : services_(services), text_(std::move(text)) {}

std::unique_ptr<TCvdCalculation> TCvdCalculation::CreateByDialect(uint8_t dialect,
                                                                  TCvdServices* services,
                                                                  std::u16string text) {
  return MakeByDialect<TCvdCalculation>(dialect, services, std::move(text));
}

std::unique_ptr<TCvdCalculation> TCvdCalculation::CreateFromText(TCvdServices* services,
                                                                 std::u16string_view text,
                                                                 int16_t level) {
  return MakeFromText<TCvdCalculation>(services, text, level);
}

// ===== TCvdCondition =====

TCvdCondition::TCvdCondition(TCvdServices* services, std::u16string text)
    : services_(services), text_(std::move(text)) {}

// The wrapper type gives derived classes a way to copy although the copy constructor is deleted.
// The prepared handle is left at its initial 0, so a copy has to be prepared itself before
// RequirePrepared lets it pass.
TCvdCondition::TCvdCondition(CopyOf copy)
    : services_(copy.Source.services_), text_(copy.Source.text_) {}

std::unique_ptr<TCvdCondition> TCvdCondition::CreateByDialect(uint8_t dialect,
                                                              TCvdServices* services,
                                                              std::u16string text) {
  return MakeByDialect<TCvdCondition>(dialect, services, std::move(text));
}

std::unique_ptr<TCvdCondition> TCvdCondition::CreateFromText(TCvdServices* services,
                                                             std::u16string_view text,
                                                             int16_t level) {
  return MakeFromText<TCvdCondition>(services, text, level);
}

// Handle 0 is the only sign of "not compiled", so a dialect has to record a nonzero handle when it
// prepares and set it back to 0 when it drops the compiled form.
void TCvdCondition::RequirePrepared() const {
  if (preparedHandle_ == 0) RaiseEngineError(kErrBadCondition, std::u16string_view(text_));
}

// ===== TCvdDialectRegistry =====

void TCvdDialectRegistry::RegisterDialect(uint8_t dialect, TCvdCalculation::TFactory factory) {
  // The dialect is used directly as an array index, so the range test has to come before the
  // access. It needs no lock because the count is a constant.
  if (dialect >= kDialectCount) return;
  std::lock_guard lock(mutex_);
  // Only later lookups see the new factory; copies handed out earlier keep calling the old one.
  calculations_[dialect] = std::move(factory);
}

void TCvdDialectRegistry::RegisterDialect(uint8_t dialect, TCvdCondition::TFactory factory) {
  if (dialect >= kDialectCount) return;
  std::lock_guard lock(mutex_);
  conditions_[dialect] = std::move(factory);
}

TCvdCalculation::TFactory TCvdDialectRegistry::CalculationFactory(uint8_t dialect) const {
  if (dialect >= kDialectCount) return {};
  std::lock_guard lock(mutex_);
  // The returned copy is made before the guard is destroyed, so it cannot overlap with a
  // registration. Returning a reference would lose that protection.
  return calculations_[dialect];
}

TCvdCondition::TFactory TCvdDialectRegistry::ConditionFactory(uint8_t dialect) const {
  if (dialect >= kDialectCount) return {};
  std::lock_guard lock(mutex_);
  return conditions_[dialect];
}

// ===== TCvdCheckDef =====

TCvdCheckDef::TCvdCheckDef(std::string name, std::unique_ptr<TCvdCondition> condition)
    : TCvdNamedDef(name.size() > kMaxCheckNameChars ? name.substr(0, kMaxCheckNameChars)
                                                    : std::move(name)),
      condition_(std::move(condition)) {}

// The stored name already fits the limit, so the constructor leaves it as it is. A check without a
// condition clones to another one without.
std::unique_ptr<TCvdNamedDef> TCvdCheckDef::Clone() const {
  return std::make_unique<TCvdCheckDef>(Name(), condition_ ? condition_->Clone() : nullptr);
}

}  // namespace cvd
