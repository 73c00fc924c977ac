// What the client has to tell the user in the notice line: a kind and the pieces that vary, not
// yet words. The state carries notices; noticeText() puts them into the user's language when a
// screen or the command line shows them, so a notice follows a change of language and a caller
// tells one notice from another by its kind, never by its words.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "vocabulary/enums.h"

namespace nimbo {

// Each kind names its arguments, in order. "detail" arguments are texts a lower layer made in
// Chinese (a core's complaint, a system proxy's reason); they are shown in the notice's language
// as well. The others (addresses, e-mails, codes) are shown as they are.
enum class NoticeKind {
  // Outcomes of the account actions.
  currentDeviceRevoked,
  deviceRevoked,
  notificationMarkedRead,
  notificationLinkInvalid,
  notificationLinkFailed,
  planCenterOpenFailed,  // address
  passwordResetSent,     // email
  verificationResent,    // email
  registerVerifySent,    // email
  registerVerifyFailed,  // email
  // The account loaded, but the plan's device limit keeps this computer unbound.
  deviceLimitReachedRebind,
  // The core runs, with a complaint of its controller (the system proxy could not be set).
  connectionWarning,  // detail
  // The session could not be stored; the change holds until the client ends.
  preferencesNotSaved,  // path

  // Failures. The request could not reach the service.
  requestTimedOut,
  serverUnreachable,  // cause (the HTTP stack's own text)
  // The proxy core refused; the detail, when the core gave one, replaces the general advice.
  coreNotFound,              // [detail]
  coreUnusable,              // [detail]
  coreConfigInvalid,         // [detail]
  coreStartFailed,           // [detail]
  tunnelServiceUnavailable,  // [detail]
  tunnelStartFailed,         // [detail]
  coreError,                 // code, [detail]
  // The service refused, with one of the errors it documents.
  emailNotVerified,
  invalidCredentials,
  registrationFailed,
  deviceLimited,
  planExpired,
  accountLocked,
  trafficExceeded,
  noSubscription,
  invalidDevice,
  invalidDeviceRegistration,
  noActiveNodes,
  // Any other refusal of the service.
  requestFailed,  // code
};

struct Notice {
  NoticeKind kind;
  QStringList args;
  // What the service or the core said in its own words, kept for the log and for a caller that
  // wants more than the notice shows.
  std::optional<QString> serviceText;

  bool operator==(const Notice&) const = default;
};

// The notice in the words of the locale, from the text table.
QString noticeText(const Notice& notice, AppLocale locale);

}  // namespace nimbo
