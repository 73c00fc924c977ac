// The Account and Notifications tabs as typed screen objects: the account card with its plan box
// and the billing banner, the referral card, the bound devices and the notification centre. Each
// value has its own change signal, sent only when that value changed, and the lists are models
// keyed by id, so that a state change touches only the bindings and rows it changed. QML reaches
// them as Client.account, Client.referral, Client.devices and Client.notifications.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include "controller/client_state.h"
#include "text/app_text.h"
#include "ui/account_view.h"
#include "ui/keyed_list_model.h"
#include "ui/notifications_view.h"

namespace nimbo {

class ClientBridge;

class AccountCard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The account card is Client.account")

  Q_PROPERTY(QString headline READ headline NOTIFY headlineChanged)
  Q_PROPERTY(QString stateChip READ stateChip NOTIFY stateChipChanged)
  Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY hasAccountChanged)
  Q_PROPERTY(QString stateReason READ stateReason NOTIFY stateReasonChanged)
  // The part of the traffic limit that is used, between 0 and 1.
  Q_PROPERTY(double trafficRatio READ trafficRatio NOTIFY trafficRatioChanged)
  Q_PROPERTY(QString trafficText READ trafficText NOTIFY trafficTextChanged)
  Q_PROPERTY(QString expiresText READ expiresText NOTIFY expiresTextChanged)
  Q_PROPERTY(QString deviceLimitText READ deviceLimitText NOTIFY deviceLimitTextChanged)
  Q_PROPERTY(QString deviceId READ deviceId NOTIFY deviceIdChanged)
  // The plan box.
  Q_PROPERTY(QString billingTitle READ billingTitle NOTIFY billingTitleChanged)
  Q_PROPERTY(QString billingBody READ billingBody NOTIFY billingBodyChanged)
  Q_PROPERTY(QString billingPrimaryLabel READ billingPrimaryLabel NOTIFY billingPrimaryLabelChanged)
  // The Connect tab's banner while the plan needs a purchase or renewal.
  Q_PROPERTY(bool showBillingBanner READ showBillingBanner NOTIFY showBillingBannerChanged)
  Q_PROPERTY(QString bannerTitle READ bannerTitle NOTIFY bannerTitleChanged)
  Q_PROPERTY(QString bannerBody READ bannerBody NOTIFY bannerBodyChanged)
  // The account's state as the service names it; empty while no account is known.
  Q_PROPERTY(QString accountState READ accountState NOTIFY accountStateChanged)
  Q_PROPERTY(QString userEmail READ userEmail NOTIFY userEmailChanged)

 public:
  explicit AccountCard(ClientBridge& client, QObject* parent = nullptr);

  QString headline() const { return view_.headline; }
  QString stateChip() const { return view_.stateChip; }
  bool hasAccount() const { return view_.hasAccount; }
  QString stateReason() const { return view_.stateReason; }
  double trafficRatio() const { return view_.trafficRatio; }
  QString trafficText() const { return view_.trafficText; }
  QString expiresText() const { return view_.expiresText; }
  QString deviceLimitText() const { return view_.deviceLimitText; }
  QString deviceId() const { return view_.deviceId; }
  QString billingTitle() const { return view_.billingTitle; }
  QString billingBody() const { return view_.billingBody; }
  QString billingPrimaryLabel() const { return view_.billingPrimaryLabel; }
  bool showBillingBanner() const { return showBillingBanner_; }
  QString bannerTitle() const { return bannerTitle_; }
  QString bannerBody() const { return bannerBody_; }
  QString accountState() const { return accountState_; }
  QString userEmail() const { return userEmail_; }

  void update(const ClientState& state, const AppText& text);

  // The plan centre's "plans" or "orders" page.
  Q_INVOKABLE void openBillingCenter(const QString& tab);

 Q_SIGNALS:
  void headlineChanged();
  void stateChipChanged();
  void hasAccountChanged();
  void stateReasonChanged();
  void trafficRatioChanged();
  void trafficTextChanged();
  void expiresTextChanged();
  void deviceLimitTextChanged();
  void deviceIdChanged();
  void billingTitleChanged();
  void billingBodyChanged();
  void billingPrimaryLabelChanged();
  void showBillingBannerChanged();
  void bannerTitleChanged();
  void bannerBodyChanged();
  void accountStateChanged();
  void userEmailChanged();

 private:
  ClientBridge* client_;
  AccountCardView view_;
  bool showBillingBanner_ = false;
  QString bannerTitle_;
  QString bannerBody_;
  QString accountState_;
  QString userEmail_;
};

