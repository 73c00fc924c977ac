#include "ui/ui_fonts.h"

#include <QByteArray>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QLoggingCategory>
#include <QResource>
#include <QStringList>

Q_DECLARE_LOGGING_CATEGORY(lcUi)

namespace nimbo {
namespace {

// Resources stored uncompressed are handed over in place: the font engine then reads only the
// pages it needs instead of a heap copy of the whole file.
int addPackagedFont(const char* path) {
  const QString name = QString::fromLatin1(path);
  const QResource resource(name);
  int id = -1;
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression) {
    id = QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
        reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())));
  } else {
    id = QFontDatabase::addApplicationFont(name);
  }
  if (id < 0) qCWarning(lcUi) << "the packaged font could not be loaded from" << name;
  return id;
}

}  // namespace

QString installUiFonts() {
  // The system's fonts are read first: a font added before that is shadowed by a system font of
  // the same family (Debian's icon font package also installs the WOFF2 form, which is slow to
  // open), while one added afterwards wins.
  const QStringList available = QFontDatabase::families();
  QString iconFamily;
  if (const int id = addPackagedFont(kIconFontResource); id >= 0) {
    iconFamily = QFontDatabase::applicationFontFamilies(id).value(0);
  }
  const int regular = addPackagedFont(kUiFontRegularResource);
  const int bold = addPackagedFont(kUiFontBoldResource);

  // One family with Chinese glyphs of its own keeps mixed Chinese and Latin lines on one
  // baseline and one weight. Windows keeps its own interface face; everywhere else, and
  // wherever that face is missing, the packaged one is used.
  QString family;
#ifdef Q_OS_WIN
  if (available.contains(QStringLiteral("Microsoft YaHei UI"))) {
    family = QStringLiteral("Microsoft YaHei UI");
  }
#endif
  if (family.isEmpty() && regular >= 0 && bold >= 0) family = QString::fromLatin1(kUiFontFamily);
  if (family.isEmpty()) {
    static const QStringList kFallbacks{QStringLiteral("Noto Sans CJK SC"),
                                        QStringLiteral("Noto Sans SC"),
                                        QStringLiteral("Source Han Sans SC")};
    for (const QString& candidate : kFallbacks) {
      if (available.contains(candidate)) {
        family = candidate;
        break;
      }
    }
  }
  if (!family.isEmpty()) {
    QFont font = QGuiApplication::font();
    font.setFamily(family);
    QGuiApplication::setFont(font);
  }
  return iconFamily;
}

}  // namespace nimbo
