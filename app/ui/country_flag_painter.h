// Simplified national flags for the node rows, drawn from rectangles, discs, ovals, lines and
// polygons so that the client ships no flag images. All geometry is relative to the drawing
// area, so the same flag serves the 24-pixel badge and any larger rendering.
#pragma once

#include <QPainter>
#include <QRectF>
#include <QString>
#include <QStringList>

namespace nimbo {

class CountryFlagPainter {
 public:
  // Every code with a drawing, in the order the painter tests them.
  static const QStringList& codes();
  // Whether `code` (exact, upper case) has a drawing.
  static bool draws(const QString& code);
  // What the badge hands to the painter: trimmed and upper-cased.
  static QString normalizeCode(const QString& code);

  explicit CountryFlagPainter(QString code = {}) : code_(std::move(code)) {}

  const QString& code() const { return code_; }
  // Only a new code changes the picture.
  bool shouldRepaint(const CountryFlagPainter& previous) const { return previous.code_ != code_; }

  // Draws the flag of code() filling `area`; an unknown code draws nothing.
  void paint(QPainter& painter, const QRectF& area) const;

 private:
  QString code_;
};

}  // namespace nimbo
