/*
 * Keeps the objects behind the account, referral, device and notification views in step with the
 * client state. Data comes in through update(), which builds a fresh view from the state and the
 * texts, then hands it over field by field, each with its change signal, or row by row to a list
 * model. User actions go the other way, through the ClientBridge, as an action to perform or a
 * text to copy. The objects hold the bridge by plain pointer and don't own it, so it must outlive
 * every call that uses it.
 */
#include "ui/account_objects.h"

#include <QColor>

#include "ui/client_bridge.h"
#include "ui/connect_view.h"
#include "ui/notifying.h"

namespace nimbo {

AccountCard::AccountCard(ClientBridge& client, QObject* parent)
    : QObject(parent), client_(&client) {}

void AccountCard::update(const ClientState& state, const AppText& text) {
  // The view is built in full before a field is touched, so all the assignments below draw on the
  // same state and language. view_ still holds the previous values until each line replaces its
  // own.
  const AccountCardView view = accountCardView(state, text);
  using C = AccountCard;
  assignAndNotify(this, view_.headline, view.headline, &C::headlineChanged);
  assignAndNotify(this, view_.stateChip, view.stateChip, &C::stateChipChanged);
  assignAndNotify(this, view_.hasAccount, view.hasAccount, &C::hasAccountChanged);
  assignAndNotify(this, view_.stateReason, view.stateReason, &C::stateReasonChanged);
  assignAndNotify(this, view_.trafficRatio, view.trafficRatio, &C::trafficRatioChanged);
  assignAndNotify(this, view_.trafficText, view.trafficText, &C::trafficTextChanged);
  assignAndNotify(this, view_.expiresText, view.expiresText, &C::expiresTextChanged);
  assignAndNotify(this, view_.deviceLimitText, view.deviceLimitText, &C::deviceLimitTextChanged);
  assignAndNotify(this, view_.deviceId, view.deviceId, &C::deviceIdChanged);
  assignAndNotify(this, view_.billingTitle, view.billingTitle, &C::billingTitleChanged);
  assignAndNotify(this, view_.billingBody, view.billingBody, &C::billingBodyChanged);
  assignAndNotify(this, view_.billingPrimaryLabel, view.billingPrimaryLabel,
                  &C::billingPrimaryLabelChanged);
  // Without an account the state is an empty text, and the banner texts below are then requested
  // for that empty state.
  const QString accountState = state.account ? state.account->state : QString();
  assignAndNotify(this, accountState_, accountState, &C::accountStateChanged);
  assignAndNotify(this, bannerTitle_, text.billingAlertTitle(accountState), &C::bannerTitleChanged);
  assignAndNotify(this, bannerBody_, text.billingAlertBody(accountState), &C::bannerBodyChanged);
  // Last, so that a banner that appears shows its texts from the start.
  assignAndNotify(this, showBillingBanner_, showsBillingBanner(state),
                  &C::showBillingBannerChanged);
  // Two absences end as the same empty text: no session at all, and a session whose userEmail()
  // holds no value.
  assignAndNotify(this, userEmail_,
                  state.session ? state.session->userEmail().value_or(QString()) : QString(),
                  &C::userEmailChanged);
}

// The tab is passed on as given; no check of its name takes place here.
void AccountCard::openBillingCenter(const QString& tab) {
  client_->perform(actions::OpenBillingCenter{tab});
}

ReferralCard::ReferralCard(ClientBridge& client, QObject* parent)
    : QObject(parent), client_(&client) {}

void ReferralCard::update(const ClientState& state, const AppText& text) {
  const ReferralView view = referralView(state, text);
  using C = ReferralCard;
  assignAndNotify(this, view_.codeText, view.codeText, &C::codeTextChanged);
  assignAndNotify(this, view_.code, view.code, &C::codeChanged);
  assignAndNotify(this, view_.shareLink, view.shareLink, &C::shareLinkChanged);
  assignAndNotify(this, view_.canCopyCode, view.canCopyCode, &C::canCopyCodeChanged);
  assignAndNotify(this, view_.canCopyLink, view.canCopyLink, &C::canCopyLinkChanged);
}

void ReferralCard::copyCode() {
  // Copies the code kept by the last update(), not codeText, which is a separate field of the
  // view. The confirmation is fetched at the moment of copying rather than stored with the card.
  client_->copyText(view_.code, client_->appText().referralCodeCopied());
}

void ReferralCard::copyLink() {
  client_->copyText(view_.shareLink, client_->appText().referralLinkCopied());
}

// Each entry pairs a name with a function that reads one value from a row. A field added to
// DeviceRowView needs an entry here as well before it can be read by name.
DeviceListModel::DeviceListModel(QObject* parent)
    : KeyedListModel<DeviceRowView>(
          {
              {"deviceId", [](const DeviceRowView& row) -> QVariant { return row.id; }},
              {"title", [](const DeviceRowView& row) -> QVariant { return row.title; }},
              {"subtitle", [](const DeviceRowView& row) -> QVariant { return row.subtitle; }},
              {"active", [](const DeviceRowView& row) -> QVariant { return row.active; }},
              {"lastSeen", [](const DeviceRowView& row) -> QVariant { return row.lastSeen; }},
          },
          parent) {}

DeviceList::DeviceList(ClientBridge& client, QObject* parent) : QObject(parent), client_(&client) {}

void DeviceList::update(const ClientState& state, const AppText& text) {
  const DevicesView view = devicesView(state, text);
  // The rows first: a binding woken by the fields below already sees the new list.
  rows_.update(view.devices);
  assignAndNotify(this, trailing_, view.trailing, &DeviceList::trailingChanged);
  assignAndNotify(this, empty_, view.devices.isEmpty(), &DeviceList::emptyChanged);
}

void DeviceList::revoke(const QString& id) {
  // The current backend state is searched instead of rows_, because the action takes a whole
  // UserDevice while the rows hold only DeviceRowView. An id that has left the account since the
  // list was drawn matches nothing, and the call ends without an action.
  const ClientState& state = client_->backend().state();
  if (!state.account) return;
  for (const UserDevice& device : state.account->devices) {
    if (device.id == id) {
      client_->perform(actions::RevokeDevice{device});
      // Leaving at once matters: device refers into the backend's state, so the loop must not go
      // on after an action that may change that state.
      return;
    }
  }
}

using Tile = NotificationTileView;

// Works like the device model. levelColor is the one entry that converts its value, building a
// QColor from the tile's color; the others hand out the field as it is.
NotificationListModel::NotificationListModel(QObject* parent)
    : KeyedListModel<Tile>(
          {
              {"notificationId", [](const Tile& tile) -> QVariant { return tile.id; }},
              {"title", [](const Tile& tile) -> QVariant { return tile.title; }},
              {"body", [](const Tile& tile) -> QVariant { return tile.body; }},
              {"levelColor", [](const Tile& tile) -> QVariant { return QColor(tile.color); }},
              {"unread", [](const Tile& tile) -> QVariant { return tile.unread; }},
              {"chipText", [](const Tile& tile) -> QVariant { return tile.chipText; }},
              {"dateText", [](const Tile& tile) -> QVariant { return tile.dateText; }},
              {"hasLink", [](const Tile& tile) -> QVariant { return tile.hasLink; }},
              {"actionLabel", [](const Tile& tile) -> QVariant { return tile.actionLabel; }},
              {"showMarkRead", [](const Tile& tile) -> QVariant { return tile.showMarkRead; }},
              {"showActionRow", [](const Tile& tile) -> QVariant { return tile.showActionRow; }},
          },
          parent) {}

NotificationCenter::NotificationCenter(ClientBridge& client, QObject* parent)
    : QObject(parent), client_(&client) {}

void NotificationCenter::update(const ClientState& state, const AppText& text) {
  const NotificationsPanelView view = notificationsPanelView(state, text);
  // Rows go in before the fields, as in DeviceList::update(), so a reader woken by emptyChanged
  // finds the list already filled.
  items_.update(view.items);
  using C = NotificationCenter;
  assignAndNotify(this, trailing_, view.trailing, &C::trailingChanged);
  assignAndNotify(this, empty_, view.items.isEmpty(), &C::emptyChanged);
  // The count comes from the state itself and isn't derived from the unread flags of the tiles. It
  // is narrowed to int for the stored field.
  assignAndNotify(this, unreadCount_, static_cast<int>(state.unreadCount), &C::unreadCountChanged);
}

void NotificationCenter::markRead(const QString& id) {
  // The id alone is enough for this action, so unlike openAction() it is sent without first
  // looking the notification up.
  client_->perform(actions::MarkNotificationRead{id});
}

void NotificationCenter::openAction(const QString& id) {
  // The action needs the whole notification, so the id is resolved against the current state. The
  // first match is used and ends the search; an unknown id does nothing.
  for (const AppNotification& notification : client_->backend().state().notifications) {
    if (notification.id == id) {
      client_->perform(actions::OpenNotificationAction{notification});
      return;
    }
  }
}

}  // namespace nimbo
