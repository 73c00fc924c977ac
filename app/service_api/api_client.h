// The JSON-over-HTTPS client of the subscription service: one method per endpoint.
#pragma once

#include <QCoroTask>
#include <QNetworkAccessManager>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "json/json.h"
#include "service_api/base_url.h"
#include "service_api/errors.h"
#include "service_api/records.h"

namespace nimbo {

struct AuthResult {
  QString token;
  QString email;
  static AuthResult fromJson(const Json& json, const QString& sentEmail);
};

struct RegisterResult {
  bool verificationEmailSent = false;
  static RegisterResult fromJson(const Json& json);
};

struct DeviceRegistration {
  QString id;
  QString token;
  static DeviceRegistration fromJson(const Json& json);
};

// Stateless apart from its base URL and the HTTP stack it was given; several requests may be
// in flight at once. Copies share the HTTP stack, and a request in flight keeps it alive, so the
// client object itself may go away while one of its requests is awaited.
class ApiClient {
 public:
  static constexpr std::chrono::milliseconds kRequestTimeout{12000};
  // Replies larger than this are abandoned as a network failure instead of filling memory.
  static constexpr qint64 kMaxReplyBytes = qint64{16} * 1024 * 1024;
  // JSON nested deeper than this is refused as a parse error.
  static constexpr int kMaxJsonDepth = 256;

  ApiClient(QString baseUrl, std::shared_ptr<QNetworkAccessManager> http,
            std::chrono::milliseconds requestTimeout = kRequestTimeout);
  // A client on an HTTP stack that the caller owns and keeps alive.
  ApiClient(QString baseUrl, QNetworkAccessManager* http,
            std::chrono::milliseconds requestTimeout = kRequestTimeout);
  // A client with an HTTP stack of its own.
  explicit ApiClient(QString baseUrl);

  const QString& baseUrl() const { return baseUrl_; }

  // A successful reply without a token is refused as ApiException(200, "request_failed").
  QCoro::Task<AuthResult> login(QString email, QString password, QString deviceId,
                                QString platform) const;
  // The service's "register" endpoint ("register" itself is reserved in C++).
  QCoro::Task<RegisterResult> registerAccount(QString deviceId, QString email, QString password,
                                              QString passwordConfirm, QString platform,
                                              std::optional<QString> referralCode) const;
  QCoro::Task<> requestVerification(QString email) const;
  QCoro::Task<> requestPasswordReset(QString email) const;
  QCoro::Task<DeviceRegistration> registerDevice(QString deviceId, QString name, QString platform,
                                                 QString authToken) const;
  QCoro::Task<> revokeDevice(QString deviceRecordId, QString authToken) const;
  QCoro::Task<AccountSnapshot> fetchStatus(QString authToken) const;
  QCoro::Task<ReferralSnapshot> fetchReferral(QString authToken) const;
  QCoro::Task<NotificationSnapshot> fetchNotifications(QString authToken) const;
  QCoro::Task<> markNotificationRead(QString notificationId, QString authToken) const;
  QCoro::Task<Json> fetchClientConfig(QString deviceId, QString deviceToken,
                                      QString authToken) const;
  QCoro::Task<Json> fetchSingBoxConfig(QString deviceId, QString deviceToken,
                                       QString authToken) const;
  // Never fails: any failure gives an empty map.
  QCoro::Task<NodeDisplayMetaMap> fetchNodeDisplayMeta(QString deviceId, QString deviceToken,
                                                       QString authToken) const;

  // One request to `baseUrl() + path`; the reply object, or a typed failure.
  QCoro::Task<Json> jsonRequest(QString path, QString method = QStringLiteral("GET"),
                                std::optional<QString> token = std::nullopt,
                                std::optional<Json> body = std::nullopt) const;
  QCoro::Task<Json> jsonRequestWithBase(QString base, QString path, std::optional<Json> body,
                                        QString method, std::optional<QString> token) const;

 private:
  QString baseUrl_;
  std::shared_ptr<QNetworkAccessManager> http_;
  std::chrono::milliseconds requestTimeout_;
};

// The reply body as text, decoded with the charset its content type names (UTF-8 otherwise).
QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType);
// Parses a reply text: empty -> {}, not an object -> {}, not JSON (or nested too deep) ->
// JsonParseError.
Json parseReplyObject(const QString& text, int maxDepth = ApiClient::kMaxJsonDepth);

}  // namespace nimbo
