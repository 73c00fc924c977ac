/*
 * Turns the client's state into display values for the account card, the referral card and the
 * devices card. Each view function builds a fresh struct from the state and the texts it is given,
 * so the same input gives the same view and nothing is kept between calls. A missing session,
 * account or subscription becomes a placeholder, a zero or an empty text. The formatting and plan
 * text helpers sit first, and the view functions below put their results together.
 */
#include "ui/account_view.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QVariantList>
#include <algorithm>
#include <cmath>

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString two(int n) { return QString::number(n).rightJustified(2, u'0'); }

QString formatGb(double gigabytes) {
  if (!std::isfinite(gigabytes)) return u"0"_s;
  if (gigabytes == std::floor(gigabytes)) return QString::number(gigabytes, 'f', 0);
  return QString::number(gigabytes, 'f', 1);
}

namespace {

// A date, optionally a time after "T" or a space (minutes and seconds optional, with or without
// colons, a fraction after the seconds), and optionally "Z" or a numeric offset after the time.
const QRegularExpression kIsoDate(QRegularExpression::anchoredPattern(
    u"(\\d{4})-(\\d{2})-(\\d{2})"
    u"(?:[Tt ](\\d{2})(?::?(\\d{2})(?::?(\\d{2})(?:[.,]\\d+)?)?)?"
    u"(?:([Zz])|([+-])(\\d{2})(?::?(\\d{2}))?)?)?"_s));

}  // namespace

// Text that can't be read as a real date goes back to the screen as it came, so "2024-02-30" stays
// as written although it fits the pattern. With an offset the shown day can move:
// "2024-03-01T00:30+02:00" is 22:30 UTC on the day before and gives "2024-02-29".
QString formatDate(const std::optional<QString>& text, const AppText& texts) {
  if (!text || text->isEmpty()) return texts.notSet();
  const QRegularExpressionMatch match = kIsoDate.match(*text);
  if (!match.hasMatch()) return *text;
  QDate date(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
  if (!date.isValid()) return *text;
  if (match.hasCaptured(4)) {
    // Minutes or seconds left out are empty captures, which toInt() reads as 0, so "T09" means
    // 09:00:00.
    const QTime time(match.captured(4).toInt(), match.captured(5).toInt(),
                     match.captured(6).toInt());
    if (!time.isValid()) return *text;
    const bool utc = match.hasCaptured(7);
    const bool offset = match.hasCaptured(8);
    if (utc || offset) {
      int offsetSeconds = 0;
      if (offset) {
        const int hours = match.captured(9).toInt();
        const int minutes = match.captured(10).toInt();
        // QTime has checked only the time itself, so the offset needs its own range check.
        if (hours > 23 || minutes > 59) return *text;
        // The sign covers hours and minutes together: "-05:30" gives -(5 * 3600 + 30 * 60) =
        // -19800 seconds.
        offsetSeconds = (hours * 3600 + minutes * 60) * (match.captured(8) == u"-"_s ? -1 : 1);
      }
      // The written time minus its offset is the UTC time; its date is the one shown.
      date = QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds).date();
    }
  }
  return QString::number(date.year()) + u"-"_s + two(date.month()) + u"-"_s + two(date.day());
}

double trafficRatio(double usedGb, double limitGb) {
  // Written as a negation so that a NaN limit also counts as no limit; this also keeps the
  // division below away from zero.
  if (!(limitGb > 0) || !std::isfinite(usedGb)) return 0;
  // Use above the limit fills the bar and no more: 150 of 100 GB gives 1.
  return std::clamp(usedGb / limitGb, 0.0, 1.0);
}

QString billingTitleForState(const QString& state, const AppText& text) {
  if (state == u"active"_s) return text.planActiveTitle();
  if (state == u"expired"_s || state == u"traffic_exceeded"_s) return text.billingActionTitle();
  if (state == u"no_subscription"_s) return text.planNoSubscriptionTitle();
  if (state == u"loading"_s) return text.planLoadingTitle();
  return text.planOtherTitle();
}

