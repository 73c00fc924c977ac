// The screen objects of the Connect tab over a fake backend: a commit wakes exactly the values it
// changed, so that the frequent ones (a node's latency, an unread count) redraw nothing on the
// connection card.
#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QSignalSpy>
#include <functional>
#include <memory>

#include "fake_backend.h"
#include "ui/client_bridge.h"
#include "ui/connection_card.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Counts every signal an object's own class declares, by name.
class SignalLog {
 public:
  // Starting at methodOffset() leaves out inherited signals such as destroyed. Each spy listens
  // from here on, so whatever the object sent earlier is not in the log.
  explicit SignalLog(QObject* object) {
    const QMetaObject* meta = object->metaObject();
    for (int i = meta->methodOffset(); i < meta->methodCount(); ++i) {
      const QMetaMethod method = meta->method(i);
      // The method table also holds slots and invokable methods, which cannot be spied on.
      if (method.methodType() != QMetaMethod::Signal) continue;
      spies_.emplace_back(QString::fromLatin1(method.name()),
                          std::make_unique<QSignalSpy>(object, method));
    }
  }
  // Tells which signals were sent, not how often: one that fired twice is still listed once.
  QStringList sent() const {
    QStringList names;
    for (const auto& [name, spy] : spies_) {
      if (!spy->isEmpty()) names.append(name);
    }
    // Sorting makes the result independent of declaration and emission order, so the expected
    // lists must be written alphabetically.
    names.sort();
    return names;
  }

 private:
  // QSignalSpy is a QObject and can be neither copied nor moved; the pointer lets the vector grow
  // without touching the spies.
  std::vector<std::pair<QString, std::unique_ptr<QSignalSpy>>> spies_;
};

// The baseline of both suites: signed in with an active plan, two measured nodes and no
// connection. The expected signals are differences from this state, so changing it can alter the
// lists of many cases.
void connectable(ClientState& s) {
  s.session = signedInSession();
  s.account = accountIn(u"active"_s);
  s.nodes = {measuredNode(u"hk-01"_s, 40), measuredNode(u"jp-01"_s, 90)};
  s.connection.status = TunnelStatus::disconnected;
}

// Shared by both suites. The change runs on the baseline state, and the log compared with it
// belongs to the card in one suite and to the bridge in the other.
struct CommitCase {
  const char* name;
  std::function<void(ClientState&)> change;
  // The card's signals the commit sends, sorted.
  QStringList sent;
};

void PrintTo(const CommitCase& c, std::ostream* out) { *out << c.name; }

class ConnectionCardCommits : public testing::TestWithParam<CommitCase> {};

// The order matters: the baseline is committed before the bridge is built and the log is attached
// after that, so only the signals of the case's own commit are counted.
TEST_P(ConnectionCardCommits, WakeOnlyWhatChanged) {
  const CommitCase& c = GetParam();
  FakeBackend backend;
  backend.update(connectable);
  ClientBridge bridge(backend);
  const SignalLog log(bridge.connection());
  backend.update(c.change);
  EXPECT_EQ(log.sent(), c.sent);
}

// Each case starts afresh from the baseline. "connected" thus goes straight from disconnected to
// connected and expects no switchEnabledChanged, while "connecting" does, because the switch's
// enabled state differs from the baseline only in that one.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectionCardCommits,
    testing::Values(
        CommitCase{"latencyTick",
                   [](ClientState& s) {
                     // Same tags in the same order with other figures: 40 becomes 55 and 90
                     // becomes 70. The card must stay silent.
                     s.nodes = {measuredNode(u"hk-01"_s, 55), measuredNode(u"jp-01"_s, 70)};
                   },
                   {}},
        CommitCase{"unreadCount", [](ClientState& s) { s.unreadCount = 3; }, {}},
        CommitCase{"sameStateAgain", [](ClientState&) {}, {}},
        CommitCase{"connecting",
                   [](ClientState& s) { s.connection.status = TunnelStatus::connecting; },
                   {u"headlineChanged"_s, u"routingEnabledChanged"_s, u"statusChanged"_s,
                    u"statusStripTextChanged"_s, u"switchEnabledChanged"_s, u"switchOnChanged"_s}},
        CommitCase{"connected",
                   [](ClientState& s) {
                     s.connection.status = TunnelStatus::connected;
                     s.connection.activeNode = u"hk-01"_s;
                   },
                   {u"headlineChanged"_s, u"lineTextChanged"_s, u"lockedChanged"_s,
                    u"statusChanged"_s, u"statusStripTextChanged"_s, u"switchOnChanged"_s}},
        CommitCase{"tunnelMode",
                   [](ClientState& s) {
                     // copyWith is called through the session, which is there because
                     // connectable() signed in first.
                     s.session =
                         s.session->copyWith({.connectionMode = ConnectionMode::nativeTunnel});
                   },
                   {u"connectionModeChanged"_s, u"connectionModeTextChanged"_s,
                    u"showTunnelCardChanged"_s}},
        CommitCase{"globalRouting",
                   [](ClientState& s) {
                     s.session = s.session->copyWith({.routingMode = RoutingMode::global});
                   },
                   {u"routeTextChanged"_s, u"routingModeChanged"_s}},
        CommitCase{"planLapsed",
                   [](ClientState& s) { s.account = accountIn(u"expired"_s); },
                   {u"statusStripTextChanged"_s, u"switchEnabledChanged"_s}},
        CommitCase{
            "english",
            [](ClientState& s) { s.session = s.session->copyWith({.locale = AppLocale::en}); },
            {u"connectionModeTextChanged"_s, u"headlineChanged"_s, u"lineTextChanged"_s,
             u"optionsChanged"_s, u"routeTextChanged"_s, u"statusStripTextChanged"_s}}));

// The bridge's own values each wake only their bindings; `changed` follows every commit.
class BridgeCommits : public testing::TestWithParam<CommitCase> {};

// The log watches the bridge object alone, so signals of the objects it hands out, such as the
// connection card, do not appear in these lists.
TEST_P(BridgeCommits, WakeOnlyWhatChanged) {
  const CommitCase& c = GetParam();
  FakeBackend backend;
  backend.update(connectable);
  ClientBridge bridge(backend);
  const SignalLog log(&bridge);
  backend.update(c.change);
  EXPECT_EQ(log.sent(), c.sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BridgeCommits,
    testing::Values(
        CommitCase{"latencyTick",
                   [](ClientState& s) {
                     // The same tick that leaves the card silent still sends `changed` here, and
                     // nothing else.
                     s.nodes = {measuredNode(u"hk-01"_s, 55), measuredNode(u"jp-01"_s, 70)};
                   },
                   {u"changed"_s}},
        CommitCase{"busyFlips",
                   [](ClientState& s) { s.busy = !s.busy; },
                   {u"busyChanged"_s, u"changed"_s}},
        CommitCase{"notice",
                   [](ClientState& s) { s.notice = Notice{NoticeKind::notificationLinkInvalid}; },
                   {u"changed"_s, u"statusMessageChanged"_s}},
        CommitCase{"otherService",
                   [](ClientState& s) {
                     s.session = s.session->copyWith({.baseUrl = u"https://other.example"_s});
                   },
                   {u"baseUrlChanged"_s, u"changed"_s}}));

}  // namespace
}  // namespace nimbo::test
