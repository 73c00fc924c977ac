// A preferences file in a fresh temporary folder, removed with the object.
#pragma once

#include <QSettings>
#include <QTemporaryDir>
#include <memory>

namespace nimbo::test {

class TempSettings {
 public:
  TempSettings();
  QString path() const;
  QString dir() const { return dir_.path(); }
  // A new QSettings on the same file (each reads what the others wrote once synced).
  std::unique_ptr<QSettings> open() const;

 private:
  QTemporaryDir dir_;
};

}  // namespace nimbo::test