QString billingBodyForState(const QString& state, const AppText& text) {
  if (state == u"active"_s) return text.planActiveBody();
  // These states share one call but pass the state on, so the body can differ where the title does
  // not.
  if (state == u"expired"_s || state == u"traffic_exceeded"_s || state == u"no_subscription"_s) {
    return text.billingAlertBody(state);
  }
  if (state == u"loading"_s) return text.planLoadingBody();
  return text.planOtherBody();
}

QString billingPrimaryLabelForState(const QString& state, const AppText& text) {
  if (state == u"active"_s) return text.planActiveAction();
  if (state == u"expired"_s || state == u"traffic_exceeded"_s) return text.planRenewAction();
  if (state == u"no_subscription"_s) return text.planBuyAction();
  // Loading and unknown states both end here, unlike in the title and body, which tell them apart.
  return text.planManageAction();
}

AccountCardView accountCardView(const ClientState& state, const AppText& text) {
  AccountCardView view;
  const std::optional<AccountSnapshot>& account = state.account;
  const std::optional<SubscriptionSummary> subscription =
      account ? account->subscription : std::nullopt;
  const std::optional<QString> email =
      state.session ? state.session->userEmail() : std::optional<QString>();
  view.headline = email && !email->isEmpty() ? *email : text.signedInUser();
  view.hasAccount = account.has_value();
  view.stateChip = account ? text.message(account->stateLabel) : text.loading();
  view.stateReason = account ? account->stateReason : QString();
  // Without a subscription both figures are 0, which gives the text "0 / 0 GB" and a ratio of 0.
  // With 12.5 used of 50 the text is "12.5 / 50 GB" and the ratio 0.25.
  const double used = subscription ? subscription->trafficUsedGb : 0;
  const double limit = subscription ? subscription->trafficLimitGb : 0;
  view.trafficRatio = trafficRatio(used, limit);
  view.trafficText = formatGb(used) + u" / "_s + formatGb(limit) + u" GB"_s;
  view.expiresText = formatDate(subscription ? subscription->expireAt : std::nullopt, text);
  view.deviceLimitText =
      text.devicesCount(subscription ? static_cast<int>(subscription->deviceLimit) : 0);
  view.deviceId = state.session ? state.session->deviceId() : QString();
  // The same word the three plan helpers test for, so the plan box has its loading texts until an
  // account arrives.
  const QString planState = account ? account->state : u"loading"_s;
  view.billingTitle = billingTitleForState(planState, text);
  view.billingBody = billingBodyForState(planState, text);
  view.billingPrimaryLabel = billingPrimaryLabelForState(planState, text);
  return view;
}

ReferralView referralView(const ClientState& state, const AppText& text) {
  ReferralView view;
  if (state.referral) {
    view.code = state.referral->referralCode;
    view.shareLink = state.referral->shareLink;
  }
  view.codeText = view.code.isEmpty() ? text.loading() : view.code;
  // Taken from the code and not from codeText, which holds the loading word while there is no
  // code.
  view.canCopyCode = !view.code.isEmpty();
  view.canCopyLink = !view.shareLink.isEmpty();
  return view;
}

DevicesView devicesView(const ClientState& state, const AppText& text) {
  DevicesView view;
  if (state.account) {
    for (const UserDevice& device : state.account->devices) {
      DeviceRowView row;
      // The record's id identifies the row; deviceId is a separate value and serves only as the
      // title of a device without a name.
      row.id = device.id;
      row.title = device.name && !device.name->isEmpty() ? *device.name : device.deviceId;
      const QString platform =
          device.platform && !device.platform->isEmpty() ? *device.platform : u"unknown"_s;
      row.subtitle = platform + u" · "_s + device.statusLabel;
      row.active = device.status == u"active"_s;
      row.lastSeen = formatDate(device.lastSeenAt, text);
      view.devices.append(std::move(row));
    }
  }
  // Counts the listed devices, not the plan's limit, so it is zero while no account is known.
  view.trailing = text.devicesCount(static_cast<int>(view.devices.size()));
  return view;
}

}  // namespace nimbo
