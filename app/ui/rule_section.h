// The custom rule section of the Settings tab: the summary line, the rows (one per rule, keyed
// by its id) and the editor's choices and operations. QML reaches it as Client.customRules.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantList>
#include <optional>

#include "controller/client_state.h"
#include "text/app_text.h"
#include "ui/keyed_list_model.h"
#include "ui/settings_view.h"

namespace nimbo {

class ClientBridge;

// The rows by rule id. A saved list changes only the rows that differ: switching one rule off
// redraws that row alone, and the others keep their delegates.
class RuleListModel : public KeyedListModel<RuleTileView> {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  // In the order of the role table. The names avoid those of an item's own properties (id,
  // enabled), so that a delegate can declare each of them as a required property.
  enum Role {
    RuleIdRole = firstRole,
    ValueRole,
    TypeRole,
    TypeLabelRole,
    ActionRole,
    ActionLabelRole,
    ActionColorRole,
    RuleEnabledRole,
  };

  explicit RuleListModel(QObject* parent = nullptr);

  // Brings the rows to `rows` with the fewest changes.
  void update(const QList<RuleTileView>& rows) { replaceRows(rows); }
};

class CustomRuleSection : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The custom rule section is Client.customRules")

  Q_PROPERTY(QString summary READ summary NOTIFY summaryChanged)
  // Roles ruleId, value, type, typeLabel, action, actionLabel, actionColor, ruleEnabled.
  Q_PROPERTY(nimbo::RuleListModel* rules READ rules CONSTANT)
  // The editor's choices in display order: value, label (and for types fieldLabel, hint; for
  // actions color).
  Q_PROPERTY(QVariantList typeOptions READ typeOptions NOTIFY optionsChanged)
  Q_PROPERTY(QVariantList actionOptions READ actionOptions NOTIFY optionsChanged)

 public:
  explicit CustomRuleSection(ClientBridge& client, QObject* parent = nullptr);

  QString summary() const { return summary_; }
  RuleListModel* rules() { return &rules_; }
  QVariantList typeOptions() const { return typeOptions_; }
  QVariantList actionOptions() const { return actionOptions_; }

  void update(const ClientState& state, const AppText& text);

  // Each change saves the whole list once, in its order.
  Q_INVOKABLE void setRuleEnabled(const QString& id, bool enabled);
  Q_INVOKABLE void deleteRule(const QString& id);
  // The editor's save: an empty id adds a rule at the end with a new id, any other replaces the
  // rule of that id in its place. Returns the message for the value field and saves nothing
  // when the value is not acceptable for the type; an empty text when the list was saved.
  Q_INVOKABLE QString saveRule(const QString& editedId, const QString& type, const QString& value,
                               const QString& action, bool enabled);

 Q_SIGNALS:
  void summaryChanged();
  void optionsChanged();

 private:
  void save(QList<CustomRule> rules);

  ClientBridge* client_;
  QString summary_;
  RuleListModel rules_;
  std::optional<AppLocale> optionsLocale_;
  QVariantList typeOptions_;
  QVariantList actionOptions_;
};

}  // namespace nimbo
