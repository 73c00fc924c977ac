/*
 * Paints a simplified national flag chosen by country code. paint() searches the table behind
 * flags() for code_, sets up the painter, wraps it with the area in a Canvas and passes that to
 * the entry's drawing function. Canvas adds the area's origin to each coordinate, so drawing
 * functions work from (0, 0) and scale their geometry by c.w and c.h. Later shapes cover earlier
 * ones, so the order of calls within a drawing function is part of the picture. codes() and
 * draws() read the same table as paint(), so they agree on which flags exist.
 */
#include "ui/country_flag_painter.h"

#include <QPainterPath>
#include <QPolygonF>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <numbers>
#include <utility>

namespace nimbo {
namespace {

constexpr double kPi = std::numbers::pi;

// fromRgb() ignores the alpha byte and gives an opaque colour, so the constants need only six hex
// digits.
QColor rgb(unsigned value) { return QColor::fromRgb(value); }

const QColor kWhite = rgb(0xFFFFFF);
const QColor kBlack = rgb(0x000000);

// Drawing steps in the flag's own coordinates: (0, 0) is the top left corner of the area and
// w, h its size.
class Canvas {
 public:
  // Keeps a reference to the painter, which must therefore outlive the canvas; the area is read
  // once, here.
  Canvas(QPainter& painter, const QRectF& area)
      : p_(painter), x0_(area.x()), y0_(area.y()), w(area.width()), h(area.height()) {}

  // Rectangles snap to whole pixels: antialiased edges of two touching bands would each leave
  // the shared pixel row partly transparent, and the background would show through.
  void rect(double left, double top, double right, double bottom, const QColor& color) {
    // The hint is put back afterwards because discs, stars and lines drawn after a rectangle still
    // need the smooth edges that paint() switched on.
    const bool antialiased = p_.testRenderHint(QPainter::Antialiasing);
    p_.setRenderHint(QPainter::Antialiasing, false);
    // The arguments are four edges, not a position and a size, hence the subtractions.
    p_.fillRect(QRectF(x0_ + left, y0_ + top, right - left, bottom - top), color);
    p_.setRenderHint(QPainter::Antialiasing, antialiased);
  }
  void ground(const QColor& color) { rect(0, 0, w, h, color); }

  // Neighbouring bands overlap by half a pixel so that no seam of the background shows
  // between them at small sizes.
  void horizontalBands(std::initializer_list<QColor> colors) {
    const double n = static_cast<double>(colors.size());
    int i = 0;
    for (const QColor& color : colors) {
      // With h = 24 and three colours the bands run 0 to 8.5, 8 to 16.5 and 16 to 24.5. Each later
      // band covers the extra half pixel of the one before, and the clip set in paint() cuts off
      // the last.
      rect(0, i * h / n, w, (i + 1) * h / n + 0.5, color);
      ++i;
    }
  }
  void verticalBands(std::initializer_list<QColor> colors) {
    const double n = static_cast<double>(colors.size());
    int i = 0;
    for (const QColor& color : colors) {
      // The same overlap along x: for w = 24 and three colours the stripes start at 0, 8 and 16.
      rect(i * w / n, 0, (i + 1) * w / n + 0.5, h, color);
      ++i;
    }
  }

  void disc(double cx, double cy, double radius, const QColor& color) {
    oval(cx, cy, 2 * radius, 2 * radius, color);
  }
  // Width and height are full diameters; ellipsePath() halves them into the radii that
  // addEllipse() takes.
  void oval(double cx, double cy, double width, double height, const QColor& color) {
    fill(ellipsePath(cx, cy, width, height), color);
  }
  // The stroke is centred on the circle, so half of strokeWidth lies outside `radius` and half
  // inside.
  void ring(double cx, double cy, double radius, double strokeWidth, const QColor& color) {
    QPainterPath path;
    path.addEllipse(QPointF(x0_ + cx, y0_ + cy), radius, radius);
    stroke(path, strokeWidth, color);
  }

  // The first corner points straight up; outer corners at `radius`, inner ones at 0.42 of it.
  void star(double cx, double cy, double radius, const QColor& color, int points = 5) {
    QPolygonF polygon;
    // Outer and inner corners alternate, so a star has twice as many corners as points. With 5
    // points the step is 36 degrees: k = 0 is an outer corner at -90 degrees, which is up because
    // y grows downwards, and k = 1 an inner one at -54.
    for (int k = 0; k < 2 * points; ++k) {
      const double angle = k * kPi / points - kPi / 2;
      const double r = k % 2 == 0 ? radius : 0.42 * radius;
      polygon << QPointF(x0_ + cx + r * std::cos(angle), y0_ + cy + r * std::sin(angle));
    }
    fillPolygon(polygon, color);
  }

