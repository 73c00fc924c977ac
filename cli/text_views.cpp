/*
 * Turns the client's state into lines of text for the status, device, notification, node, rule and
 * connection views, and leaves the printing to the caller. The functions only read what they are
 * given; fixed labels come from an AppText made for the session's or the caller's language.
 * statusLines draws on the others: it takes in the account block, which nests the device list two
 * columns deeper, and ends with the connection line. Optional values are either replaced by a
 * fallback text or left out together with their separator.
 */
#include "cli/text_views.h"

#include <algorithm>

#include "text/app_text.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

QString row(const QString& label, const QString& value) { return label + u": "_s + value; }

// Six significant digits without trailing zeros: 1.5 gives "1.5 GB" and 100 gives "100 GB", while
// a value from a million up turns to exponent form.
QString gigabytes(double value) { return QString::number(value, 'g', 6) + u" GB"_s; }

QStringList accountLines(const AccountSnapshot& account, const AppSession& session,
                         const AppText& text) {
  QString plan = account.stateLabel + u" ("_s + account.state + u')';
  if (!account.stateReason.isEmpty()) plan += u" · "_s + account.stateReason;
  QStringList lines{row(text.planRow(), plan)};
  // Without a subscription the expiry, traffic and device limit rows are left out, but the bound
  // devices are still listed.
  if (account.subscription) {
    const SubscriptionSummary& summary = *account.subscription;
    lines << row(text.expiresAt(), summary.expireAt.value_or(text.expiryNotSet()))
          << row(text.traffic(),
                 gigabytes(summary.trafficUsedGb) + u" / "_s + gigabytes(summary.trafficLimitGb))
          << row(text.deviceLimit(), QString::number(summary.deviceLimit));
  }
  lines << row(text.boundDevices(), text.devicesCount(static_cast<int>(account.devices.size())));
  for (const QString& line : deviceLines(account.devices, session)) lines << u"  "_s + line;
  return lines;
}

// Columns a terminal gives the text: East Asian wide characters and pictographs take two.
qsizetype displayWidth(const QString& text) {
  qsizetype width = 0;
  // Counted by code point, so a pictograph stored as a surrogate pair is one character of two
  // columns. "香港 01" has five characters and takes 2 + 2 + 1 + 1 + 1 = 7 columns.
  for (const char32_t c : text.toUcs4()) {
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                      (c >= 0x20000 && c <= 0x3FFFD);
    width += wide ? 2 : 1;
  }
  return width;
}

QString padded(const QString& text, qsizetype width) {
  // Text already wider than the column gets no padding and is not cut.
  return text + QString(std::max<qsizetype>(width - displayWidth(text), 0), u' ');
}

// Keeps two cases apart: "-" when the node has no latency value, and the "unavailable" label when
// the value is zero or negative.
QString latencyText(const ProxyNode& node, const AppText& text) {
  const std::optional<std::int64_t> shown = node.effectiveLatencyMs();
  if (!shown) return u"-"_s;
  if (*shown <= 0) return text.latencyUnavailable();
  return QString::number(*shown) + u" ms"_s;
}

}  // namespace

// Either match is enough: the session's own device id, or the record id when the session holds
// one.
bool isCurrentDevice(const UserDevice& device, const AppSession& session) {
  const std::optional<QString>& recordId = session.deviceRecordId();
  return device.deviceId == session.deviceId() || (recordId && device.id == *recordId);
}

QStringList statusLines(const ClientState& state) {
  if (!state.session) return {};
  const AppSession& session = *state.session;
  const AppText text(session.locale());
  const AppLocale locale = session.locale();
  // A missing token and an empty one count the same, here and for the device binding.
  const bool signedIn = !session.authToken().value_or(QString()).isEmpty();
  const bool bound = !session.deviceToken().value_or(QString()).isEmpty();

  QStringList lines;
  lines << row(text.email(),
               signedIn ? session.userEmail().value_or(QString()) : text.signedOutRow())
        << row(text.service(), session.baseUrl()) << row(text.deviceId(), session.deviceId())
        << row(text.deviceBinding(), bound ? text.deviceBound() : text.deviceNotBoundRow());
  if (state.account) lines << accountLines(*state.account, session, text);
  if (signedIn) {
    lines << row(text.notificationCenter(), text.unreadCount(static_cast<int>(state.unreadCount)));
    if (state.referral && !state.referral->referralCode.isEmpty()) {
      lines << row(text.myReferralCode(), state.referral->referralCode);
    }
  }
  // In smart mode the tag goes in brackets after the smart label; otherwise it stands alone. With
  // no tag, the "not selected" text takes its place in both.
  const QString selected = session.selectedNodeTag().value_or(text.notSelected());
  lines << row(text.line(), session.nodeSelectionMode() == NodeSelectionMode::smart
                                ? text.smartLine() + u" ("_s + selected + u')'
                                : selected)
        << row(text.route(), text.routingMode(session.routingMode()))
        << row(text.connectionMode(),
               text.connectionModeLabel(effectiveConnectionMode(session.connectionMode())))
        << row(text.customRules(),
               text.customRulesCount(static_cast<int>(session.customRules().size())))
        << row(text.language(), label(session.locale()))
        << row(text.connection(), connectionLine(state.connection, locale));
  return lines;
}

