/*
 * Keeps the sign-in card's fields and turns a submission into a login or a registration. Field
 * changes go through assignAndNotify() with the matching signal. submit() stores the field
 * messages first and then reads them back to decide whether to send; a login goes to perform(), a
 * registration runs as the coroutine runRegister() under launch(). busy_ is copied from the
 * controller's state in update() and holds back a second submission.
 */
#include "ui/login_form.h"

#include <QPointer>

#include "service_api/base_url.h"
#include "text/auth_form.h"
#include "ui/client_bridge.h"
#include "ui/notifying.h"

namespace nimbo {

LoginForm::LoginForm(ClientBridge& client, QObject* parent) : QObject(parent), client_(&client) {}

void LoginForm::setEmail(const QString& email) {
  assignAndNotify(this, email_, email, &LoginForm::emailChanged);
}

void LoginForm::setPassword(const QString& password) {
  assignAndNotify(this, password_, password, &LoginForm::passwordChanged);
}

void LoginForm::setConfirmation(const QString& confirmation) {
  assignAndNotify(this, confirmation_, confirmation, &LoginForm::confirmationChanged);
}

void LoginForm::setReferral(const QString& referral) {
  assignAndNotify(this, referral_, referral, &LoginForm::referralChanged);
}

void LoginForm::setErrors(QString email, QString password, QString confirmation) {
  assignAndNotify(this, emailError_, std::move(email), &LoginForm::emailErrorChanged);
  assignAndNotify(this, passwordError_, std::move(password), &LoginForm::passwordErrorChanged);
  assignAndNotify(this, confirmationError_, std::move(confirmation),
                  &LoginForm::confirmationErrorChanged);
}

void LoginForm::update(const ClientState& state) {
  assignAndNotify(this, busy_, state.busy, &LoginForm::busyChanged);
}

void LoginForm::reset() {
  assignAndNotify(this, registering_, false, &LoginForm::registeringChanged);
  setEmail({});
  setPassword({});
  setConfirmation({});
  setReferral({});
  setErrors({}, {}, {});
}

void LoginForm::setRegistering(bool registering) {
  // A false result ends the call here, before the passwords and messages are cleared.
  if (!assignAndNotify(this, registering_, registering, &LoginForm::registeringChanged)) return;
  setPassword({});
  setConfirmation({});
  setErrors({}, {}, {});
}

void LoginForm::submit() {
  // One submission at a time: Enter pressed again while a sign-in or registration runs does
  // nothing (the button is disabled then, the keyboard is not).
  if (busy_) return;
  const AppText texts = client_->appText();
  // The nimbo:: prefix is needed because the class's own getters of the same names hide the free
  // functions. When signing in, the confirmation message is set empty, so an old one cannot block
  // the login.
  setErrors(nimbo::emailError(email_, texts), nimbo::passwordError(password_, texts),
            registering_ ? nimbo::confirmationError(confirmation_, password_, texts) : QString());
  if (!emailError_.isEmpty() || !passwordError_.isEmpty() || !confirmationError_.isEmpty()) return;
  const QString baseUrl = normalizeBaseUrl(client_->baseUrl());
  if (registering_) {
    client_->launch(
        runRegister(baseUrl, email_.trimmed(), password_, confirmation_, referral_.trimmed()),
        "register");
  } else {
    client_->perform(actions::Login{baseUrl, email_.trimmed(), password_});
  }
}

// Takes its strings by value: the coroutine's frame then owns them, while references could dangle
// once submit() has returned.
QCoro::Task<> LoginForm::runRegister(QString baseUrl, QString email, QString password,
                                     QString confirmation, QString referral) {
  // Becomes null if the form is destroyed during the wait, so it is tested before any member is
  // touched again.
  QPointer<LoginForm> self(this);
  // Named before the co_await: GCC mishandles a braced temporary handed to a coroutine inside
  // the co_await expression.
  actions::Register form{.baseUrl = std::move(baseUrl),
                         .email = std::move(email),
                         .password = std::move(password),
                         .passwordConfirm = std::move(confirmation),
                         .referralCode = std::move(referral)};
  // A registration that fails leaves the mode and all fields as they were, ready for another try.
  const bool created = co_await client_->backend().registerAccount(std::move(form));
  // The new account signs in from the login mode, with the address already filled in.
  if (!self || !created) co_return;
  assignAndNotify(this, registering_, false, &LoginForm::registeringChanged);
  setPassword({});
  setConfirmation({});
  setReferral({});
}

void LoginForm::requestVerification() {
  client_->perform(actions::RequestVerification{email_.trimmed()});
}

void LoginForm::requestPasswordReset() {
  client_->perform(actions::RequestPasswordReset{email_.trimmed()});
}

}  // namespace nimbo
