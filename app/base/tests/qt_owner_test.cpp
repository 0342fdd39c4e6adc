// The owner of a Qt object: it deletes what is still alive, and forgets what
// Qt deleted first, also when a list drops the owner from the object's own
// destroyed() (where a QPointer to a widget still answers non-null).
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QWidget>
#include <map>
#include <memory>
#include <vector>

#include "app/base/qt_owner.h"

namespace {

using cvd::app::TQtOwner;

TEST(QtOwner, DeletesWhatIsStillAliveOnResetAndDestruction) {
  QPointer<QWidget> first = new QWidget;
  QPointer<QWidget> second = new QWidget;
  {
    TQtOwner<QWidget> owner(first.data());
    owner.reset(second.data());
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(owner.get(), second.data());
  }
  EXPECT_TRUE(second.isNull());

  TQtOwner<QWidget> empty;
  empty.reset();
  EXPECT_FALSE(empty);
}

// Qt deletes first: with the parent, and directly; the owner then holds
// nothing and deletes nothing (ASan reports a second delete).
TEST(QtOwner, ForgetsWhatQtDeletedFirst) {
  auto parent = std::make_unique<QWidget>();
  TQtOwner<QWidget> child(new QWidget(parent.get()));
  TQtOwner<QWidget> alone(new QWidget);
  parent.reset();
  EXPECT_FALSE(child);
  EXPECT_EQ(child.get(), nullptr);
  std::unique_ptr<QWidget>(alone.get()).reset();
  EXPECT_FALSE(alone);

  // Two owners of one widget: the second forgets what the first deleted.
  QPointer<QWidget> shared = new QWidget;
  TQtOwner<QWidget> page(shared.data());
  TQtOwner<QWidget> removed(shared.data());
  removed.reset();
  EXPECT_TRUE(shared.isNull());
  EXPECT_FALSE(page);
  child.reset();
  alone.reset();
}

// The window lists drop their entry in the window's destroyed(), connected
// after the owner adopted it: both when Qt deletes the window and when the
// list erases the entry itself.
TEST(QtOwner, ListThatErasesItsEntryInDestroyed) {
  std::map<int, TQtOwner<QWidget>> list;
  auto open = [&list](int id, QWidget* parent) {
    auto* window = new QWidget(parent);
    list[id].reset(window);
    QObject::connect(window, &QObject::destroyed, [&list, id] { list.erase(id); });
    return QPointer<QWidget>(window);
  };
  auto parent = std::make_unique<QWidget>();
  QPointer<QWidget> byQt = open(1, parent.get());
  QPointer<QWidget> byList = open(2, nullptr);
  QPointer<QWidget> atEnd = open(3, nullptr);

  parent.reset();
  EXPECT_TRUE(byQt.isNull());
  EXPECT_EQ(list.count(1), 0u);

  // Taken out first, so the erase in destroyed() finds nothing to erase.
  list.extract(2);
  EXPECT_TRUE(byList.isNull());
  EXPECT_EQ(list.size(), 1u);

  std::map<int, TQtOwner<QWidget>> taken = std::move(list);
  list.clear();
  taken.clear();
  EXPECT_TRUE(atEnd.isNull());
}

TEST(QtOwner, MovesAndReleases) {
  QPointer<QWidget> window = new QWidget;
  TQtOwner<QWidget> first(window.data());
  TQtOwner<QWidget> second(std::move(first));
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), window.data());

  // Moved into a growing vector, the owner still hears the deletion.
  std::vector<TQtOwner<QWidget>> owners;
  owners.push_back(std::move(second));
  for (int i = 0; i < 8; ++i) owners.emplace_back(new QWidget);
  std::unique_ptr<QWidget>(window.data()).reset();
  EXPECT_FALSE(owners.front());

  // Assignment deletes what the target held.
  QPointer<QWidget> replaced = owners[1].get();
  owners[1] = std::move(owners[2]);
  EXPECT_TRUE(replaced.isNull());
  EXPECT_FALSE(owners[2]);
  owners.clear();

  QPointer<QWidget> freed = new QWidget;
  TQtOwner<QWidget> owner(freed.data());
  std::unique_ptr<QWidget> back(owner.release());
  EXPECT_FALSE(owner);
  EXPECT_EQ(back.get(), freed.data());
  back.reset();
  EXPECT_TRUE(freed.isNull());
}

}  // namespace
