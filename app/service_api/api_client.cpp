/*
 * Sends the client's requests to the service and turns the replies into typed results. Each
 * endpoint method builds a path and, where needed, a JSON body, then goes through jsonRequest() to
 * jsonRequestWithBase(), the one place that talks to the network; the fromJson() functions pick
 * the fields out of the parsed reply. Only a 2xx status yields a result, and timeouts, transport
 * errors, redirects and other statuses arrive as exceptions. fetchNodeDisplayMeta() is the
 * exception to this and answers a failure with an empty map. A request keeps its state in locals,
 * so several can be under way at once.
 */
#include "service_api/api_client.h"

#include <QCoroNetworkReply>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTextCodec>
#include <QTimer>
#include <QUrl>
#include <memory>

#include "nimbo/build_settings.h"

Q_LOGGING_CATEGORY(lcAccount, "nimbo.service_api")

using namespace Qt::StringLiterals;

namespace nimbo {
namespace {

// Uses deleteLater() because the coroutine can resume inside one of the reply's own signals, where
// deleting the reply at once would destroy an object that is still emitting.
struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (reply) reply->deleteLater();
  }
};

// Both values are percent-encoded so that a reserved character cannot split the query: a token a&b
// is sent as a%26b.
QString queryOf(const QString& deviceId, const QString& deviceToken) {
  return QStringLiteral("device_id=") + QString::fromLatin1(QUrl::toPercentEncoding(deviceId)) +
         QStringLiteral("&device_token=") +
         QString::fromLatin1(QUrl::toPercentEncoding(deviceToken));
}

// Takes the first charset parameter, in any letter case and without its quotes, or returns empty
// when there is none. For text/html; Charset="utf-8" the second part matches, the 8 characters of
// the parameter name and equals sign are cut off, and removing the quotes leaves utf-8.
QByteArray charsetOf(const QByteArray& contentType) {
  for (const QByteArray& part : contentType.split(';')) {
    const QByteArray item = part.trimmed();
    if (item.toLower().startsWith("charset=")) {
      QByteArray value = item.mid(8).trimmed();
      if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
        value = value.mid(1, value.size() - 2);
      }
      return value;
    }
  }
  return {};
}

// Qt reports an HTTP error status as a reply error too; those are answers, not failures. What
// is left (a dropped connection, a broken or oversized compressed body) is a transport failure.
bool isTransportFailure(QNetworkReply::NetworkError error, int statusCode) {
  if (error == QNetworkReply::NoError) return false;
  // With a success status an error can only mean that the reply broke after its headers, so the
  // body must not be taken for a complete answer.
  if (statusCode >= 200 && statusCode <= 299) return true;
  // Codes below ContentAccessDenied are connection and proxy errors. Those from there on largely
  // mirror an HTTP status, such as ContentNotFoundError for 404, and go on as answers; the two
  // protocol errors are picked out by name because their values lie above that border.
  return error < QNetworkReply::ContentAccessDenied ||
         error == QNetworkReply::ProtocolUnknownError || error == QNetworkReply::ProtocolFailure;
}

}  // namespace

AuthResult AuthResult::fromJson(const Json& json, const QString& sentEmail) {
  return {textOr(json, "token", QString()),
          textOr(asMap(member(json, "record")), "email", sentEmail)};
}

RegisterResult RegisterResult::fromJson(const Json& json) {
  const Json& sent = member(json, "verificationEmailSent");
  // Anything but a JSON true counts as not sent. The type check has to come first, since
  // get<bool>() throws for other types.
  return {sent.is_boolean() && sent.get<bool>()};
}

DeviceRegistration DeviceRegistration::fromJson(const Json& json) {
  const Json device = asMap(member(json, "device"));
  return {textOr(device, "id", QString()), textOr(device, "token", QString())};
}

// An unknown charset name gives a null codec, just as a missing one does, and both fall back to
// UTF-8.
QString decodeReplyBody(const QByteArray& body, const QByteArray& contentType) {
  const QByteArray charset = charsetOf(contentType);
  QTextCodec* codec = charset.isEmpty() ? nullptr : QTextCodec::codecForName(charset);
  if (!codec) codec = QTextCodec::codecForName("UTF-8");
  return codec->toUnicode(body);
}

