// What the Account tab shows, worked out from the client's state in the current language: the
// account card with its plan box, the referral card and the devices card, and the number and
// date formats they share with the notifications tab.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "controller/client_state.h"
#include "text/app_text.h"

namespace nimbo {

// The decimal form of n, padded with "0" on the left to at least two characters.
QString two(int n);
// A whole figure without fraction ("12"), any other with exactly one rounded decimal ("12.3").
QString formatGb(double gigabytes);
// The calendar date of an ISO-8601 date or date-time as year-MM-DD. A time with "Z" or an offset
// is moved to UTC first; one without a zone keeps its date. A missing or empty text gives the
// placeholder `notSet` of texts; a text that is no such date is returned unchanged.
QString formatDate(const std::optional<QString>& text, const AppText& texts = AppText());

// The part of the limit that is used, between 0 and 1; 0 without a limit.
double trafficRatio(double usedGb, double limitGb);

// The plan box by account state ("loading" while no account is known), in the text's language.
QString billingTitleForState(const QString& state, const AppText& text);
QString billingBodyForState(const QString& state, const AppText& text);
QString billingPrimaryLabelForState(const QString& state, const AppText& text);

struct AccountCardView {
  QString headline;
  QString stateChip;
  bool hasAccount = false;
  QString stateReason;
  double trafficRatio = 0;
  QString trafficText;
  QString expiresText;
  QString deviceLimitText;
  QString deviceId;
  QString billingTitle;
  QString billingBody;
  QString billingPrimaryLabel;
};

AccountCardView accountCardView(const ClientState& state, const AppText& text);

struct ReferralView {
  // The code, or the loading word while there is none.
  QString codeText;
  QString code;
  QString shareLink;
  bool canCopyCode = false;
  bool canCopyLink = false;
};

ReferralView referralView(const ClientState& state, const AppText& text);

struct DeviceRowView {
  QString id;
  QString title;
  QString subtitle;
  // Bound right now: offers revocation; any other shows when it was last seen.
  bool active = false;
  QString lastSeen;
};

struct DevicesView {
  QString trailing;
  QList<DeviceRowView> devices;
};

DevicesView devicesView(const ClientState& state, const AppText& text);

}  // namespace nimbo
