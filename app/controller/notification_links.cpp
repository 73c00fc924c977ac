/*
 * Reduces a notification's optional link text to a web URL, or to nullopt at the first failed
 * check.
 */
#include "controller/notification_links.h"

namespace nimbo {

std::optional<QUrl> notificationActionUri(const std::optional<QString>& actionUrl) {
  if (!actionUrl) return std::nullopt;
  const QString text = actionUrl->trimmed();
  if (text.isEmpty()) return std::nullopt;
  const QUrl url(text, QUrl::StrictMode);
  // Text without a scheme, such as "example.com/news", parses as relative and is refused.
  if (!url.isValid() || url.isRelative()) return std::nullopt;
  const QString scheme = url.scheme().toLower();
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return std::nullopt;
  if (url.host().isEmpty()) return std::nullopt;
  return url;
}

}  // namespace nimbo
