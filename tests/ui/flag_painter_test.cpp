// Every flag rendered at the badge's size and at ten times that, checked at pixels that tell
// the flag apart, plus the rules shared by all of them.
#include "ui/country_flag_painter.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Renders on a transparent canvas one pixel larger than the flag, so that the flag's own edges
// can be seen.
QImage render(const QString& code, double width, double height) {
  QImage image(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)),
               QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  CountryFlagPainter(code).paint(painter, QRectF(0, 0, width, height));
  painter.end();
  return image;
}

// The colour at a point given as a fraction of the flag's size.
QColor at(const QImage& image, double fx, double fy, double width, double height) {
  return image.pixelColor(std::min(static_cast<int>(fx * width), image.width() - 1),
                          std::min(static_cast<int>(fy * height), image.height() - 1));
}

bool near(const QColor& a, const QColor& b, int tolerance = 24) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && a.alpha() > 230;
}

struct Probe {
  double fx;
  double fy;
  unsigned rgb;
  // Details finer than a pixel of the 24-pixel badge are checked on the large rendering only.
  bool largeOnly = false;
};

struct FlagCase {
  const char* code;
  std::vector<Probe> probes;
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.code; }

class Flags : public testing::TestWithParam<std::tuple<FlagCase, double>> {};

TEST_P(Flags, CharacteristicPixels) {
  const auto& [c, width] = GetParam();
  const double height = width * 0.7;
  const bool small = width < 100;
  const QImage image = render(QString::fromLatin1(c.code), width, height);
  for (const Probe& probe : c.probes) {
    if (small && probe.largeOnly) continue;
    const QColor expected = QColor::fromRgb(probe.rgb);
    const QColor actual = at(image, probe.fx, probe.fy, width, height);
    EXPECT_TRUE(near(actual, expected))
        << c.code << " at " << width << "px (" << probe.fx << ", " << probe.fy
        << "): " << actual.name().toStdString() << " instead of " << expected.name().toStdString();
  }
}

constexpr bool kLarge = true;

// Every drawn code, with pixels that only its flag has at those places. At the small size a
// probe's whole pixel lies inside the part it names.
const std::vector<FlagCase> kFlags{
    {"US", {{0.8, 0.04, 0xB22234}, {0.02, 0.35, 0x3C3B6E}, {0.8, 0.115, 0xFFFFFF, kLarge}}},
    {"HK", {{0.1, 0.1, 0xDE2910}, {0.9, 0.9, 0xDE2910}, {0.5, 0.34, 0xFFFFFF, kLarge}}},
    {"SG", {{0.9, 0.2, 0xEF3340}, {0.9, 0.8, 0xFFFFFF}, {0.15, 0.25, 0xFFFFFF, kLarge}}},
    {"JP", {{0.5, 0.5, 0xBC002D}, {0.05, 0.05, 0xFFFFFF}, {0.95, 0.95, 0xFFFFFF}}},
    {"TW",
     {{0.75, 0.8, 0xFE0000},
      {0.05, 0.05, 0x000095},
      {0.25, 0.1, 0x000095},
      {0.25, 0.174, 0xFFFFFF, kLarge}}},
    {"KR", {{0.05, 0.05, 0xFFFFFF}, {0.5, 0.3, 0xC60C30}, {0.5, 0.68, 0x003478}}},
    {"GB", {{0.5, 0.5, 0xC8102E}, {0.3, 0.05, 0x012169}, {0.5, 0.1, 0xC8102E}}},
    {"TR", {{0.1, 0.1, 0xE30A17}, {0.28, 0.5, 0xFFFFFF}, {0.9, 0.9, 0xE30A17}}},
    {"ES", {{0.5, 0.1, 0xC60B1E}, {0.5, 0.5, 0xFFC400}, {0.5, 0.9, 0xC60B1E}}},
    {"ID", {{0.5, 0.25, 0xFF0000}, {0.5, 0.75, 0xFFFFFF}}},
    {"DE", {{0.5, 0.15, 0x000000}, {0.5, 0.5, 0xDD0000}, {0.5, 0.85, 0xFFCE00}}},
    {"FR", {{0.15, 0.5, 0x0055A4}, {0.5, 0.5, 0xFFFFFF}, {0.85, 0.5, 0xEF4135}}},
    {"NL", {{0.5, 0.15, 0xAE1C28}, {0.5, 0.5, 0xFFFFFF}, {0.5, 0.85, 0x21468B}}},
    {"IT", {{0.15, 0.5, 0x009246}, {0.5, 0.5, 0xFFFFFF}, {0.85, 0.5, 0xCE2B37}}},
    {"CH", {{0.5, 0.5, 0xFFFFFF}, {0.1, 0.1, 0xD52B1E}, {0.8, 0.5, 0xD52B1E}}},
    {"SE", {{0.32, 0.5, 0xFECC00}, {0.1, 0.15, 0x006AA7}, {0.8, 0.85, 0x006AA7}}},
    {"RU", {{0.5, 0.15, 0xFFFFFF}, {0.5, 0.5, 0x0039A6}, {0.5, 0.85, 0xD52B1E}}},
    {"CA", {{0.1, 0.5, 0xD52B1E}, {0.5, 0.5, 0xD52B1E}, {0.35, 0.1, 0xFFFFFF}}},
    {"AU", {{0.6, 0.5, 0x00008B}, {0.2, 0.25, 0xC8102E, kLarge}, {0.2, 0.75, 0xFFFFFF, kLarge}}},
    {"BR", {{0.05, 0.1, 0x009C3B}, {0.25, 0.5, 0xFFDF00}, {0.5, 0.5, 0x002776}}},
    {"AR", {{0.5, 0.15, 0x74ACDF}, {0.2, 0.5, 0xFFFFFF}, {0.5, 0.5, 0xFCBF49}}},
    {"MX", {{0.15, 0.5, 0x006847}, {0.5, 0.5, 0x8C6239}, {0.85, 0.5, 0xCE1126}}},
    {"IN",
     {{0.5, 0.15, 0xFF9933},
      {0.2, 0.5, 0xFFFFFF},
      {0.5, 0.85, 0x138808},
      {0.5, 0.37, 0x000080, kLarge}}},
    {"TH", {{0.5, 0.08, 0xA51931}, {0.5, 0.25, 0xFFFFFF}, {0.5, 0.5, 0x2D2A4A}}},
    {"VN", {{0.1, 0.1, 0xDA251D}, {0.5, 0.5, 0xFFFF00}}},
    {"MY",
     {{0.1, 0.5, 0x010066},
      {0.9, 0.04, 0xCC0001},
      {0.9, 0.11, 0xFFFFFF, kLarge},
      {0.1, 0.2857, 0xFFCC00, kLarge}}},
    {"PH", {{0.7, 0.2, 0x0038A8}, {0.7, 0.8, 0xCE1126}, {0.13, 0.5, 0xFCD116}}},
    {"AE",
     {{0.1, 0.5, 0xFF0000}, {0.6, 0.15, 0x00732F}, {0.6, 0.5, 0xFFFFFF}, {0.6, 0.85, 0x000000}}},
    {"ZA",
     {{0.7, 0.1, 0xE03C31}, {0.7, 0.9, 0x001489}, {0.7, 0.5, 0x007A4D}, {0.05, 0.5, 0x000000}}},
};

