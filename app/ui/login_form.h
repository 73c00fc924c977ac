// The sign-in and registration card's form: what the fields hold, the message under each field
// and the card's operations. QML reaches it as Client.loginForm; the fields write through to it
// and follow it back, so that a mode switch or a finished registration clears them here.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QCoroTask>
#include <QObject>

#include "controller/client_state.h"
#include "text/app_text.h"

namespace nimbo {

class ClientBridge;

class LoginForm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The login form is Client.loginForm")

  // The card registers a new account instead of signing in.
  Q_PROPERTY(bool registering READ registering NOTIFY registeringChanged)
  Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
  Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
  Q_PROPERTY(
      QString confirmation READ confirmation WRITE setConfirmation NOTIFY confirmationChanged)
  Q_PROPERTY(QString referral READ referral WRITE setReferral NOTIFY referralChanged)
  // The message under each field; empty for a field that passed or was not checked yet.
  Q_PROPERTY(QString emailError READ emailError NOTIFY emailErrorChanged)
  Q_PROPERTY(QString passwordError READ passwordError NOTIFY passwordErrorChanged)
  Q_PROPERTY(QString confirmationError READ confirmationError NOTIFY confirmationErrorChanged)
  // An operation of the controller runs: the buttons wait for it.
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)

 public:
  explicit LoginForm(ClientBridge& client, QObject* parent = nullptr);

  bool registering() const { return registering_; }
  QString email() const { return email_; }
  QString password() const { return password_; }
  QString confirmation() const { return confirmation_; }
  QString referral() const { return referral_; }
  QString emailError() const { return emailError_; }
  QString passwordError() const { return passwordError_; }
  QString confirmationError() const { return confirmationError_; }
  bool busy() const { return busy_; }

  void setEmail(const QString& email);
  void setPassword(const QString& password);
  void setConfirmation(const QString& confirmation);
  void setReferral(const QString& referral);

  void update(const ClientState& state);
  // Back to an empty sign-in form, as a card made anew shows it; nothing typed is kept.
  void reset();

  // Switching clears both passwords and every message; the address and referral code stay.
  Q_INVOKABLE void setRegistering(bool registering);
  // Checks the form and sends it only when every field passes; the messages show what failed.
  // The e-mail and the referral code are sent trimmed, the passwords exactly as typed.
  Q_INVOKABLE void submit();
  Q_INVOKABLE void requestVerification();
  Q_INVOKABLE void requestPasswordReset();

 Q_SIGNALS:
  void registeringChanged();
  void emailChanged();
  void passwordChanged();
  void confirmationChanged();
  void referralChanged();
  void emailErrorChanged();
  void passwordErrorChanged();
  void confirmationErrorChanged();
  void busyChanged();

 private:
  void setErrors(QString email, QString password, QString confirmation);
  QCoro::Task<> runRegister(QString baseUrl, QString email, QString password, QString confirmation,
                            QString referral);

  ClientBridge* client_;
  bool registering_ = false;
  QString email_;
  QString password_;
  QString confirmation_;
  QString referral_;
  QString emailError_;
  QString passwordError_;
  QString confirmationError_;
  bool busy_ = false;
};

}  // namespace nimbo
