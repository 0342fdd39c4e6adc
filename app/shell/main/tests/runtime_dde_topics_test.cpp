// The runtime frame's IPC topics when two data windows share a caption:
// the caption stays with the window that has it, the other is told in the
// hints and answers for nobody, and once the first window goes, the second
// serves the caption to new conversations while the old ones answer
// nothing.
#include <gtest/gtest.h>

#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QPlainTextEdit>

#include <optional>
#include <string>

#include "app/shell/main/runtime_frame.h"
#include "app/shell/main/tests/sample_frame_fixture.h"
#include "data/components/table.h"
#include "platform/ipc/dde_client.h"
#include "platform/os/text_codec.h"

namespace cvd::shell {
namespace {

class RuntimeDdeTopics : public TSampleFrameTest {
 protected:
  void SetUp() override {
    UseOwnRuntimeFolder();
    OpenSample(2, true);
  }
  // Opens a conversation with Topic as another program would; the frame
  // answers while the client waits.
  bool Open(ipc::TDdeClientConv& client, const QString& topic) {
    client.OnIdle = [this] { frame->DdeServer()->ProcessPending(0); };
    std::string problem;
    const bool open = client.Open("corvodb-runtime", os::WideToAnsi(topic.toStdU16String()), problem);
    EXPECT_TRUE(open) << problem;
    return open;
  }
  std::optional<std::string> AskName(const QString& topic) {
    ipc::TDdeClientConv client;
    if (!Open(client, topic)) return std::nullopt;
    return client.RequestData("Name(KUNDEN)");
  }
};

TEST_F(RuntimeDdeTopics, TwoWindowsOfOneCaptionNeverAnswerForEachOther) {
  ASSERT_NE(frame->DdeServer(), nullptr);
  TLmxProjectForm* form = FindFormElement(*frame->Lifecycle().Project(), "KUNDEN.Kunden");
  ASSERT_NE(form, nullptr);
  window::TLmxDataWindow* first = frame->DataWindowOf(frame->OpenForm(*form, false));
  window::TLmxDataWindow* second = frame->DataWindowOf(frame->OpenForm(*form, false));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  const QString caption = first->windowTitle();
  ASSERT_EQ(second->windowTitle(), caption);
  // Each window shows a customer of its own.
  first->DataSet()->First();
  second->DataSet()->First();
  second->DataSet()->Next();
  const std::string firstName = first->DataSet()->FieldByName("Name").AsString();
  const std::string secondName = second->DataSet()->FieldByName("Name").AsString();
  ASSERT_NE(firstName, secondName);

  EXPECT_EQ(AskName(caption), firstName);
  EXPECT_TRUE(frame->HintsEdit().toPlainText().contains(QStringLiteral("DDE-Thema \"%1\"").arg(caption)))
      << frame->HintsEdit().toPlainText().toStdString();

  ipc::TDdeClientConv kept;
  ASSERT_TRUE(Open(kept, caption));
  EXPECT_EQ(kept.RequestData("Name(KUNDEN)"), firstName);
  QPointer<QWidget> gone(first);
  ASSERT_TRUE(frame->CloseChild(*first));
  QApplication::processEvents();
  QApplication::processEvents();
  ASSERT_TRUE(gone.isNull());
  // The conversation with the closed window never reaches the other one.
  EXPECT_EQ(kept.RequestData("Name(KUNDEN)"), std::nullopt);
  EXPECT_EQ(kept.LastStatus(), ipc::TDdeStatus::Failed);
  EXPECT_EQ(AskName(caption), secondName);
}

}  // namespace
}  // namespace cvd::shell
