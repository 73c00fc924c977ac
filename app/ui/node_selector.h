// The node selector card of the Connect tab: the smart choice, the manual list's rows and the
// two ways of choosing. QML reaches it as Client.nodeSelector.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "controller/client_state.h"
#include "text/app_text.h"
#include "ui/node_list_model.h"

namespace nimbo {

// Declared only, because this header needs no more than a reference and a pointer to it.
class ClientBridge;

// The getters return what the last update() stored, so reading a property never works out a view.
// Before the first update the mode reads as smart and the list as empty.
class NodeSelector : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The node selector is Client.nodeSelector")

  // "smart" or "manual".
  Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
  Q_PROPERTY(QString trailing READ trailing NOTIFY trailingChanged)
  // No nodes are known.
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
  Q_PROPERTY(QString showManualText READ showManualText NOTIFY showManualTextChanged)
  Q_PROPERTY(QString hideManualText READ hideManualText NOTIFY hideManualTextChanged)
  // The smart choice's tile.
  Q_PROPERTY(QString smartTitle READ smartTitle NOTIFY smartChanged)
  Q_PROPERTY(QString smartSubtitle READ smartSubtitle NOTIFY smartChanged)
  Q_PROPERTY(QString smartIconName READ smartIconName NOTIFY smartChanged)
  Q_PROPERTY(bool smartSelected READ smartSelected NOTIFY smartChanged)
  Q_PROPERTY(QString smartLatencyText READ smartLatencyText NOTIFY smartChanged)
  Q_PROPERTY(QString smartLatencyTone READ smartLatencyTone NOTIFY smartChanged)
  Q_PROPERTY(nimbo::NodeListModel* nodes READ nodes CONSTANT)

 public:
  // The bridge is kept as a plain pointer and not owned, so it must still exist whenever a node is
  // selected.
  explicit NodeSelector(ClientBridge& client, QObject* parent = nullptr);

  QString mode() const { return mode_; }
  QString trailing() const { return trailing_; }
  bool empty() const { return empty_; }
  QString showManualText() const { return showManualText_; }
  QString hideManualText() const { return hideManualText_; }
  QString smartTitle() const { return smart_.title; }
  QString smartSubtitle() const { return smart_.subtitle; }
  QString smartIconName() const { return smart_.iconName; }
  bool smartSelected() const { return smart_.selected; }
  QString smartLatencyText() const { return smart_.latencyText; }
  QString smartLatencyTone() const { return smart_.latencyTone; }
  // The model is a member, so this pointer stays the same for the object's whole life, as the
  // CONSTANT property requires.
  NodeListModel* nodes() { return &nodes_; }

  // Needed after a language change as well as a state change, because the texts are stored already
  // translated.
  void update(const ClientState& state, const AppText& text);

  Q_INVOKABLE void selectNode(const QString& tag);
  Q_INVOKABLE void selectSmartNode();

 Q_SIGNALS:
  void modeChanged();
  void trailingChanged();
  void emptyChanged();
  void showManualTextChanged();
  void hideManualTextChanged();
  // Shared by the six smart properties, which all read from the one row smart_.
  void smartChanged();

 private:
  ClientBridge* client_;
  QString mode_ = value(NodeSelectionMode::smart);
  QString trailing_;
  // Starts true to agree with nodes_, which has no rows yet.
  bool empty_ = true;
  QString showManualText_;
  QString hideManualText_;
  NodeRow smart_;
  NodeListModel nodes_;
};

}  // namespace nimbo