// The mark is two columns wide either way, so names line up whether or not a device is the current
// one. A missing name falls back to the device id and an empty status label to the raw status. The
// id at the end is the record's id, not the device id.
QStringList deviceLines(const QList<UserDevice>& devices, const AppSession& session) {
  QStringList lines;
  for (const UserDevice& device : devices) {
    QString line = isCurrentDevice(device, session) ? u"* "_s : u"  "_s;
    line += device.name.value_or(device.deviceId);
    if (device.platform) line += u" ("_s + *device.platform + u')';
    line += u" · "_s + (device.statusLabel.isEmpty() ? device.status : device.statusLabel);
    if (device.lastSeenAt) line += u" · "_s + *device.lastSeenAt;
    line += u" · id "_s + device.id;
    lines << line;
  }
  return lines;
}

QStringList notificationLines(const QList<AppNotification>& notifications, std::int64_t unreadCount,
                              AppLocale locale) {
  const AppText text(locale);
  QStringList lines{
      row(text.notificationCenter(), text.unreadCount(static_cast<int>(unreadCount)))};
  // The unread count stays on top even when the list is empty.
  if (notifications.isEmpty()) lines << text.noNotifications();
  for (const AppNotification& item : notifications) {
    lines << u"["_s + (item.unread ? text.unread() : text.read()) + u"] "_s + item.id + u"  "_s +
                 item.title;
    if (!item.body.isEmpty()) lines << u"    "_s + item.body;
    if (item.actionUrl) {
      lines << u"    "_s + item.actionLabel.value_or(text.openNotificationAction()) + u": "_s +
                   *item.actionUrl;
    }
    if (item.publishedAt) lines << u"    "_s + *item.publishedAt;
  }
  return lines;
}

QStringList nodeLines(const QList<ProxyNode>& nodes, const AppSession& session) {
  const AppText text(session.locale());
  if (nodes.isEmpty()) return {text.nodeEmpty()};
  // The first pass finds the widest cell of each column, the second pads to it plus a gap of two.
  // With tags of 4 and 7 columns both cells take 9, so the types start in the same place. The
  // region is measured after text.message(), since that is the form printed.
  qsizetype tagWidth = 0;
  qsizetype typeWidth = 0;
  qsizetype regionWidth = 0;
  for (const ProxyNode& node : nodes) {
    tagWidth = std::max(tagWidth, displayWidth(node.tag()));
    typeWidth = std::max(typeWidth, displayWidth(node.type()));
    regionWidth = std::max(regionWidth, displayWidth(text.message(node.regionLabel())));
  }
  QStringList lines;
  for (const ProxyNode& node : nodes) {
    // With no tag selected the comparison is false for every node, so no row is marked.
    const bool selected = session.selectedNodeTag() == node.tag();
    lines << (selected ? u"* "_s : u"  "_s) + padded(node.tag(), tagWidth + 2) +
                 padded(node.type(), typeWidth + 2) +
                 padded(text.message(node.regionLabel()), regionWidth + 2) +
                 latencyText(node, text);
  }
  return lines;
}

QStringList ruleLines(const QList<CustomRule>& rules, AppLocale locale) {
  if (rules.isEmpty()) return {AppText(locale).noRules()};
  QStringList lines;
  for (const CustomRule& rule : rules) {
    // "[on]" has one more space after it than "[off]", which makes both six columns wide and keeps
    // the rule types aligned.
    lines << rule.id() + u"  "_s + (rule.enabled() ? u"[on]  "_s : u"[off] "_s) +
                 value(rule.type()) + u' ' + rule.value() + u" -> "_s + value(rule.action());
  }
  return lines;
}

QString connectionLine(const ConnectionStateView& view, AppLocale locale) {
  const AppText text(locale);
  QString line = text.connectionStatus(view.status);
  if (view.activeNode) line += u" · "_s + *view.activeNode;
  // The detail goes through the text catalogue, whereas the node name is shown as it is.
  if (view.detail) line += u" · "_s + text.message(*view.detail);
  return line;
}

}  // namespace nimbo::cli
