// The signed-in state, the device binding and every user setting in one immutable value.
// Every change makes a new value; the store writes it whole.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "session/custom_rule.h"
#include "vocabulary/enums.h"

namespace nimbo {

class AppSession {
 public:
  struct Fields {
    // Already passed through clientBaseUrlForUse.
    QString baseUrl;
    // This installation's id; never empty once loaded.
    QString deviceId;
    std::optional<QString> authToken;
    std::optional<QString> userEmail;
    std::optional<QString> deviceToken;
    std::optional<QString> deviceRecordId;
    std::optional<QString> selectedNodeTag;
    NodeSelectionMode nodeSelectionMode = NodeSelectionMode::smart;
    RoutingMode routingMode = RoutingMode::rule;
    ConnectionMode connectionMode = ConnectionMode::localProxy;
    QList<CustomRule> customRules;
    AppLocale locale = AppLocale::zh;

    bool operator==(const Fields&) const = default;
  };

  // The arguments of copyWith: a member that is none keeps the field as it is, so copyWith can
  // set fields but never clear them (withoutAuth and withoutDeviceBinding clear). The device id
  // is not among them: it never changes. Members follow the order of Fields, as designated
  // initialisers require.
  struct Changes {
    std::optional<QString> baseUrl;
    std::optional<QString> authToken;
    std::optional<QString> userEmail;
    std::optional<QString> deviceToken;
    std::optional<QString> deviceRecordId;
    std::optional<QString> selectedNodeTag;
    std::optional<NodeSelectionMode> nodeSelectionMode;
    std::optional<RoutingMode> routingMode;
    std::optional<ConnectionMode> connectionMode;
    std::optional<QList<CustomRule>> customRules;
    std::optional<AppLocale> locale;
  };

  // Empty: no base URL and no device id yet, as held before the store's first load.
  AppSession() = default;
  explicit AppSession(Fields fields);

  const QString& baseUrl() const { return fields_.baseUrl; }
  const QString& deviceId() const { return fields_.deviceId; }
  const std::optional<QString>& authToken() const { return fields_.authToken; }
  const std::optional<QString>& userEmail() const { return fields_.userEmail; }
  const std::optional<QString>& deviceToken() const { return fields_.deviceToken; }
  const std::optional<QString>& deviceRecordId() const { return fields_.deviceRecordId; }
  const std::optional<QString>& selectedNodeTag() const { return fields_.selectedNodeTag; }
  NodeSelectionMode nodeSelectionMode() const { return fields_.nodeSelectionMode; }
  RoutingMode routingMode() const { return fields_.routingMode; }
  ConnectionMode connectionMode() const { return fields_.connectionMode; }
  const QList<CustomRule>& customRules() const { return fields_.customRules; }
  AppLocale locale() const { return fields_.locale; }
  const Fields& fields() const { return fields_; }

  AppSession copyWith(const Changes& changes) const;
  // Signed out: no auth token, e-mail, device token or device record id; the rest is kept.
  AppSession withoutAuth() const;
  // The binding of this device is gone: no device token or device record id.
  AppSession withoutDeviceBinding() const;

  bool operator==(const AppSession&) const = default;

 private:
  Fields fields_;
};

}  // namespace nimbo
