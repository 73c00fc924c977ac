// A ClientController wired to the real testbed service over HTTPS, a temporary preferences file
// and a recording core controller. The core controller is a stand-in here: these tests are
// about the orchestration (which node is tried, what is stored, what is shown); the process
// controller itself is tested against the real stand-in core elsewhere.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QSet>
#include <deque>

#include <functional>
#include "controller/client_controller.h"
#include "core/sing_box_core_exception.h"
#include "network/trusted_roots.h"
#include "notifications/desktop_notifier.h"
#include "secrets/aes_gcm_token_protector.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

#include "support/testbed_service.h"
#include "wiring/client_wiring.h"

namespace nimbo::test {

struct CoreLog {
  QStringList started;  // node tags, in order
  int stops = 0;
  QSet<QString> failingTags;
  // The code a failing start ends with: the core ran and ended, unless a test says otherwise.
  QString failureCode = QStringLiteral("sing_box_start_failed");
  // While set, the core ends on its own before the start is reported (it died at once).
  bool endsDuringStart = false;
  // Called as each start begins, with the node tag.
  std::function<void(const QString&)> onStart;
  std::optional<NativeTunnelState> nativeState;
  QList<Json> configs;
  // What a successful start reports when the system proxy could not be switched on.
  std::optional<QString> warning;
  // How long a start takes, for a step that must overtake one.
  std::chrono::milliseconds startDelay{0};
  // While set, a stop fails with this detail (a tunnel service that does not answer).
  std::optional<QString> stopFailure;
};

class RecordingCore : public SingBoxController {
 public:
  RecordingCore(std::shared_ptr<CoreLog> log, ConnectionMode mode)
      : log_(std::move(log)), mode_(mode) {}
  QCoro::Task<SingBoxStartResult> start(Json config, QString nodeTag) override {
    log_->configs.append(config);
    if (log_->onStart) log_->onStart(nodeTag);
    if (log_->startDelay.count() > 0) co_await QCoro::sleepFor(log_->startDelay);
    if (log_->failingTags.contains(nodeTag)) {
      throw SingBoxCoreException(log_->failureCode, QStringLiteral("exit code 1"));
    }
    if (log_->endsDuringStart) Q_EMIT coreEnded();
    log_->started.append(nodeTag);
    co_return SingBoxStartResult{nodeTag, 3,
                                 mode_ == ConnectionMode::nativeTunnel
                                     ? QStringLiteral("Windows Service TUN 模式")
                                     : QStringLiteral("本地代理模式"),
                                 log_->warning};
  }
  QCoro::Task<> stop() override {
    ++log_->stops;
    if (log_->stopFailure) {
      throw SingBoxCoreException(QStringLiteral("windows_tunnel_service_unavailable"),
                                 *log_->stopFailure);
    }
    co_return;
  }
  QCoro::Task<SingBoxDiagnostics> diagnose() override { co_return SingBoxDiagnostics{true, {}}; }
  QString recentLogs() const override { return {}; }
  QCoro::Task<std::optional<NativeTunnelState>> probeNativeStatus() override {
    co_return log_->nativeState;
  }

 private:
  std::shared_ptr<CoreLog> log_;
  ConnectionMode mode_;
};

class ScriptedPrompts : public UserPrompts {
 public:
  std::deque<std::optional<bool>> answers;
  QList<Prompt> asked;
  // While set, a prompt stays open until release() is called.
  bool hold = false;
  QCoro::Task<std::optional<bool>> ask(Prompt prompt) override {
    asked.append(prompt);
    while (hold) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    std::optional<bool> answer;
    if (!answers.empty()) {
      answer = answers.front();
      answers.pop_front();
    }
    co_return answer;
  }
};

class RecordingLauncher : public UrlLauncher {
 public:
  QList<QUrl> opened;
  bool succeed = true;
  bool open(const QUrl& url) override {
    opened.append(url);
    return succeed;
  }
};

class SilentNotifier : public DesktopNotifier {
 public:
  QStringList shown;
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<> show(QString title, QString) override {
    shown.append(title);
    co_return;
  }
};

// Waits until background work started without waiting (the reload after a connect) is done.
inline void settle(ClientController& controller) { run(controller.idle()); }

// The notice as the screens show it, in Chinese unless asked otherwise; empty when there is none.
inline QString shown(const ClientState& state, AppLocale locale = AppLocale::zh) {
  return state.notice ? noticeText(*state.notice, locale) : QString();
}

// A question as the dialog words it.
inline PromptWords worded(const Prompt& prompt, AppLocale locale = AppLocale::zh) {
  return promptWords(prompt, locale);
}

class ControllerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { installTrustedRoots(); }

  void SetUp() override { ASSERT_TRUE(testbed.running()); }

  // A controller on the shared preferences file; several in a row simulate restarts.
  std::unique_ptr<ClientController> makeController(const QString& preferencesPath = {}) {
    ClientWiring wiring;
    wiring.preferencesPath = preferencesPath.isEmpty() ? prefs.path() : preferencesPath;
    wiring.tokenProtector = std::make_shared<AesGcmTokenProtector>(
        AesGcmTokenProtector::Options{prefs.dir() + QStringLiteral("/keys/token.key"), nullptr});
    wiring.notifier = notifier;
    // The recorded cores never touch the system proxy, so there is nothing to put back.
    wiring.recoverSystemProxy = false;
    ClientControllerDeps deps = wireClientController(wiring);
    deps.makeCoreController = [log = core](ConnectionMode mode) {
      return std::make_unique<RecordingCore>(log, mode);
    };
    deps.prompts = &prompts;
    deps.urlLauncher = &launcher;
    deps.probeLimits = LatencyProbeLimits{12, 1, std::chrono::milliseconds(500)};
    return std::make_unique<ClientController>(std::move(deps));
  }

  // Stores a base URL pointing at the testbed, as a user who typed it once would have.
  void storeTestbedBaseUrl() {
    auto settings = prefs.open();
    settings->setValue(QStringLiteral("nimbo.baseUrl"), testbed.baseUrl());
    settings->sync();
  }

  void createAccount(const QString& email, const char* state = "active") {
    const auto reply = testbed.control(QStringLiteral("/testbed/accounts"),
                                       Json{{"email", email.toStdString()},
                                            {"password", password.toStdString()},
                                            {"verified", true},
                                            {"state", state}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
  }

  void setPlan(const QString& email, const char* state) {
    testbed.control(QStringLiteral("/testbed/plan"),
                    Json{{"email", email.toStdString()}, {"state", state}});
  }

  // A signed-in controller with its nodes loaded.
  std::unique_ptr<ClientController> signedIn(const QString& email) {
    createAccount(email);
    auto controller = makeController();
    run(controller->start());
    run(controller->login(testbed.baseUrl(), email, password));
    return controller;
  }

  QString storedText(const char* key) const {
    return prefs.open()->value(QString::fromLatin1(key)).toString();
  }

  TestbedService testbed;
  TempSettings prefs;
  std::shared_ptr<SilentNotifier> notifier = std::make_shared<SilentNotifier>();
  std::shared_ptr<CoreLog> core = std::make_shared<CoreLog>();
  ScriptedPrompts prompts;
  RecordingLauncher launcher;
  const QString password = QStringLiteral("correct horse 1");
};

}  // namespace nimbo::test