// Empty text gives an empty object, and malformed or too deeply nested text throws JsonParseError.
// The outermost container starts at depth 0, so with maxDepth 2 the text {"a":{"b":1}} passes with
// depths 0 and 1, while a container in place of the 1 would start at depth 2 and throw.
Json parseReplyObject(const QString& text, int maxDepth) {
  if (text.isEmpty()) return Json::object();
  const QByteArray utf8 = text.toUtf8();
  Json parsed;
  try {
    parsed = Json::parse(
        utf8.constBegin(), utf8.constEnd(),
        [maxDepth](int depth, Json::parse_event_t event, Json&) {
          // Checked as each container opens, so parsing stops at the limit instead of building the
          // whole tree first.
          if ((event == Json::parse_event_t::object_start ||
               event == Json::parse_event_t::array_start) &&
              depth >= maxDepth) {
            throw JsonParseError("JSON nested deeper than " + std::to_string(maxDepth) + " levels");
          }
          return true;
        });
  } catch (const Json::exception& e) {
    throw JsonParseError(e.what());
  }
  // A valid reply whose top level is an array or a plain value becomes an empty object, so callers
  // find missing fields rather than a wrong type.
  return parsed.is_object() ? parsed : Json::object();
}

ApiClient::ApiClient(QString baseUrl, std::shared_ptr<QNetworkAccessManager> http,
                     std::chrono::milliseconds requestTimeout)
    : baseUrl_(std::move(baseUrl)), http_(std::move(http)), requestTimeout_(requestTimeout) {}

// Borrows the manager: the empty deleter leaves ownership with the caller, who must keep it alive
// until the last request has ended. A null pointer is accepted here and makes requests throw
// NetworkError.
ApiClient::ApiClient(QString baseUrl, QNetworkAccessManager* http,
                     std::chrono::milliseconds requestTimeout)
    : ApiClient(std::move(baseUrl),
                std::shared_ptr<QNetworkAccessManager>(http, [](QNetworkAccessManager*) {}),
                requestTimeout) {}

ApiClient::ApiClient(QString baseUrl)
    : ApiClient(std::move(baseUrl), std::make_shared<QNetworkAccessManager>()) {}

QCoro::Task<Json> ApiClient::jsonRequest(QString path, QString method, std::optional<QString> token,
                                         std::optional<Json> body) const {
  co_return co_await jsonRequestWithBase(baseUrl_, std::move(path), std::move(body),
                                         std::move(method), std::move(token));
}

