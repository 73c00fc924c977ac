/*
 * Paints a country flag with rounded corners and a thin border, leaving the drawing itself to
 * CountryFlagPainter. The setters store a changed value, signal it and call update(), which
 * schedules a later paint() rather than painting at once.
 */
#include "ui/country_flag_item.h"

#include <QPainterPath>

namespace nimbo {

CountryFlagItem::CountryFlagItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
  setAntialiasing(true);
  setFillColor(Qt::transparent);
}

void CountryFlagItem::setCode(const QString& code) {
  CountryFlagPainter next(code);
  // The old painter stays, with its code, when the new one would not need a repaint; no signal is
  // sent then.
  if (!next.shouldRepaint(painter_)) return;
  painter_ = std::move(next);
  Q_EMIT codeChanged();
  update();
}

void CountryFlagItem::setRadius(qreal radius) {
  if (qFuzzyCompare(radius, radius_)) return;
  radius_ = radius;
  Q_EMIT radiusChanged();
  update();
}

void CountryFlagItem::paint(QPainter* painter) {
  // A code without a drawing leaves the item transparent, with no border either.
  if (!drawn()) return;
  const QRectF area(0, 0, width(), height());
  painter->setRenderHint(QPainter::Antialiasing, true);
  QPainterPath outline;
  outline.addRoundedRect(area, radius_, radius_);
  painter->save();
  painter->setClipPath(outline);
  painter_.paint(*painter, area);
  // Drops the clip, so the border's outer edge is not cut.
  painter->restore();
  // A hairline at 20 % black keeps white flags (JP, the white half of ID) apart from a white
  // card.
  const qreal inset = 0.5;
  QPainterPath border;
  border.addRoundedRect(area.adjusted(inset, inset, -inset, -inset), radius_, radius_);
  painter->setPen(QPen(QColor(0, 0, 0, 51), 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawPath(border);
}

}  // namespace nimbo