INSTANTIATE_TEST_SUITE_P(AllCodes, Flags,
                         testing::Combine(testing::ValuesIn(kFlags), testing::Values(24.0, 240.0)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).code) +
                                  (std::get<1>(info.param) < 100 ? "_small" : "_large");
                         });

TEST(FlagSet, TheTableCoversEveryDrawnCode) {
  QStringList tested;
  for (const FlagCase& c : kFlags) tested << QString::fromLatin1(c.code);
  EXPECT_EQ(tested, CountryFlagPainter::codes());
  EXPECT_EQ(CountryFlagPainter::codes().size(), 29);
}

// At the badge's size no pixel of the flag's area is left uncovered: bands meet without a
// seam, and the last band reaches the bottom edge of a fractional height.
TEST(FlagSet, EveryFlagFillsItsAreaAtBadgeSize) {
  for (const QString& code : CountryFlagPainter::codes()) {
    const QImage image = render(code, 24, 16.8);
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 24; ++x) {
        ASSERT_EQ(image.pixelColor(x, y).alpha(), 255)
            << code.toStdString() << " leaves (" << x << ", " << y << ") uncovered";
      }
    }
  }
}

TEST(FlagSet, UnknownOrUnnormalisedCodesDrawNothing) {
  for (const QString& code : {u"XX"_s, u"jp"_s, u" JP"_s, QString()}) {
    const QImage image = render(code, 24, 16.8);
    bool empty = true;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) empty = empty && image.pixelColor(x, y).alpha() == 0;
    }
    EXPECT_TRUE(empty) << code.toStdString();
    EXPECT_FALSE(CountryFlagPainter::draws(code));
  }
  EXPECT_EQ(CountryFlagPainter::normalizeCode(u"  kr \t"_s), u"KR"_s);
}

TEST(FlagSet, OnlyANewCodeRepaints) {
  const CountryFlagPainter jp(u"JP"_s);
  EXPECT_FALSE(CountryFlagPainter(u"JP"_s).shouldRepaint(jp));
  EXPECT_TRUE(CountryFlagPainter(u"KR"_s).shouldRepaint(jp));
}

}  // namespace
}  // namespace nimbo
