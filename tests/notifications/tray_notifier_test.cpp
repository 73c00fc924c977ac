// The tray backend that Windows uses, over a recording stand-in for the desktop shell's tray
// icon: there is no tray here to show messages in.
#include <gtest/gtest.h>

#include <utility>

#include "notifications/tray_notifier.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

using test::run;

// Keeps each message as a title and body pair, in the order shown, and answers canShowMessages()
// with a value the test picks.
class RecordingTray : public TrayMessageSink {
 public:
  explicit RecordingTray(bool canShow) : canShow_(canShow) {}
  bool canShowMessages() const override { return canShow_; }
  void showMessage(const QString& title, const QString& body) override {
    messages.append({title, body});
  }
  void setCanShow(bool canShow) { canShow_ = canShow; }

  QList<std::pair<QString, QString>> messages;

 private:
  bool canShow_;
};

class TrayNotifierTest : public testing::Test {
 protected:
  // The registered tray outlives a single test, so it is cleared here; otherwise the next test
  // would start with this one's tray.
  void TearDown() override { setTrayMessageSink(nullptr); }
};

TEST_F(TrayNotifierTest, ShowsMessagesThroughTheRegisteredTray) {
  TrayNotifier notifier;
  // With no tray registered, initialize() answers false. The same notifier succeeds after the
  // registration below, so the tray must be looked up again on a later initialize(), not just at
  // construction.
  EXPECT_FALSE(run(notifier.initialize()));

  auto tray = std::make_shared<RecordingTray>(true);
  setTrayMessageSink(tray);
  ASSERT_TRUE(run(notifier.initialize()));
  run(notifier.show(QStringLiteral("title"), QStringLiteral("body")));
  ASSERT_EQ(tray->messages.size(), 1);
  EXPECT_EQ(tray->messages.first(),
            std::make_pair(QStringLiteral("title"), QStringLiteral("body")));
}

TEST_F(TrayNotifierTest, ATrayThatCannotShowMessagesIsNoFacility) {
  auto tray = std::make_shared<RecordingTray>(false);
  // This tray is handed to the constructor and not registered. A refusal must show up twice: false
  // from initialize(), then an exception from show() with nothing recorded.
  TrayNotifier notifier(tray);
  EXPECT_FALSE(run(notifier.initialize()));
  EXPECT_THROW(run(notifier.show(QStringLiteral("t"), QStringLiteral("b"))), DesktopNotifierError);
  EXPECT_TRUE(tray->messages.isEmpty());
}

TEST_F(TrayNotifierTest, ATrayThatWentAwayMakesShowThrow) {
  setTrayMessageSink(std::make_shared<RecordingTray>(true));
  TrayNotifier notifier;
  ASSERT_TRUE(run(notifier.initialize()));
  // Unregistered after a successful initialize(): show() must not rely on that earlier answer, and
  // has to report the loss by throwing.
  setTrayMessageSink(nullptr);
  EXPECT_THROW(run(notifier.show(QStringLiteral("t"), QStringLiteral("b"))), DesktopNotifierError);
}

}  // namespace
}  // namespace nimbo
