/*
 * Turns a failed operation's exception into the notice the user sees, and tells an expired login
 * apart from other failures. The exception_ptr overloads rethrow what they hold to get its type
 * back, then pass it to the overload for std::exception. That one picks by dynamic type: core and
 * service errors go on to a table that maps their code to a notice kind, with a general kind for
 * codes the table lacks.
 */
#include "controller/error_messages.h"

#include <QHash>

#include "core/sing_box_core_exception.h"
#include "service_api/errors.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

Notice coreNotice(const SingBoxCoreException& error) {
  static const QHash<QString, NoticeKind> kKnown = {
      {u"sing_box_binary_not_found"_s, NoticeKind::coreNotFound},
      {u"sing_box_binary_unusable"_s, NoticeKind::coreUnusable},
      {u"sing_box_config_invalid"_s, NoticeKind::coreConfigInvalid},
      {u"sing_box_start_failed"_s, NoticeKind::coreStartFailed},
      {u"windows_tunnel_service_unavailable"_s, NoticeKind::tunnelServiceUnavailable},
      {u"windows_tunnel_start_failed"_s, NoticeKind::tunnelStartFailed},
  };
  // The text arguments need a string, so a missing detail becomes an empty one; the last field
  // keeps the optional, where unset stays distinct from empty.
  const QString detail = error.detail().value_or(QString());
  if (const auto known = kKnown.constFind(error.code()); known != kKnown.constEnd()) {
    return {*known, {detail}, error.detail()};
  }
  return {NoticeKind::coreError, {error.code(), detail}, error.detail()};
}

Notice apiNotice(const ApiException& error) {
  static const QHash<QString, NoticeKind> kKnown = {
      {u"email_not_verified"_s, NoticeKind::emailNotVerified},
      {u"invalid_credentials"_s, NoticeKind::invalidCredentials},
      {u"registration_failed"_s, NoticeKind::registrationFailed},
      {u"device_limited"_s, NoticeKind::deviceLimited},
      {u"expired"_s, NoticeKind::planExpired},
      {u"locked"_s, NoticeKind::accountLocked},
      {u"traffic_exceeded"_s, NoticeKind::trafficExceeded},
      {u"no_subscription"_s, NoticeKind::noSubscription},
      {u"invalid_device"_s, NoticeKind::invalidDevice},
      {u"invalid_device_registration"_s, NoticeKind::invalidDeviceRegistration},
      {u"no_active_nodes"_s, NoticeKind::noActiveNodes},
  };
  if (const auto known = kKnown.constFind(error.error()); known != kKnown.constEnd()) {
    return {*known, {}, error.error()};
  }
  // An unlisted code becomes the notice's argument: "session_expired" would end here as
  // requestFailed, so callers test isSessionExpiredError first if they want the dialog.
  return {NoticeKind::requestFailed, {error.error()}, error.error()};
}

}  // namespace

Notice errorNotice(const std::exception& error) {
  const QString own = QString::fromUtf8(error.what());
  if (dynamic_cast<const RequestTimeout*>(&error) != nullptr) {
    return {NoticeKind::requestTimedOut, {}, own};
  }
  if (const auto* core = dynamic_cast<const SingBoxCoreException*>(&error)) {
    return coreNotice(*core);
  }
  if (const auto* api = dynamic_cast<const ApiException*>(&error)) return apiNotice(*api);
  return {NoticeKind::serverUnreachable, {own}, own};
}

Notice errorNotice(const std::exception_ptr& error) {
  try {
    // Rethrowing a null pointer is undefined, so null skips the throw and gets the same generic
    // notice as a non-standard exception.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return errorNotice(e);
  } catch (...) {
  }
  return {NoticeKind::serverUnreachable, {u"unknown error"_s}, std::nullopt};
}

bool isSessionExpiredError(const std::exception& error) {
  const auto* api = dynamic_cast<const ApiException*>(&error);
  return api != nullptr && api->error() == u"session_expired";
}

bool isSessionExpiredError(const std::exception_ptr& error) {
  try {
    // Null and non-standard exceptions both fall through to false.
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isSessionExpiredError(e);
  } catch (...) {
  }
  return false;
}

}  // namespace nimbo
