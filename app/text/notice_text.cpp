#include "nimbo/build_settings.h"
#include "text/app_text.h"
#include "text/notice.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

class NoticeWords {
 public:
  NoticeWords(const Notice& notice, AppLocale locale) : notice_(notice), text_(locale) {}

  QString words() const {
    switch (notice_.kind) {
      case NoticeKind::currentDeviceRevoked:
        return text_.currentDeviceRevoked();
      case NoticeKind::deviceRevoked:
        return text_.deviceRevoked();
      case NoticeKind::notificationMarkedRead:
        return text_.notificationMarkedRead();
      case NoticeKind::notificationLinkInvalid:
        return text_.notificationLinkInvalid();
      case NoticeKind::notificationLinkFailed:
        return text_.notificationLinkFailed();
      case NoticeKind::planCenterOpenFailed:
        return text_.planCenterOpenFailed(arg(0));
      case NoticeKind::passwordResetSent:
        return text_.passwordResetSent(arg(0));
      case NoticeKind::verificationResent:
        return text_.verificationResent(arg(0));
      case NoticeKind::registerVerifySent:
        return text_.registerVerifySent(arg(0));
      case NoticeKind::registerVerifyFailed:
        return text_.registerVerifyFailed(arg(0));
      case NoticeKind::deviceLimitReachedRebind:
        return text_.deviceLimitReachedRebind();
      case NoticeKind::connectionWarning:
        return detail(0);
      case NoticeKind::preferencesNotSaved:
        return text_.preferencesNotSaved(arg(0));
      case NoticeKind::requestTimedOut:
        return text_.requestTimedOut(proxyHint());
      case NoticeKind::serverUnreachable:
        return text_.serverUnreachable(proxyHint(), detail(0));
      case NoticeKind::coreNotFound:
        return hasDetail(0) ? text_.coreNotFoundWithCause(detail(0)) : text_.coreNotFound();
      case NoticeKind::coreUnusable:
        return text_.coreUnusable(detailOr(0, text_.checkCoreProgram()));
      case NoticeKind::coreConfigInvalid:
        return text_.configCheckFailed(detailOr(0, text_.checkNodeConfig()));
      case NoticeKind::coreStartFailed:
        return text_.coreStartFailed(detailOr(0, text_.checkConfigAndPermissions()));
      case NoticeKind::tunnelServiceUnavailable:
        return text_.tunnelServiceUnavailable(detailOr(0, text_.firstConnectNeedsAdmin()));
      case NoticeKind::tunnelStartFailed:
        return text_.tunnelStartFailed(detailOr(0, text_.checkNodeConfig()));
      case NoticeKind::coreError:
        // The code is the core's own name for the failure; it is shown as it is.
        return text_.proxyCoreError(hasDetail(1) ? arg(0) + u'\n' + detail(1) : arg(0));
      case NoticeKind::emailNotVerified:
        return text_.emailNotActivated();
      case NoticeKind::invalidCredentials:
        return text_.wrongCredentials();
      case NoticeKind::registrationFailed:
        return text_.registrationFailed();
      case NoticeKind::deviceLimited:
        return text_.deviceLimitReached();
      case NoticeKind::planExpired:
        return text_.planExpired();
      case NoticeKind::accountLocked:
        return text_.accountLocked();
      case NoticeKind::trafficExceeded:
        return text_.trafficExceeded();
      case NoticeKind::noSubscription:
        return text_.noPlan();
      case NoticeKind::invalidDevice:
        return text_.deviceTokenInvalid();
      case NoticeKind::invalidDeviceRegistration:
        return text_.deviceRegistrationFailed();
      case NoticeKind::noActiveNodes:
        return text_.noNodesAvailable();
      case NoticeKind::requestFailed:
        return text_.requestFailed(arg(0));
    }
    return {};
  }

 private:
  // A missing argument reads as empty rather than failing: a notice is shown, never refused.
  QString arg(qsizetype index) const { return notice_.args.value(index); }
  bool hasDetail(qsizetype index) const { return !arg(index).isEmpty(); }
  // Lower layers write their texts in Chinese; they are shown in the notice's language.
  QString detail(qsizetype index) const { return text_.message(arg(index)); }
  // An empty detail tells the user nothing, so it gets the general advice instead.
  QString detailOr(qsizetype index, const QString& fallback) const {
    return hasDetail(index) ? detail(index) : fallback;
  }
  // Another proxy program on the same computer commonly intercepts the requests to the service;
  // the advice names the domain the user should exempt from it.
  QString proxyHint() const {
    return text_.interceptingProxyHint(QString::fromUtf8(
        build::kServiceDomain.data(), static_cast<qsizetype>(build::kServiceDomain.size())));
  }

  const Notice& notice_;
  AppText text_;
};

}  // namespace

QString noticeText(const Notice& notice, AppLocale locale) {
  return NoticeWords(notice, locale).words();
}

}  // namespace nimbo
