// The account side's screen objects over a fake backend: a state change reaches the screens as
// the change signals of the values it changed and as the few row changes of the device and
// notification lists, never as a reset.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QMetaProperty>
#include <QSignalSpy>
#include <memory>

#include "fake_backend.h"
#include "ui/client_bridge.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// The two ids differ on purpose of checking: for "d1" the deviceId is "device-d1", so a call
// recorded with "d1" shows that the row's id was passed on.
UserDevice device(const QString& id, const QString& status) {
  UserDevice d;
  d.id = id;
  d.deviceId = u"device-"_s + id;
  d.status = status;
  d.statusLabel = status;
  d.lastSeenAt = u"2025-02-03T04:05:06Z"_s;
  return d;
}

AppNotification notification(const QString& id, bool unread) {
  AppNotification n;
  n.id = id;
  n.title = u"title "_s + id;
  n.unread = unread;
  return n;
}

// Two devices, two notifications of which one is unread.
void base(ClientState& s) {
  // Works on the state in place, as the backend's update hands it over. The unread count is set by
  // hand and has to match the unread flags above it; a case that changes one changes the other
  // too.
  s.session = signedInSession();
  AccountSnapshot account = accountIn(u"active"_s);
  account.devices = {device(u"d1"_s, u"active"_s), device(u"d2"_s, u"revoked"_s)};
  // The account has to be filled here, since the cases below reach through it without checking
  // that it is there.
  s.account = account;
  s.notifications = {notification(u"n1"_s, true), notification(u"n2"_s, false)};
  s.unreadCount = 1;
}

// Records what the view is told: "-from:to", "+from:to", ">from>to", "~row:role,role".
class ChangeLog {
 public:
  // The tester aborts the run when the model breaks the item model contract. The lambdas capture
  // this and are connected without a receiver, so the log must outlive every signal the model
  // sends.
  explicit ChangeLog(QAbstractItemModel* model)
      : tester_(model, QAbstractItemModelTester::FailureReportingMode::Fatal) {
    const QHash<int, QByteArray> names = model->roleNames();
    QObject::connect(model, &QAbstractItemModel::rowsRemoved, [this](auto&, int first, int last) {
      changes.append(u"-%1:%2"_s.arg(first).arg(last));
    });
    QObject::connect(model, &QAbstractItemModel::rowsInserted, [this](auto&, int first, int last) {
      changes.append(u"+%1:%2"_s.arg(first).arg(last));
    });
    // The target is the row before which the moved one lands, counted before the move: row 0 going
    // below row 1 is logged as ">0>2". The last moved row is not logged.
    QObject::connect(model, &QAbstractItemModel::rowsMoved,
                     [this](auto&, int first, int, auto&, int to) {
                       changes.append(u">%1>%2"_s.arg(first).arg(to));
                     });
    QObject::connect(
        model, &QAbstractItemModel::dataChanged,
        [this, names](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
          // One signal may cover one row only; a wider range fails the step, because the entry
          // below names just the first row.
          EXPECT_EQ(from, to);
          // Roles stay in the order they were sent. An empty role list, which in Qt means that any
          // role may have changed, is logged as "~0:" with nothing after the colon.
          QStringList roleNames;
          for (int role : roles) roleNames << QString::fromLatin1(names.value(role));
          changes.append(u"~%1:%2"_s.arg(from.row()).arg(roleNames.join(u',')));
        });
    QObject::connect(model, &QAbstractItemModel::modelReset,
                     [this] { changes.append(u"reset"_s); });
  }
  QStringList changes;

 private:
  QAbstractItemModelTester tester_;
};

// Every change signal of an object's properties, as "prefix.property".
class SignalLog {
 public:
  void watch(QObject* object, const QString& prefix) {
    const QMetaObject* meta = object->metaObject();
    // Starting at the offset leaves out inherited properties such as objectName.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
      const QMetaProperty property = meta->property(i);
      if (!property.hasNotifySignal()) continue;
      // The leading "2" is what Qt's SIGNAL macro puts before a signature; the spy's string
      // constructor needs it.
      const QByteArray signature = "2" + property.notifySignal().methodSignature();
      // Each property has its own spy, so properties sharing one change signal are all listed when
      // it fires. The spies are held by pointer because a QObject cannot be moved when the vector
      // grows.
      spies_.push_back({prefix + u'.' + QString::fromLatin1(property.name()),
                        std::make_unique<QSignalSpy>(object, signature.constData())});
    }
  }
  // The order is that of watching, then of declaration, not of sending; a signal sent twice is
  // listed once.
  QStringList fired() const {
    QStringList names;
    for (const auto& [name, spy] : spies_) {
      if (!spy->isEmpty()) names << name;
    }
    return names;
  }

 private:
  std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies_;
};

