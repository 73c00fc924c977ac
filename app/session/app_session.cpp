/*
 * Derives new session values from an existing one. Each method copies the fields, alters the copy
 * and wraps it, so the original stays as it was for whoever still holds it. copyWith only sets
 * fields, while the other two only clear them.
 */
#include "session/app_session.h"

#include <utility>

namespace nimbo {
namespace {

template <typename T>
void replaceIfGiven(T& field, const std::optional<T>& change) {
  if (change) field = *change;
}

// Serves fields that are themselves optional. The overload above cannot match them, because T
// would have to be both the optional and its content.
template <typename T>
void replaceIfGiven(std::optional<T>& field, const std::optional<T>& change) {
  if (change) field = change;
}

}  // namespace

AppSession::AppSession(Fields fields) : fields_(std::move(fields)) {}

AppSession AppSession::copyWith(const Changes& changes) const {
  Fields next = fields_;
  replaceIfGiven(next.baseUrl, changes.baseUrl);
  replaceIfGiven(next.authToken, changes.authToken);
  replaceIfGiven(next.userEmail, changes.userEmail);
  replaceIfGiven(next.deviceToken, changes.deviceToken);
  replaceIfGiven(next.deviceRecordId, changes.deviceRecordId);
  replaceIfGiven(next.selectedNodeTag, changes.selectedNodeTag);
  replaceIfGiven(next.nodeSelectionMode, changes.nodeSelectionMode);
  replaceIfGiven(next.routingMode, changes.routingMode);
  replaceIfGiven(next.connectionMode, changes.connectionMode);
  // An empty list still counts as given and removes every rule; only nullopt keeps them.
  replaceIfGiven(next.customRules, changes.customRules);
  replaceIfGiven(next.locale, changes.locale);
  return AppSession(std::move(next));
}

AppSession AppSession::withoutAuth() const {
  Fields next = fields_;
  next.authToken.reset();
  next.userEmail.reset();
  next.deviceToken.reset();
  next.deviceRecordId.reset();
  return AppSession(std::move(next));
}

// The auth token and e-mail stay, so the user remains signed in.
AppSession AppSession::withoutDeviceBinding() const {
  Fields next = fields_;
  next.deviceToken.reset();
  next.deviceRecordId.reset();
  return AppSession(std::move(next));
}

}  // namespace nimbo
