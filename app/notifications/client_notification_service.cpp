#include "notifications/client_notification_service.h"

#include <QLoggingCategory>
#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "notifications/seen_notification_ids.h"
#include "session/preferences_thread.h"
#include "session/session_store.h"

namespace nimbo {
namespace detail {

struct NotificationServiceState {
  std::shared_ptr<DesktopNotifier> notifier;
  QString preferencesPath;
  bool initialized = false;
  bool historyLoaded = false;
  SeenNotificationIds seenIds;
  // A running showNewUnread; a second poll that overlaps it would pop up the same items.
  bool showing = false;
  // Counts clearSession calls, so that a show that was under way at sign-out records nothing
  // into the next session's history.
  quint64 session = 0;
};

}  // namespace detail

namespace {

Q_LOGGING_CATEGORY(lcNotifications, "nimbo.notifications")

using State = detail::NotificationServiceState;

// The history is read once, by whichever call comes first: a write before the read would
// replace the stored history with the few ids recorded so far.
void ensureHistoryLoaded(State& state) {
  if (state.historyLoaded) return;
  state.seenIds = SeenNotificationIds(readSeenNotificationIds(state.preferencesPath));
  state.historyLoaded = true;
}

// Written on the preferences thread, as the ids are now; later writes queue behind it.
QCoro::Task<> persistSeenIds(State& state) {
  state.seenIds.keepNewest(ClientNotificationService::kMaxSeenIds);
  std::function<void()> write = [path = state.preferencesPath, ids = state.seenIds.ids()] {
    writeSeenNotificationIds(path, ids);
  };
  co_await onPreferencesThread(std::move(write));
}

class ShowingGuard {
 public:
  explicit ShowingGuard(State& state) : state_(state) { state_.showing = true; }
  ~ShowingGuard() { state_.showing = false; }
  ShowingGuard(const ShowingGuard&) = delete;
  ShowingGuard& operator=(const ShowingGuard&) = delete;

 private:
  State& state_;
};

QCoro::Task<> initializeState(std::shared_ptr<State> state) {
  ensureHistoryLoaded(*state);
  const std::shared_ptr<DesktopNotifier> notifier = state->notifier;
  bool ready = false;
  try {
    ready = notifier && co_await notifier->initialize();
  } catch (const std::exception& error) {
    qCWarning(lcNotifications) << "The notification facility failed to start:" << error.what();
  }
  state->initialized = ready;
}

// Shows one notification. A failure is only logged: the caller records the id all the same,
// so a facility that refuses one message does not bring it back on every poll.
QCoro::Task<> showOne(std::shared_ptr<DesktopNotifier> notifier, AppNotification notification) {
  try {
    co_await notifier->show(notification.title, notification.body);
  } catch (const std::exception& error) {
    qCWarning(lcNotifications) << "A desktop notification could not be shown:" << error.what();
  }
}

QCoro::Task<> showNewUnreadState(std::shared_ptr<State> state, QList<AppNotification> items) {
  if (state->showing) co_return;
  ShowingGuard guard(*state);
  if (!state->initialized) {
    co_await initializeState(state);
    if (!state->initialized) co_return;
  }
  ensureHistoryLoaded(*state);

  QList<AppNotification> fresh;
  for (const AppNotification& item : items) {
    if (item.unread && !state->seenIds.contains(item.id)) fresh.append(item);
  }
  if (fresh.isEmpty()) co_return;

  const quint64 session = state->session;
  const std::shared_ptr<DesktopNotifier> notifier = state->notifier;
  const qsizetype count = std::min(fresh.size(), ClientNotificationService::kMaxShownPerPoll);
  for (qsizetype i = 0; i < count; ++i) {
    // Recorded by a prime or markSeen while an earlier one of this poll was on its way.
    if (state->seenIds.contains(fresh.at(i).id)) continue;
    co_await showOne(notifier, fresh.at(i));
    if (state->session != session) co_return;
    state->seenIds.add(fresh.at(i).id);
  }
  co_await persistSeenIds(*state);
}

}  // namespace

ClientNotificationService::ClientNotificationService()
    : ClientNotificationService(createDesktopNotifier(), SessionStore::defaultPreferencesPath()) {}

ClientNotificationService::ClientNotificationService(std::shared_ptr<DesktopNotifier> notifier,
                                                     QString preferencesPath)
    : state_(std::make_shared<State>()) {
  state_->notifier = std::move(notifier);
  state_->preferencesPath = std::move(preferencesPath);
}

QCoro::Task<> ClientNotificationService::initialize() { return initializeState(state_); }

QCoro::Task<> ClientNotificationService::prime(QList<AppNotification> items) {
  const std::shared_ptr<State> state = state_;
  ensureHistoryLoaded(*state);
  for (const AppNotification& item : items) state->seenIds.add(item.id);
  co_await persistSeenIds(*state);
}

QCoro::Task<> ClientNotificationService::showNewUnread(QList<AppNotification> items) {
  return showNewUnreadState(state_, std::move(items));
}

QCoro::Task<> ClientNotificationService::markSeen(QString id) {
  const std::shared_ptr<State> state = state_;
  ensureHistoryLoaded(*state);
  state->seenIds.add(id);
  co_await persistSeenIds(*state);
}

QCoro::Task<> ClientNotificationService::clearSession() {
  const std::shared_ptr<State> state = state_;
  state->seenIds.clear();
  state->historyLoaded = true;
  ++state->session;
  std::function<void()> remove = [path = state->preferencesPath] {
    removeSeenNotificationIds(path);
  };
  co_await onPreferencesThread(std::move(remove));
}

bool ClientNotificationService::initialized() const { return state_->initialized; }

QStringList ClientNotificationService::seenIds() const { return state_->seenIds.ids(); }

int stableNotificationId(const QString& text) {
  constexpr quint64 kModulus = quint64(1) << 31;
  quint64 hash = 0;
  for (const QChar unit : text) hash = (hash * 37 + unit.unicode()) % kModulus;
  return hash == 0 ? 1 : int(hash);
}

}  // namespace nimbo
