// The owner tree: owning, naming, notifications, loading.
#include "platform/db/component.h"

#include <algorithm>

#include "platform/db/db_errors.h"

namespace cvd::db {
namespace {

bool SameText(const std::string& a, const std::string& b) {
  // The sizes are compared first because std::equal reads as many characters of b as a has. The
  // casts are needed since tolower is undefined for negative values.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

// ----------------------------------------------------------------------------
// TComponent

TComponent::TComponent(TComponent* owner) : owner_(owner) {}

TComponent::~TComponent() {
  destroying_ = true;
  // Owned components go last-first, each while this one still stands.
  while (!components_.empty()) {
    // The component leaves the list before the others are told, so a search during the
    // notification no longer finds it, though it still exists.
    std::unique_ptr<TComponent> last = std::move(components_.back());
    components_.pop_back();
    NotifyAll(*last, TOperation::opRemove);
    last.reset();
  }
  // A copy is walked because a notified component may change the list. The link back is removed
  // first, so the other side keeps no pointer to this one.
  for (TComponent* other : std::vector<TComponent*>(freeNotifies_)) {
    auto& back = other->freeNotifies_;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(*this, TOperation::opRemove);
  }
}

void TComponent::SetName(const std::string& name) {
  if (owner_ != nullptr && !name.empty()) {
    TComponent* other = owner_->FindComponent(name);
    // Finding the component itself is allowed, so its name can change in case alone.
    if (other != nullptr && other != this) DatabaseError("A component named " + name + " already exists");
  }
  name_ = name;
}

void TComponent::Adopt(std::unique_ptr<TComponent> component) {
  if (component->owner_ != this) DatabaseError("A component joins only the owner it was made for");
  // Checked again here, because two components not yet adopted can have taken the same name.
  if (!component->name_.empty() && FindComponent(component->name_) != nullptr)
    DatabaseError("A component named " + component->name_ + " already exists");
  components_.push_back(std::move(component));
  NotifyAll(*components_.back(), TOperation::opInsert);
}

std::unique_ptr<TComponent> TComponent::Release(TComponent& component) {
  auto it = std::find_if(components_.begin(), components_.end(), [&](auto& c) { return c.get() == &component; });
  if (it == components_.end()) DatabaseError("The component is not owned here");
  std::unique_ptr<TComponent> out = std::move(*it);
  components_.erase(it);
  NotifyAll(*out, TOperation::opRemove);
  // Cleared after the notification, so those notified can still ask for the owner.
  out->owner_ = nullptr;
  return out;
}

TComponent* TComponent::FindComponent(const std::string& name) const {
  for (const auto& c : components_)
    if (SameText(c->name_, name)) return c.get();
  return nullptr;
}

void TComponent::NotifyAll(TComponent& component, TOperation operation) {
  // The owner hears of it first, then the siblings, but not the component concerned.
  Notification(component, operation);
  for (const auto& c : components_)
    if (c.get() != &component) c->Notification(component, operation);
}

void TComponent::FreeNotification(TComponent& other) {
  if (&other == this) return;
  // Both sides are entered together, so looking at one list is enough to avoid duplicates.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), &other) == freeNotifies_.end()) {
    freeNotifies_.push_back(&other);
    other.freeNotifies_.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent& other) {
  freeNotifies_.erase(std::remove(freeNotifies_.begin(), freeNotifies_.end(), &other), freeNotifies_.end());
  auto& back = other.freeNotifies_;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::EndLoading() {
  // Cleared first, so that Loaded can apply the kept properties with Loading already false.
  loading_ = false;
  Loaded();
}

void TComponent::Notification(TComponent&, TOperation) {}

}  // namespace cvd::db
