// Which notification links the client opens.
#pragma once

#include <QString>
#include <QUrl>
#include <optional>

namespace nimbo {

// The trimmed link, accepted only as an absolute http or https address with a host.
std::optional<QUrl> notificationActionUri(const std::optional<QString>& actionUrl);

}  // namespace nimbo
