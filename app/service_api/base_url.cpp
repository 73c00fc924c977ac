/*
 * Settles which server address the client uses and builds the web plan centre's link from it.
 * Given text and the built-in default pass through the same normalisation, so neither ends in a
 * slash.
 */
#include "service_api/base_url.h"

#include <QUrlQuery>

#include "nimbo/build_settings.h"

namespace nimbo {

QString normalizeBaseUrl(const QString& text) {
  QString result = text.trimmed();
  while (result.endsWith(QLatin1Char('/'))) result.chop(1);
  return result;
}

QString defaultBaseUrl() {
  return QString::fromUtf8(build::kDefaultBaseUrl.data(),
                           static_cast<qsizetype>(build::kDefaultBaseUrl.size()));
}

QString clientBaseUrlForUse(const QString& text) {
  QString normalized = normalizeBaseUrl(text);
  QString fallback = normalizeBaseUrl(defaultBaseUrl());
  if (normalized.isEmpty()) return fallback;
  // Only the parsed host is compared, so a listed host is replaced whatever its scheme, port or
  // path. Text that fails strict parsing skips the comparison and is returned normalised.
  const QUrl url(normalized, QUrl::StrictMode);
  if (url.isValid()) {
    const QString host = url.host();
    for (const auto legacy : build::kLegacyHosts) {
      if (host == QLatin1String(legacy.data(), static_cast<qsizetype>(legacy.size()))) {
        return fallback;
      }
    }
  }
  return normalized;
}

QUrl userCenterUri(const QString& baseUrl, const QString& platform, const QString& tab) {
  QUrl base(clientBaseUrlForUse(baseUrl), QUrl::StrictMode);
  // Text such as "myhost" parses as a bare path with no scheme or host, so the default origin
  // takes over.
  if (!base.isValid() || base.scheme().isEmpty() || base.host().isEmpty()) {
    base = QUrl(normalizeBaseUrl(defaultBaseUrl()));
  }
  QUrl result;
  result.setScheme(base.scheme());
  result.setHost(base.host());
  // port() is -1 when the URL names none, and setPort(-1) leaves it out again.
  result.setPort(base.port());
  result.setPath(QStringLiteral("/login"));
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("tab"), tab);
  query.addQueryItem(QStringLiteral("source"), platform);
  result.setQuery(query);
  return result;
}

QString deviceDisplayName() { return QStringLiteral("Nimbo ") + platformName(); }

}  // namespace nimbo