  void polygon(std::initializer_list<QPointF> points, const QColor& color) {
    QPolygonF polygon;
    for (const QPointF& point : points) polygon << QPointF(x0_ + point.x(), y0_ + point.y());
    fillPolygon(polygon, color);
  }
  // For corners collected at run time, as in canada(); a braced list of points picks the
  // initializer_list overload instead.
  void polygon(const QList<QPointF>& points, const QColor& color) {
    QPolygonF polygon;
    for (const QPointF& point : points) polygon << QPointF(x0_ + point.x(), y0_ + point.y());
    fillPolygon(polygon, color);
  }

  // Flat ends that stop at the end points.
  void line(double ax, double ay, double bx, double by, double strokeWidth, const QColor& color) {
    QPainterPath path(QPointF(x0_ + ax, y0_ + ay));
    path.lineTo(x0_ + bx, y0_ + by);
    stroke(path, strokeWidth, color);
  }

  // The half of a disc below its horizontal diameter.
  void lowerHalfDisc(double cx, double cy, double radius, const QColor& color) {
    QPainterPath path(QPointF(x0_ + cx, y0_ + cy));
    // Qt counts arc angles counterclockwise from three o'clock, so starting at 180 and sweeping
    // 180 goes from the left end through the bottom to the right end. The path begins at the
    // centre, so both straight edges lie on the diameter.
    path.arcTo(QRectF(x0_ + cx - radius, y0_ + cy - radius, 2 * radius, 2 * radius), 180, 180);
    path.closeSubpath();
    fill(path, color);
  }

