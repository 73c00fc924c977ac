// Rules for the service's base URL and the address of the web plan centre.
#pragma once

#include <QString>
#include <QUrl>

namespace nimbo {

// Surrounding white space removed, then every trailing "/" removed.
QString normalizeBaseUrl(const QString& text);
// The normalised URL; the default base URL when it is empty or names a retired server address.
QString clientBaseUrlForUse(const QString& text);
// The default base URL of this build.
QString defaultBaseUrl();
// The plan centre: the base origin with path "/login" and query tab=<tab>&source=<platform>.
QUrl userCenterUri(const QString& baseUrl, const QString& platform, const QString& tab);

// "windows" on Windows builds, "linux" on Linux builds.
QString platformName();
// "Nimbo " followed by platformName().
QString deviceDisplayName();

}  // namespace nimbo