class ReferralCard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The referral card is Client.referral")

  // The code, or the loading word while there is none.
  Q_PROPERTY(QString codeText READ codeText NOTIFY codeTextChanged)
  Q_PROPERTY(QString code READ code NOTIFY codeChanged)
  Q_PROPERTY(QString shareLink READ shareLink NOTIFY shareLinkChanged)
  Q_PROPERTY(bool canCopyCode READ canCopyCode NOTIFY canCopyCodeChanged)
  Q_PROPERTY(bool canCopyLink READ canCopyLink NOTIFY canCopyLinkChanged)

 public:
  explicit ReferralCard(ClientBridge& client, QObject* parent = nullptr);

  QString codeText() const { return view_.codeText; }
  QString code() const { return view_.code; }
  QString shareLink() const { return view_.shareLink; }
  bool canCopyCode() const { return view_.canCopyCode; }
  bool canCopyLink() const { return view_.canCopyLink; }

  void update(const ClientState& state, const AppText& text);

  // Each copies its text and confirms it; nothing happens while there is nothing to copy.
  Q_INVOKABLE void copyCode();
  Q_INVOKABLE void copyLink();

 Q_SIGNALS:
  void codeTextChanged();
  void codeChanged();
  void shareLinkChanged();
  void canCopyCodeChanged();
  void canCopyLinkChanged();

 private:
  ClientBridge* client_;
  ReferralView view_;
};

class DeviceListModel : public KeyedListModel<DeviceRowView> {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  // In the order of the role table.
  enum Role { DeviceIdRole = firstRole, TitleRole, SubtitleRole, ActiveRole, LastSeenRole };

  explicit DeviceListModel(QObject* parent = nullptr);
  void update(const QList<DeviceRowView>& rows) { replaceRows(rows); }
};

class DeviceList : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The device list is Client.devices")

  Q_PROPERTY(QString trailing READ trailing NOTIFY trailingChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
  // deviceId, title, subtitle, active, lastSeen.
  Q_PROPERTY(nimbo::DeviceListModel* rows READ rows CONSTANT)

 public:
  explicit DeviceList(ClientBridge& client, QObject* parent = nullptr);

  QString trailing() const { return trailing_; }
  bool empty() const { return empty_; }
  DeviceListModel* rows() { return &rows_; }

  void update(const ClientState& state, const AppText& text);

  // By record id; the controller asks for confirmation first. An id the account no longer
  // lists is ignored.
  Q_INVOKABLE void revoke(const QString& id);

 Q_SIGNALS:
  void trailingChanged();
  void emptyChanged();

 private:
  ClientBridge* client_;
  QString trailing_;
  bool empty_ = true;
  DeviceListModel rows_;
};

class NotificationListModel : public KeyedListModel<NotificationTileView> {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  // In the order of the role table.
  enum Role {
    NotificationIdRole = firstRole,
    TitleRole,
    BodyRole,
    LevelColorRole,
    UnreadRole,
    ChipTextRole,
    DateTextRole,
    HasLinkRole,
    ActionLabelRole,
    ShowMarkReadRole,
    ShowActionRowRole,
  };

  explicit NotificationListModel(QObject* parent = nullptr);
  void update(const QList<NotificationTileView>& rows) { replaceRows(rows); }
};

class NotificationCenter : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The notification centre is Client.notifications")

  Q_PROPERTY(QString trailing READ trailing NOTIFY trailingChanged)
  Q_PROPERTY(bool empty READ empty NOTIFY emptyChanged)
  Q_PROPERTY(int unreadCount READ unreadCount NOTIFY unreadCountChanged)
  // notificationId, title, body, levelColor, unread, chipText, dateText, hasLink, actionLabel,
  // showMarkRead, showActionRow.
  Q_PROPERTY(nimbo::NotificationListModel* items READ items CONSTANT)

 public:
  explicit NotificationCenter(ClientBridge& client, QObject* parent = nullptr);

  QString trailing() const { return trailing_; }
  bool empty() const { return empty_; }
  int unreadCount() const { return unreadCount_; }
  NotificationListModel* items() { return &items_; }

  void update(const ClientState& state, const AppText& text);

  Q_INVOKABLE void markRead(const QString& id);
  // Opens the notification's link; an id no longer listed is ignored.
  Q_INVOKABLE void openAction(const QString& id);

 Q_SIGNALS:
  void trailingChanged();
  void emptyChanged();
  void unreadCountChanged();

 private:
  ClientBridge* client_;
  QString trailing_;
  bool empty_ = true;
  int unreadCount_ = 0;
  NotificationListModel items_;
};

}  // namespace nimbo