 private:
  QPainterPath ellipsePath(double cx, double cy, double width, double height) const {
    QPainterPath path;
    path.addEllipse(QPointF(x0_ + cx, y0_ + cy), width / 2, height / 2);
    return path;
  }
  void fill(const QPainterPath& path, const QColor& color) { p_.fillPath(path, color); }
  void fillPolygon(const QPolygonF& polygon, const QColor& color) {
    QPainterPath path;
    path.addPolygon(polygon);
    path.closeSubpath();
    fill(path, color);
  }
  void stroke(const QPainterPath& path, double strokeWidth, const QColor& color) {
    // strokePath() uses the pen it is given, so the Qt::NoPen set in paint() does not suppress
    // lines and rings.
    QPen pen(color, strokeWidth, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    p_.strokePath(path, pen);
  }

  QPainter& p_;
  double x0_;
  double y0_;

 public:
  // Public so that drawing functions can scale by them, and const so that no step can shift the
  // proportions for the next.
  const double w;
  const double h;
};

void unitedStates(Canvas& c) {
  c.ground(kWhite);
  const QColor red = rgb(0xB22234);
  // Even values of i give the seven red stripes out of thirteen, and the white ground shows
  // between them. For h = 26 they run 0 to 2.2, 4 to 6.2 and so on.
  for (int i = 0; i <= 12; i += 2) c.rect(0, i * c.h / 13, c.w, (i + 1) * c.h / 13 + 0.2, red);
  const double cantonW = 0.43 * c.w;
  // Seven stripes tall, so the canton ends where the fourth red stripe (i = 6) does, apart from
  // that stripe's 0.2 overlap.
  const double cantonH = 7 * c.h / 13;
  c.rect(0, 0, cantonW, cantonH, rgb(0x3C3B6E));
  for (int row = 0; row < 3; ++row) {
    for (int column = 0; column < 4; ++column) {
      // Twelve dots suggest the stars: columns at 0.16, 0.39, 0.62 and 0.85 of the canton's width,
      // rows at 0.2, 0.5 and 0.8 of its height.
      c.disc((0.16 + 0.23 * column) * cantonW, (0.2 + 0.3 * row) * cantonH, 0.018 * c.w, kWhite);
    }
  }
}

void hongKong(Canvas& c) {
  const QColor red = rgb(0xDE2910);
  c.ground(red);
  const double size = 0.095 * c.h;
  for (int k = 0; k < 5; ++k) {
    // Five directions 72 degrees apart, the first straight up: -90, -18, 54, 126 and 198 degrees.
    const double angle = (k * 72.0 - 90.0) * kPi / 180.0;
    c.oval(c.w / 2 + 0.16 * c.h * std::cos(angle), c.h / 2 + 0.16 * c.h * std::sin(angle),
           1.35 * size, 0.75 * size, kWhite);
  }
  c.disc(c.w / 2, c.h / 2, 0.035 * c.h, red);
}

void singapore(Canvas& c) {
  const QColor red = rgb(0xEF3340);
  c.ground(kWhite);
  c.rect(0, 0, c.w, c.h / 2, red);
  c.disc(0.25 * c.w, 0.25 * c.h, 0.16 * c.h, kWhite);
  // Covers the right part of the white disc and leaves a crescent. It must have the colour of the
  // upper half, or its own outline would show.
  c.disc(0.295 * c.w, 0.25 * c.h, 0.13 * c.h, red);
  for (int k = 0; k < 5; ++k) {
    const double angle = (k * 72.0 - 90.0) * kPi / 180.0;
    // The dots sit on an ellipse whose half axes scale separately, 0.07 of the width and 0.12 of
    // the height.
    c.disc(0.42 * c.w + 0.07 * c.w * std::cos(angle), 0.25 * c.h + 0.12 * c.h * std::sin(angle),
           0.018 * c.h, kWhite);
  }
}

void japan(Canvas& c) {
  c.ground(kWhite);
  // The radius depends on the height alone, so the disc stays round in an area of any proportions.
  c.disc(c.w / 2, c.h / 2, 0.27 * c.h, rgb(0xBC002D));
}

void taiwan(Canvas& c) {
  const QColor blue = rgb(0x000095);
  c.ground(rgb(0xFE0000));
  c.rect(0, 0, 0.5 * c.w, 0.55 * c.h, blue);
  // The centre of the canton: half of 0.5 across and half of 0.55 down. The smaller blue disc that
  // follows turns this one into a ring.
  c.disc(0.25 * c.w, 0.275 * c.h, 0.14 * c.h, kWhite);
  c.disc(0.25 * c.w, 0.275 * c.h, 0.065 * c.h, blue);
}

void korea(Canvas& c) {
  const QColor red = rgb(0xC60C30);
  const QColor blue = rgb(0x003478);
  const double r = 0.24 * c.h;
  c.ground(kWhite);
  c.disc(c.w / 2, c.h / 2, r, red);
  // The straight border becomes an S in three steps: blue fills the lower half, a red disc of half
  // the radius pushes red down on the left, and a blue one pushes blue up on the right. For h =
  // 100, r is 24 and the small discs have radius 12, centred 12 either side of the middle.
  c.lowerHalfDisc(c.w / 2, c.h / 2, r, blue);
  c.disc(c.w / 2 - r / 2, c.h / 2, r / 2, red);
  c.disc(c.w / 2 + r / 2, c.h / 2, r / 2, blue);
}

void unitedKingdom(Canvas& c) {
  const QColor red = rgb(0xC8102E);
  c.ground(rgb(0x012169));
  // The ends are cut square through the area's corners, so the band fills each corner and the clip
  // removes what sticks out.
  c.line(0, 0, c.w, c.h, 0.18 * c.h, kWhite);
  c.line(0, c.h, c.w, 0, 0.18 * c.h, kWhite);
  c.line(0, 0, c.w, c.h, 0.09 * c.h, red);
  c.line(0, c.h, c.w, 0, 0.09 * c.h, red);
  // Both white bars go down before both red ones; otherwise the horizontal white bar would cut
  // through the vertical red one. For h = 100 white is 26 wide and red 15, leaving a 5.5 border on
  // each side.
  c.rect(c.w / 2 - 0.13 * c.h, 0, c.w / 2 + 0.13 * c.h, c.h, kWhite);
  c.rect(0, c.h / 2 - 0.13 * c.h, c.w, c.h / 2 + 0.13 * c.h, kWhite);
  c.rect(c.w / 2 - 0.075 * c.h, 0, c.w / 2 + 0.075 * c.h, c.h, red);
  c.rect(0, c.h / 2 - 0.075 * c.h, c.w, c.h / 2 + 0.075 * c.h, red);
}

void turkey(Canvas& c) {
  const QColor red = rgb(0xE30A17);
  c.ground(red);
  c.disc(0.4 * c.w, c.h / 2, 0.26 * c.h, kWhite);
  c.disc(0.45 * c.w, c.h / 2, 0.2 * c.h, red);
  // Drawn last because it overlaps the red disc: in a 150 by 100 area that disc reaches x = 87.5,
  // while the star is centred at 87.
  c.star(0.58 * c.w, c.h / 2, 0.12 * c.h, kWhite);
}

void spain(Canvas& c) {
  c.ground(rgb(0xC60B1E));
  // Only the middle half is painted; the ground supplies the red quarters above and below.
  c.rect(0, 0.25 * c.h, c.w, 0.75 * c.h, rgb(0xFFC400));
}

void switzerland(Canvas& c) {
  c.ground(rgb(0xD52B1E));
  // Both measures come from the height, which keeps the arms equal when the area is not square.
  const double longSide = 0.28 * c.h;
  const double shortSide = 0.11 * c.h;
  c.rect(c.w / 2 - longSide / 2, c.h / 2 - shortSide / 2, c.w / 2 + longSide / 2,
         c.h / 2 + shortSide / 2, kWhite);
  c.rect(c.w / 2 - shortSide / 2, c.h / 2 - longSide / 2, c.w / 2 + shortSide / 2,
         c.h / 2 + longSide / 2, kWhite);
}

void sweden(Canvas& c) {
  const QColor yellow = rgb(0xFECC00);
  const double bar = 0.16 * c.h;
  c.ground(rgb(0x006AA7));
  // The bar is centred at 0.32 of the width, but its thickness follows the height, so both bars
  // are equally thick.
  c.rect(0.32 * c.w - bar / 2, 0, 0.32 * c.w + bar / 2, c.h, yellow);
  c.rect(0, c.h / 2 - bar / 2, c.w, c.h / 2 + bar / 2, yellow);
}

void canada(Canvas& c) {
  const QColor red = rgb(0xD52B1E);
  c.ground(kWhite);
  c.rect(0, 0, 0.25 * c.w, c.h, red);
  c.rect(0.75 * c.w, 0, c.w, c.h, red);
  // The right half of the leaf from top to stem, as offsets from the flag's centre in units of s,
  // with y growing downwards. The tip is added separately because it lies on the axis and
  // mirroring would repeat it.
  static constexpr std::array<std::pair<double, double>, 10> kHalfLeaf{{{0.08, -0.42},
                                                                        {0.3, -0.55},
                                                                        {0.22, -0.28},
                                                                        {0.62, -0.3},
                                                                        {0.4, -0.02},
                                                                        {0.82, 0.05},
                                                                        {0.46, 0.2},
                                                                        {0.3, 0.55},
                                                                        {0.12, 0.32},
                                                                        {0.1, 1.0}}};
  const double s = 0.34 * c.h;
  QList<QPointF> points{QPointF(c.w / 2, c.h / 2 - s)};
  for (const auto& [x, y] : kHalfLeaf) points << QPointF(c.w / 2 + s * x, c.h / 2 + s * y);
  // The mirrored half runs backwards, from the stem up, so the 21 corners follow the outline round
  // instead of jumping across the leaf. For h = 100, s is 34 and the last pair gives a stem 6.8
  // wide.
  for (auto it = kHalfLeaf.rbegin(); it != kHalfLeaf.rend(); ++it) {
    points << QPointF(c.w / 2 - s * it->first, c.h / 2 + s * it->second);
  }
  c.polygon(points, red);
}

void australia(Canvas& c) {
  const double cantonW = 0.4 * c.w;
  const double cantonH = 0.5 * c.h;
  const QColor red = rgb(0xC8102E);
  c.ground(rgb(0x00008B));
  // The canton needs no rectangle of its own, since the ground already has its blue.
  c.line(0, 0, cantonW, cantonH, 0.05 * c.h, kWhite);
  c.line(0, cantonH, cantonW, 0, 0.05 * c.h, kWhite);
  const double bar = 0.06 * c.h;
  c.rect(cantonW / 2 - bar / 2, 0, cantonW / 2 + bar / 2, cantonH, red);
  c.rect(0, cantonH / 2 - bar / 2, cantonW, cantonH / 2 + bar / 2, red);
  c.star(0.2 * c.w, 0.75 * c.h, 0.09 * c.h, kWhite, 7);
  c.star(0.7 * c.w, 0.3 * c.h, 0.06 * c.h, kWhite);
  c.star(0.82 * c.w, 0.55 * c.h, 0.06 * c.h, kWhite);
  c.star(0.68 * c.w, 0.78 * c.h, 0.06 * c.h, kWhite);
  c.star(0.9 * c.w, 0.8 * c.h, 0.05 * c.h, kWhite);
}

void brazil(Canvas& c) {
  c.ground(rgb(0x009C3B));
  c.polygon({QPointF(c.w / 2, 0.12 * c.h), QPointF(0.86 * c.w, c.h / 2),
             QPointF(c.w / 2, 0.88 * c.h), QPointF(0.14 * c.w, c.h / 2)},
            rgb(0xFFDF00));
  c.disc(c.w / 2, c.h / 2, 0.2 * c.h, rgb(0x002776));
}

void argentina(Canvas& c) {
  const QColor sky = rgb(0x74ACDF);
  c.horizontalBands({sky, kWhite, sky});
  c.disc(c.w / 2, c.h / 2, 0.11 * c.h, rgb(0xFCBF49));
}

void mexico(Canvas& c) {
  c.verticalBands({rgb(0x006847), kWhite, rgb(0xCE1126)});
  c.disc(c.w / 2, c.h / 2, 0.12 * c.h, rgb(0x8C6239));
}

void india(Canvas& c) {
  const QColor navy = rgb(0x000080);
  const double r = 0.13 * c.h;
  c.horizontalBands({rgb(0xFF9933), kWhite, rgb(0x138808)});
  c.ring(c.w / 2, c.h / 2, r, 0.02 * c.h, navy);
  for (int k = 0; k < 12; ++k) {
    const double angle = k * kPi / 6;
    // Spokes every 30 degrees end at r, the middle of the ring's stroke, so no gap opens between
    // spoke and ring.
    c.line(c.w / 2, c.h / 2, c.w / 2 + r * std::cos(angle), c.h / 2 + r * std::sin(angle),
           0.008 * c.h, navy);
  }
}

void thailand(Canvas& c) {
  c.ground(rgb(0xA51931));
  // Works in sixths, with the red ground left visible in the first and last. For h = 24 white
  // covers 4 to 8, blue 8 to 16 and white 16 to 20.
  c.rect(0, c.h / 6, c.w, 2 * c.h / 6, kWhite);
  c.rect(0, 2 * c.h / 6, c.w, 4 * c.h / 6, rgb(0x2D2A4A));
  c.rect(0, 4 * c.h / 6, c.w, 5 * c.h / 6, kWhite);
}

void vietnam(Canvas& c) {
  c.ground(rgb(0xDA251D));
  c.star(c.w / 2, c.h / 2, 0.28 * c.h, rgb(0xFFFF00));
}

void malaysia(Canvas& c) {
  const QColor blue = rgb(0x010066);
  const QColor yellow = rgb(0xFFCC00);
  c.ground(kWhite);
  // Seven red stripes out of fourteen; the last, i = 12, ends at 13/14 of the height, so the
  // bottom stripe stays white.
  for (int i = 0; i <= 12; i += 2) {
    c.rect(0, i * c.h / 14, c.w, (i + 1) * c.h / 14 + 0.5, rgb(0xCC0001));
  }
  c.rect(0, 0, 0.5 * c.w, 8 * c.h / 14, blue);
  // Half of the canton's 8/14, so crescent and star are centred in it vertically.
  const double cy = 4 * c.h / 14;
  c.disc(0.21 * c.w, cy, 0.17 * c.h, yellow);
  c.disc(0.26 * c.w, cy, 0.14 * c.h, blue);
  c.star(0.36 * c.w, cy, 0.13 * c.h, yellow, 7);
}

void philippines(Canvas& c) {
  const QColor yellow = rgb(0xFCD116);
  c.ground(rgb(0x0038A8));
  c.rect(0, c.h / 2, c.w, c.h, rgb(0xCE1126));
  // Covers the left end of the border between the two halves, so it has to follow them.
  c.polygon({QPointF(0, 0), QPointF(0.42 * c.w, c.h / 2), QPointF(0, c.h)}, kWhite);
  c.disc(0.13 * c.w, c.h / 2, 0.1 * c.h, yellow);
  c.star(0.04 * c.w, 0.12 * c.h, 0.05 * c.h, yellow);
  c.star(0.04 * c.w, 0.88 * c.h, 0.05 * c.h, yellow);
  c.star(0.3 * c.w, c.h / 2, 0.05 * c.h, yellow);
}

void emirates(Canvas& c) {
  const double left = 0.28 * c.w;
  // No ground is needed: these three bands and the red column at the left cover the whole area
  // between them.
  c.rect(left, 0, c.w, c.h / 3 + 0.5, rgb(0x00732F));
  c.rect(left, c.h / 3, c.w, 2 * c.h / 3 + 0.5, kWhite);
  c.rect(left, 2 * c.h / 3, c.w, c.h, kBlack);
  c.rect(0, 0, left, c.h, rgb(0xFF0000));
}

void southAfrica(Canvas& c) {
  c.ground(rgb(0xE03C31));
  c.rect(0, c.h / 2, c.w, c.h, rgb(0x001489));
  c.line(0, c.h / 2, c.w, c.h / 2, 0.36 * c.h, rgb(0xFFB612));
  // Narrower than the yellow band beneath, which stays visible as an edge of 0.06 of the height
  // above and below.
  c.line(0, c.h / 2, c.w, c.h / 2, 0.24 * c.h, rgb(0x007A4D));
  c.polygon({QPointF(0, 0), QPointF(0.42 * c.w, c.h / 2), QPointF(0, c.h)}, kBlack);
}

// std::function lets an entry hold either a named function or a lambda.
struct Flag {
  const char* code;
  std::function<void(Canvas&)> draw;
};

// Built on the first call and shared afterwards. The array size must match the entries: one too
// many does not compile, one too few leaves a null code at the end.
const std::array<Flag, 29>& flags() {
  static const std::array<Flag, 29> kFlags{{
      {"US", unitedStates},
      {"HK", hongKong},
      {"SG", singapore},
      {"JP", japan},
      {"TW", taiwan},
      {"KR", korea},
      {"GB", unitedKingdom},
      {"TR", turkey},
      {"ES", spain},
      {"ID",
       [](Canvas& c) {
         c.horizontalBands({rgb(0xFF0000), kWhite});
       }},
      {"DE",
       [](Canvas& c) {
         c.horizontalBands({kBlack, rgb(0xDD0000), rgb(0xFFCE00)});
       }},
      {"FR",
       [](Canvas& c) {
         c.verticalBands({rgb(0x0055A4), kWhite, rgb(0xEF4135)});
       }},
      {"NL",
       [](Canvas& c) {
         c.horizontalBands({rgb(0xAE1C28), kWhite, rgb(0x21468B)});
       }},
      {"IT",
       [](Canvas& c) {
         c.verticalBands({rgb(0x009246), kWhite, rgb(0xCE2B37)});
       }},
      {"CH", switzerland},
      {"SE", sweden},
      {"RU",
       [](Canvas& c) {
         c.horizontalBands({kWhite, rgb(0x0039A6), rgb(0xD52B1E)});
       }},
      {"CA", canada},
      {"AU", australia},
      {"BR", brazil},
      {"AR", argentina},
      {"MX", mexico},
      {"IN", india},
      {"TH", thailand},
      {"VN", vietnam},
      {"MY", malaysia},
      {"PH", philippines},
      {"AE", emirates},
      {"ZA", southAfrica},
  }};
  return kFlags;
}

}  // namespace

const QStringList& CountryFlagPainter::codes() {
  static const QStringList kCodes = [] {
    QStringList list;
    for (const Flag& flag : flags()) list << QString::fromLatin1(flag.code);
    return list;
  }();
  return kCodes;
}

// The comparison is case-sensitive, so "us" is not found; normalizeCode() turns " us " into "US"
// first.
bool CountryFlagPainter::draws(const QString& code) { return codes().contains(code); }

QString CountryFlagPainter::normalizeCode(const QString& code) { return code.trimmed().toUpper(); }

void CountryFlagPainter::paint(QPainter& painter, const QRectF& area) const {
  for (const Flag& flag : flags()) {
    // code_ is compared as stored, so it has to be normalized before it reaches the constructor.
    if (code_ != QLatin1String(flag.code)) continue;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // Intersecting keeps a clip the caller has already set, and cuts off bands and diagonals that
    // overshoot the area.
    painter.setClipRect(area, Qt::IntersectClip);
    Canvas canvas(painter, area);
    flag.draw(canvas);
    // Gives the caller back its own hints, pen and clip.
    painter.restore();
    return;
  }
}

}  // namespace nimbo