// Returns the parsed object of a 2xx reply. It throws RequestTimeout when the time runs out,
// NetworkError for an unusable address, a transport failure, an oversized reply or a redirect,
// JsonParseError for a malformed body, and ApiException for the remaining statuses. The parameters
// are taken by value so that the coroutine owns them across the wait.
QCoro::Task<Json> ApiClient::jsonRequestWithBase(QString base, QString path,
                                                 std::optional<Json> body, QString method,
                                                 std::optional<QString> token) const {
  const QString address = normalizeBaseUrl(base) + path;
  const QUrl url(address, QUrl::StrictMode);
  // A relative address such as /v1/me/status is a valid QUrl, so the scheme and host need checks
  // of their own.
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    throw NetworkError(u"Invalid request URI: "_s + address);
  }
  if (!http_) throw NetworkError(u"No HTTP client"_s);
  // Nothing below the co_await touches the client object: it may be gone by then, while these
  // locals keep the HTTP stack alive.
  const std::shared_ptr<QNetworkAccessManager> http = http_;
  const auto timeoutMs = static_cast<int>(requestTimeout_.count());

  QNetworkRequest request(url);
  // The service never redirects: a redirect is refused rather than followed, so the sign-in
  // and device tokens go to no other origin.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("accept", "application/json");
  if (body) request.setRawHeader("content-type", "application/json");
  if (token) request.setRawHeader("authorization", "Bearer " + token->toUtf8());

  std::unique_ptr<QNetworkReply, ReplyDeleter> reply;
  if (method == QLatin1String("POST")) {
    // A POST without a body still sends the JSON text null, in that case with no content type
    // header.
    const QByteArray payload = body ? QByteArray::fromStdString(body->dump()) : "null";
    // A custom verb keeps the HTTP stack from inventing a form content type for bodies
    // that are sent without one.
    reply.reset(http->sendCustomRequest(request, "POST", payload));
  } else {
    reply.reset(http->get(request));
  }

  // These flags keep the reason for an abort(), because the reply itself reports only that it was
  // cancelled.
  bool timedOut = false;
  bool tooLarge = false;
  QNetworkReply* raw = reply.get();
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, raw, [&timedOut, raw] {
    timedOut = true;
    raw->abort();
  });
  // Counted after decompression: a small compressed reply may still unpack to far too much.
  const auto checkSize = [&tooLarge, raw] {
    // Nothing is read from the reply until it has finished, so bytesAvailable() is the size of the
    // whole body received so far.
    if (raw->bytesAvailable() > kMaxReplyBytes) {
      tooLarge = true;
      raw->abort();
    }
  };
  QObject::connect(raw, &QNetworkReply::readyRead, raw, checkSize);
  QObject::connect(raw, &QNetworkReply::downloadProgress, raw,
                   [&tooLarge, raw](qint64, qint64 total) {
                     // A declared size over the limit ends the request without waiting for the
                     // body. An unknown size is reported as -1 and passes; the check on received
                     // bytes covers that case.
                     if (total > kMaxReplyBytes) {
                       tooLarge = true;
                       raw->abort();
                     }
                   });
  // The timer bounds the whole exchange, not just the idle time, so a reply that trickles in
  // slowly is cut off as well.
  timer.start(timeoutMs);
  // A reply that has already finished emits no further signal, so waiting for it would never end.
  // The -1 turns off the timeout of the wait itself; when the timer fires, abort() finishes the
  // reply and wakes this coroutine.
  if (!raw->isFinished()) co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(-1));
  timer.stop();

  // The two flags are checked before the reply's error: abort() sets an error too, and the general
  // check below would hide the real cause behind it.
  if (timedOut) throw RequestTimeout(timeoutMs);
  if (tooLarge) {
    throw NetworkError(u"Reply larger than %1 bytes"_s.arg(kMaxReplyBytes));
  }
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Without a status attribute no HTTP answer arrived at all, whatever the error code says.
  if (!status.isValid() || isTransportFailure(raw->error(), status.toInt())) {
    throw NetworkError(raw->errorString());
  }
  const int statusCode = status.toInt();
  if (statusCode >= 300 && statusCode <= 399) {
    // Configuration requests carry the device token in their query and a redirect target may
    // repeat it, so the query and any user info are kept out of the message.
    const QString target = raw->attribute(QNetworkRequest::RedirectionTargetAttribute)
                               .toUrl()
                               .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery);
    throw NetworkError(
        u"The service redirected the request (HTTP %1) to %2; the client does not "
        u"follow redirects of the service."_s.arg(statusCode)
            .arg(target.isEmpty() ? u"no address"_s : target));
  }

  // Error replies are decoded and parsed as well, because their "error" field supplies the code of
  // the ApiException, with request_failed when it is absent.
  const QString text = decodeReplyBody(raw->readAll(), raw->rawHeader("content-type"));
  const Json object = parseReplyObject(text);
  if (statusCode >= 200 && statusCode <= 299) co_return object;
  throw ApiException(statusCode, optionalText(object, "error").value_or(u"request_failed"_s));
}

QCoro::Task<AuthResult> ApiClient::login(QString email, QString password, QString deviceId,
                                         QString platform) const {
  Json body = {{"email", email.toStdString()}, {"password", password.toStdString()}};
  // Empty device fields are left out of the body rather than sent as empty strings.
  if (!deviceId.isEmpty()) body["device_id"] = deviceId.toStdString();
  if (!platform.isEmpty()) body["device_platform"] = platform.toStdString();
  const Json reply =
      co_await jsonRequest(u"/v1/auth/login"_s, u"POST"_s, std::nullopt, std::move(body));
  AuthResult result = AuthResult::fromJson(reply, email);
  // A reply that signs nobody in: every later request would carry an empty token.
  if (result.token.isEmpty()) throw ApiException(200, u"request_failed"_s);
  co_return result;
}

QCoro::Task<RegisterResult> ApiClient::registerAccount(QString deviceId, QString email,
                                                       QString password, QString passwordConfirm,
                                                       QString platform,
                                                       std::optional<QString> referralCode) const {
  Json body = {{"email", email.toStdString()},
               {"password", password.toStdString()},
               {"passwordConfirm", passwordConfirm.toStdString()}};
  if (!deviceId.isEmpty()) body["device_id"] = deviceId.toStdString();
  if (!platform.isEmpty()) body["device_platform"] = platform.toStdString();
  // A code made only of spaces counts as none and is not sent, while " AB1 " goes out as AB1.
  const QString code = referralCode.value_or(QString()).trimmed();
  if (!code.isEmpty()) body["referral_code"] = code.toStdString();
  const Json reply =
      co_await jsonRequest(u"/v1/auth/register"_s, u"POST"_s, std::nullopt, std::move(body));
  co_return RegisterResult::fromJson(reply);
}

