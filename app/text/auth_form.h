// The checks of the sign-in and registration form. Each returns the message shown under its
// field, or an empty text when the input passes. They run only when the form is submitted.
#pragma once

#include <QString>

#include "text/app_text.h"

namespace nimbo {

// The trimmed address must contain an at sign; nothing else about it is judged here.
QString emailError(const QString& email, const AppText& text);
// At least 8 UTF-16 code units, as typed (spaces count).
QString passwordError(const QString& password, const AppText& text);
// A short confirmation asks for the password again even when it equals a short password.
QString confirmationError(const QString& confirmation, const QString& password,
                          const AppText& text);

}  // namespace nimbo
