/*
 * Points each QSettings at one INI file in the object's temporary folder, bypassing the platform's
 * native store.
 */
#include "support/temp_settings.h"

namespace nimbo::test {

TempSettings::TempSettings() = default;

QString TempSettings::path() const { return dir_.filePath(QStringLiteral("preferences.ini")); }

std::unique_ptr<QSettings> TempSettings::open() const {
  return std::make_unique<QSettings>(path(), QSettings::IniFormat);
}

}  // namespace nimbo::test
