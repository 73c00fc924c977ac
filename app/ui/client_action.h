// The operations the screens start on the client, one small value each, so that a backend
// takes every one of them through a single perform() and a test backend can record them by
// name. Operations with a result the screens read (registration, the tunnel service card, the
// exit) stay calls of their own on ClientBackend.
#pragma once

#include <QList>
#include <QString>
#include <optional>
#include <variant>

#include "controller/client_state.h"

namespace nimbo::actions {

// `name` is the operation's name in logs and in the tests' records.
struct RefreshAfterResume {
  static constexpr const char* name = "refreshAfterResume";
};
struct Refresh {
  static constexpr const char* name = "bootstrapLoggedInSession";
};
struct Login {
  static constexpr const char* name = "login";
  QString baseUrl;
  QString email;
  QString password;
};
struct Logout {
  static constexpr const char* name = "logout";
};
struct ToggleConnection {
  static constexpr const char* name = "toggleConnection";
};
struct SelectNode {
  static constexpr const char* name = "selectNode";
  QString tag;
};
struct SelectSmartNode {
  static constexpr const char* name = "selectSmartNode";
};
struct SelectRoutingMode {
  static constexpr const char* name = "selectRoutingMode";
  RoutingMode mode;
};
struct SelectConnectionMode {
  static constexpr const char* name = "selectConnectionMode";
  ConnectionMode mode;
};
struct SaveCustomRules {
  static constexpr const char* name = "saveCustomRules";
  QList<CustomRule> rules;
};
struct RevokeDevice {
  static constexpr const char* name = "revokeDevice";
  UserDevice device;
};
struct MarkNotificationRead {
  static constexpr const char* name = "markNotificationRead";
  QString id;
};
struct OpenNotificationAction {
  static constexpr const char* name = "openNotificationAction";
  AppNotification notification;
};
struct OpenBillingCenter {
  static constexpr const char* name = "openBillingCenter";
  QString tab;
};
struct RequestPasswordReset {
  static constexpr const char* name = "requestPasswordReset";
  QString email;
};
struct RequestVerification {
  static constexpr const char* name = "requestVerification";
  QString email;
};
struct SelectLocale {
  static constexpr const char* name = "selectLocale";
  AppLocale locale;
};

// The registration form, sent as it passed the screens' checks. Not a ClientAction: the screens
// wait for its result.
struct Register {
  static constexpr const char* name = "register";
  QString baseUrl;
  QString email;
  QString password;
  QString passwordConfirm;
  std::optional<QString> referralCode;
};

}  // namespace nimbo::actions

namespace nimbo {

using ClientAction =
    std::variant<actions::RefreshAfterResume, actions::Refresh, actions::Login, actions::Logout,
                 actions::ToggleConnection, actions::SelectNode, actions::SelectSmartNode,
                 actions::SelectRoutingMode, actions::SelectConnectionMode,
                 actions::SaveCustomRules, actions::RevokeDevice, actions::MarkNotificationRead,
                 actions::OpenNotificationAction, actions::OpenBillingCenter,
                 actions::RequestPasswordReset, actions::RequestVerification,
                 actions::SelectLocale>;

inline const char* actionName(const ClientAction& action) {
  return std::visit([](const auto& a) { return std::decay_t<decltype(a)>::name; }, action);
}

// One visitor out of several lambdas.
template <typename... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace nimbo