// One state change on top of the base state and everything it may send. An empty list is an
// expectation too: that object must stay silent.
struct ObjectCase {
  const char* name;
  std::function<void(ClientState&)> change;
  QStringList deviceChanges;
  QStringList notificationChanges;
  // The change signals sent, in the order the objects are watched.
  QStringList fired;
};

// Lets GoogleTest print a failing case by its name instead of its raw bytes.
void PrintTo(const ObjectCase& c, std::ostream* out) { *out << c.name; }

class AccountObjectsChange : public testing::TestWithParam<ObjectCase> {};

TEST_P(AccountObjectsChange, ReachesTheScreensAsWhatChanged) {
  const ObjectCase& c = GetParam();
  FakeBackend backend;
  backend.update(base);
  ClientBridge client(backend);
  // The logs are attached after the bridge has taken in the base state, so its first filling is
  // not recorded. Declared after the bridge, they are also destroyed before it.
  ChangeLog devices(client.devices()->rows());
  ChangeLog notifications(client.notifications()->items());
  SignalLog signals_;
  signals_.watch(client.account(), u"account"_s);
  signals_.watch(client.referral(), u"referral"_s);
  signals_.watch(client.devices(), u"devices"_s);
  signals_.watch(client.notifications(), u"notifications"_s);

  // The lists are compared right after this call with no event loop in between, so the change has
  // to arrive synchronously.
  backend.update(c.change);

  EXPECT_EQ(devices.changes, c.deviceChanges);
  EXPECT_EQ(notifications.changes, c.notificationChanges);
  EXPECT_EQ(signals_.fired(), c.fired);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AccountObjectsChange,
    testing::Values(
        ObjectCase{"NothingChanged", [](ClientState&) {}, {}, {}, {}},
        // Reading a notification changes its tile in place and the count, nothing else.
        ObjectCase{"NotificationRead",
                   [](ClientState& s) {
                     // Row 0 is the unread one; its four changed roles must come in a single
                     // signal.
                     s.notifications[0].unread = false;
                     s.unreadCount = 0;
                   },
                   {},
                   {u"~0:unread,chipText,showMarkRead,showActionRow"_s},
                   {u"notifications.trailing"_s, u"notifications.unreadCount"_s}},
        // A revoked device leaves the list as one removal; the others keep their rows.
        ObjectCase{"DeviceGone",
                   [](ClientState& s) { s.account->devices.removeFirst(); },
                   {u"-0:0"_s},
                   {},
                   {u"devices.trailing"_s}},
        ObjectCase{"NotificationArrives",
                   [](ClientState& s) {
                     // The new entry takes row 0, and the two old ones move to rows 1 and 2
                     // without a change signal of their own.
                     s.notifications.prepend(notification(u"n0"_s, true));
                     s.unreadCount = 2;
                   },
                   {},
                   {u"+0:0"_s},
                   {u"notifications.trailing"_s, u"notifications.unreadCount"_s}},
        // A plan that ends shows the banner and changes the account card's state texts.
        ObjectCase{"PlanExpired",
                   [](ClientState& s) {
                     s.account->state = u"expired"_s;
                     s.account->stateLabel = u"已到期"_s;
                   },
                   {},
                   {},
                   {u"account.stateChip"_s, u"account.billingTitle"_s, u"account.billingBody"_s,
                    u"account.billingPrimaryLabel"_s, u"account.showBillingBanner"_s,
                    u"account.bannerTitle"_s, u"account.bannerBody"_s, u"account.accountState"_s}},
        ObjectCase{"ReferralCodeArrives",
                   [](ClientState& s) {
                     ReferralSnapshot referral;
                     referral.referralCode = u"ABC123"_s;
                     s.referral = referral;
                   },
                   {},
                   {},
                   {u"referral.codeText"_s, u"referral.code"_s, u"referral.canCopyCode"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AccountObjects, ActionsActOnTheRowTheyName) {
  FakeBackend backend;
  backend.update(base);
  ClientBridge client(backend);
  client.devices()->revoke(u"d1"_s);
  // Gone from the account since the screen showed it: nothing to revoke.
  client.devices()->revoke(u"unknown"_s);
  client.notifications()->openAction(u"n2"_s);
  client.notifications()->openAction(u"unknown"_s);
  client.notifications()->markRead(u"n1"_s);
  client.account()->openBillingCenter(u"orders"_s);
  // Six calls leave four entries: comparing the whole list also proves that the two unknown ids
  // never reached the backend.
  EXPECT_EQ(backend.calls, (QList<QStringList>{{u"revokeDevice"_s, u"d1"_s},
                                               {u"openNotificationAction"_s, u"n2"_s},
                                               {u"markNotificationRead"_s, u"n1"_s},
                                               {u"openBillingCenter"_s, u"orders"_s}}));
}

}  // namespace
}  // namespace nimbo::test