QCoro::Task<> ApiClient::requestVerification(QString email) const {
  // Built before the co_await: GCC 12 rejects braced JSON literals inside the awaited call.
  Json body = {{"email", email.toStdString()}};
  co_await jsonRequest(u"/v1/auth/request-verification"_s, u"POST"_s, std::nullopt,
                       std::move(body));
}

QCoro::Task<> ApiClient::requestPasswordReset(QString email) const {
  // Built before the co_await: GCC 12 rejects braced JSON literals inside the awaited call.
  Json body = {{"email", email.toStdString()}};
  co_await jsonRequest(u"/v1/auth/request-password-reset"_s, u"POST"_s, std::nullopt,
                       std::move(body));
}

// Needs the token of a signed-in user and returns the id and token found under "device" in the
// reply; either is empty when the reply lacks it.
QCoro::Task<DeviceRegistration> ApiClient::registerDevice(QString deviceId, QString name,
                                                          QString platform,
                                                          QString authToken) const {
  Json body = {{"device_id", deviceId.toStdString()},
               {"name", name.toStdString()},
               {"platform", platform.toStdString()},
               {"app_version", std::string(build::kAppVersionReported)}};
  const Json reply =
      co_await jsonRequest(u"/v1/devices/register"_s, u"POST"_s, authToken, std::move(body));
  co_return DeviceRegistration::fromJson(reply);
}

QCoro::Task<> ApiClient::revokeDevice(QString deviceRecordId, QString authToken) const {
  // The content of the reply is dropped, but the await is still needed: it carries a refusal or a
  // transport failure to the caller as an exception.
  co_await jsonRequest(u"/v1/devices/"_s + deviceRecordId + u"/revoke"_s, u"POST"_s, authToken);
}

QCoro::Task<AccountSnapshot> ApiClient::fetchStatus(QString authToken) const {
  const Json reply = co_await jsonRequest(u"/v1/me/status"_s, u"GET"_s, authToken);
  co_return AccountSnapshot::fromJson(reply);
}

QCoro::Task<ReferralSnapshot> ApiClient::fetchReferral(QString authToken) const {
  const Json reply = co_await jsonRequest(u"/v1/me/referral"_s, u"GET"_s, authToken);
  co_return ReferralSnapshot::fromJson(reply);
}

QCoro::Task<NotificationSnapshot> ApiClient::fetchNotifications(QString authToken) const {
  const Json reply = co_await jsonRequest(u"/v1/me/notifications"_s, u"GET"_s, authToken);
  co_return NotificationSnapshot::fromJson(reply);
}

QCoro::Task<> ApiClient::markNotificationRead(QString notificationId, QString authToken) const {
  co_await jsonRequest(u"/v1/me/notifications/"_s + notificationId + u"/read"_s, u"POST"_s,
                       authToken);
}

QCoro::Task<Json> ApiClient::fetchClientConfig(QString deviceId, QString deviceToken,
                                               QString authToken) const {
  // Another name for fetchSingBoxConfig(), with the same request, result and exceptions.
  co_return co_await fetchSingBoxConfig(std::move(deviceId), std::move(deviceToken),
                                        std::move(authToken));
}

QCoro::Task<Json> ApiClient::fetchSingBoxConfig(QString deviceId, QString deviceToken,
                                                QString authToken) const {
  // Two credentials travel here: the device's id and token in the query, and the user's token in
  // the authorization header.
  co_return co_await jsonRequest(u"/v1/config/sing-box?"_s + queryOf(deviceId, deviceToken),
                                 u"GET"_s, authToken);
}

// Display data is an extra, so a failed request is logged at debug level and gives an empty map
// instead of an exception. Callers cannot tell that apart from a service that lists no nodes.
QCoro::Task<NodeDisplayMetaMap> ApiClient::fetchNodeDisplayMeta(QString deviceId,
                                                                QString deviceToken,
                                                                QString authToken) const {
  Json reply;
  try {
    reply = co_await jsonRequest(u"/v1/config/node-meta?"_s + queryOf(deviceId, deviceToken),
                                 u"GET"_s, authToken);
  } catch (const std::exception& e) {
    qCDebug(lcAccount) << "node display data unavailable:" << e.what();
    co_return NodeDisplayMetaMap{};
  }
  NodeDisplayMetaMap result;
  for (const Json& element : asList(member(reply, "nodes"))) {
    const Json node = asMap(element);
    const QString tag = textOr(node, "tag", QString());
    // The tag is the key under which callers find an entry, so a node without one is skipped and
    // the others are kept.
    if (tag.isEmpty()) continue;
    result.insert(tag, NodeDisplayMeta::fromJson(node));
  }
  co_return result;
}

}  // namespace nimbo
