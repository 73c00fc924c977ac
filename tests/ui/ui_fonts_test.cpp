// The packaged interface font: installed as the application font, covering every text of the
// screens in both languages, and leaving characters it does not carry to the system's fonts.
#include "ui/ui_fonts.h"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QGuiApplication>
#include <QMetaProperty>
#include <QRawFont>
#include <QResource>
#include <QTextLayout>

#include "text/app_text.h"

namespace nimbo {
namespace {

QRawFont packagedFace(const char* resourcePath) {
  const QResource resource(QString::fromLatin1(resourcePath));
  if (!resource.isValid()) return {};
  return QRawFont(resource.uncompressedData(), 16);
}

// The family of the face each character of a line is drawn with.
QStringList facesDrawing(const QString& text) {
  QTextLayout layout(text, QGuiApplication::font());
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  QStringList families;
  for (const QGlyphRun& run : layout.glyphRuns()) {
    for (const quint32 glyph : run.glyphIndexes()) {
      if (glyph != 0) families.append(run.rawFont().familyName());
    }
  }
  return families;
}

TEST(UiFonts, PackagedFacesAreTheApplicationFont) {
  const QRawFont regular = packagedFace(kUiFontRegularResource);
  const QRawFont bold = packagedFace(kUiFontBoldResource);
  ASSERT_TRUE(regular.isValid());
  ASSERT_TRUE(bold.isValid());
  EXPECT_EQ(regular.familyName(), QString::fromLatin1(kUiFontFamily));
  EXPECT_EQ(bold.familyName(), QString::fromLatin1(kUiFontFamily));
  EXPECT_EQ(regular.weight(), QFont::Normal);
  EXPECT_EQ(bold.weight(), QFont::Bold);
  // Stored uncompressed, so the font engine reads them in place.
  EXPECT_EQ(QResource(QString::fromLatin1(kUiFontRegularResource)).compressionAlgorithm(),
            QResource::NoCompression);
#ifndef Q_OS_WIN
  EXPECT_EQ(QGuiApplication::font().family(), QString::fromLatin1(kUiFontFamily));
  EXPECT_EQ(QFontInfo(QGuiApplication::font()).family(), QString::fromLatin1(kUiFontFamily));
#endif
}

TEST(UiFonts, EveryTextOfTheScreensIsInBothFaces) {
  const QRawFont faces[] = {packagedFace(kUiFontRegularResource),
                            packagedFace(kUiFontBoldResource)};
  const QMetaObject& meta = AppText::staticMetaObject;
  int checked = 0;
  for (const AppLocale locale : {AppLocale::zh, AppLocale::en}) {
    const AppText text(locale);
    for (int i = meta.propertyOffset(); i < meta.propertyCount(); ++i) {
      const QString value = meta.property(i).readOnGadget(&text).toString();
      for (const QChar ch : value) {
        if (ch.isSpace() || ch.isSurrogate()) continue;
        for (const QRawFont& face : faces) {
          EXPECT_TRUE(face.supportsCharacter(ch))
              << meta.property(i).name() << ": " << QString(ch).toStdString() << " (U+"
              << QString::number(ch.unicode(), 16).toStdString() << ") in "
              << face.styleName().toStdString();
        }
      }
      ++checked;
    }
  }
  EXPECT_GT(checked, 100);
}

TEST(UiFonts, LinesUseThePackagedFaceAndFallBackForTheRest) {
#ifdef Q_OS_WIN
  GTEST_SKIP() << "Windows keeps its own interface face";
#endif
  const QString family = QString::fromLatin1(kUiFontFamily);
  // Chinese and Latin of the screens, and a region name the client knows.
  for (const QStringList& families : {facesDrawing(QStringLiteral("连接 Connect 123")),
                                      facesDrawing(QStringLiteral("香港 01"))}) {
    ASSERT_FALSE(families.isEmpty());
    for (const QString& drawnWith : families) EXPECT_EQ(drawnWith, family);
  }
  // A rare character the packaged face leaves out is still drawn, by a system font.
  const QStringList rare = facesDrawing(QStringLiteral("龘"));
  ASSERT_EQ(rare.size(), 1);
  EXPECT_NE(rare.front(), family);
}

}  // namespace
}  // namespace nimbo
