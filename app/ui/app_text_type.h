// The catalogue as QML sees it: Client.text is a value of this type, so that qmllint and the
// QML compiler know every entry by name and type.
#pragma once

#include <QtQml/qqml.h>

#include "text/app_text.h"

namespace nimbo {

struct AppTextForeign {
  Q_GADGET
  QML_FOREIGN(nimbo::AppText)
  QML_VALUE_TYPE(appText)
};

}  // namespace nimbo
