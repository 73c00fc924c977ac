#include "ui/ui_fonts.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace nimbo {

QString installUiFonts() {
  // The system's fonts are read first: a font added before that is shadowed by a system font of
  // the same family (Debian's icon font package also installs the WOFF2 form, which is slow to
  // open), while one added afterwards wins.
  const QStringList available = QFontDatabase::families();
  const int id = QFontDatabase::addApplicationFont(QString::fromLatin1(kIconFontResource));
  QString iconFamily;
  if (id < 0) {
    qCWarning(lcUi) << "the icon font could not be loaded from" << kIconFontResource;
  } else {
    const QStringList families = QFontDatabase::applicationFontFamilies(id);
    if (!families.isEmpty()) iconFamily = families.front();
  }
  // A family with Chinese glyphs of its own keeps mixed Chinese and Latin lines on one
  // baseline and one weight; the first one this system has wins.
  static const QStringList kPreferred{
      QStringLiteral("Microsoft YaHei UI"), QStringLiteral("Noto Sans CJK SC"),
      QStringLiteral("Noto Sans SC"), QStringLiteral("Source Han Sans SC")};
  for (const QString& family : kPreferred) {
    if (!available.contains(family)) continue;
    QFont font = QGuiApplication::font();
    font.setFamily(family);
    QGuiApplication::setFont(font);
    break;
  }
  return iconFamily;
}

}  // namespace nimbo
