// The single owner of a Qt object that must go at once when its holder lets
// go (a window closed by the frame, a page taken off a control), while Qt
// may also delete it first with its parent or on close.
//
// A QPointer alone is not enough for this: a widget sends destroyed() from
// its own destructor while a QPointer to it still answers non-null, so a
// list that drops its entry in that signal would delete the widget twice.
// The owner therefore listens to destroyed() itself and forgets the object
// there. Adopt an object before connecting other handlers to its
// destroyed(): handlers run in the order they were connected, and a
// handler that drops the owner must find it already forgotten.
//
// Two owners of one object (a control a window took off a page, still
// listed by its page) delete it once: the second hears the first delete it.
//
// reset() and the destructor take the object out of the owner before it is
// deleted, so whatever its destructor calls back finds the owner (and the
// list that holds it) already without it.
#pragma once

#include <QtCore/QObject>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

namespace cvd::app {

template <class T>
class TQtOwner {
 public:
  TQtOwner() = default;
  explicit TQtOwner(T* object) { Adopt(object); }
  TQtOwner(TQtOwner&& other) noexcept = default;
  TQtOwner& operator=(TQtOwner&& other) noexcept {
    if (this != &other) {
      TQtOwner previous(std::move(*this));
      held_ = std::move(other.held_);
    }
    return *this;
  }
  TQtOwner(const TQtOwner&) = delete;
  TQtOwner& operator=(const TQtOwner&) = delete;
  ~TQtOwner() = default;

  // Deletes what is still held, then holds Object.
  void reset(T* object = nullptr) {
    std::unique_ptr<THeld> previous = std::move(held_);
    Adopt(object);
  }
  // Hands the object back unowned (null when Qt deleted it).
  T* release() {
    std::unique_ptr<THeld> previous = std::move(held_);
    return previous ? previous->Release() : nullptr;
  }

  T* get() const { return held_ ? held_->Typed : nullptr; }
  T* operator->() const { return get(); }
  T& operator*() const { return *get(); }
  explicit operator bool() const { return get() != nullptr; }
  bool operator==(std::nullptr_t) const { return get() == nullptr; }
  bool operator==(const T* object) const { return get() == object; }

 private:
  // On the heap so that the destroyed() handler keeps its address when the
  // owner moves. The object is deleted as a QObject (its destructor is
  // virtual), so that a list of owners may be declared where T is only
  // named.
  struct THeld {
    THeld(T* typed, QObject* object) : Typed(typed), Object(object) {
      Gone = QObject::connect(object, &QObject::destroyed, [this] {
        Typed = nullptr;
        Object = nullptr;
      });
    }
    THeld(const THeld&) = delete;
    THeld& operator=(const THeld&) = delete;
    ~THeld() {
      const std::unique_ptr<QObject> doomed(Object);
      Release();
    }
    T* Release() {
      QObject::disconnect(Gone);
      Object = nullptr;
      return std::exchange(Typed, nullptr);
    }
    T* Typed;
    QObject* Object;
    QMetaObject::Connection Gone;
  };

  void Adopt(T* object) {
    static_assert(std::is_base_of_v<QObject, T>, "a Qt object");
    if (object != nullptr) held_ = std::make_unique<THeld>(object, object);
  }

  std::unique_ptr<THeld> held_;
};

}  // namespace cvd::app
