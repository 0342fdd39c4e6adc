// TComponent, the owner tree of the platform's objects.
//
// Ownership: an owner holds its components (Own) and destroys them, last
// first, when it is destroyed; a component without an owner belongs to
// whoever made it. FreeNotification links two components both ways: when
// either is destroyed, the other gets Notification(it, opRemove) and drops
// its pointer. A component's owner gets opInsert/opRemove for the components
// it gains and loses.

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cvd::db {

enum class TOperation { opInsert, opRemove };

class TComponent {
 public:
  explicit TComponent(TComponent* owner = nullptr);
  virtual ~TComponent();
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const std::string& Name() const { return name_; }
  // A second component of one owner with the same name (ignoring case)
  // raises EDatabaseError.
  void SetName(const std::string& name);

  // Takes a component that was made with this as its owner.
  template <class T>
  T& Own(std::unique_ptr<T> component) {
    T& ref = *component;
    Adopt(std::unique_ptr<TComponent>(std::move(component)));
    return ref;
  }
  // Gives an owned component back to the caller; the owner gets opRemove.
  std::unique_ptr<TComponent> Release(TComponent& component);
  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent& Components(int index) const { return *components_.at(static_cast<size_t>(index)); }
  TComponent* FindComponent(const std::string& name) const;

  void FreeNotification(TComponent& other);
  void RemoveFreeNotification(TComponent& other);

  bool Loading() const { return loading_; }
  bool Destroying() const { return destroying_; }
  // Brackets reading from a stored form: properties that act (Connected,
  // Active) are kept until Loaded applies them.
  void BeginLoading() { loading_ = true; }
  void EndLoading();

 protected:
  virtual void Notification(TComponent& component, TOperation operation);
  virtual void Loaded() {}
  // Called first in the destructor of every class that must act before its
  // members go (closing a data set, disconnecting).
  void MarkDestroying() { destroying_ = true; }

 private:
  void Adopt(std::unique_ptr<TComponent> component);
  void NotifyAll(TComponent& component, TOperation operation);

  TComponent* owner_;
  std::string name_;
  std::vector<std::unique_ptr<TComponent>> components_;
  std::vector<TComponent*> freeNotifies_;
  bool loading_ = false;
  bool destroying_ = false;
};

}  // namespace cvd::db
