// The painted flag of a node row, and the code rules the flag badge applies before painting.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QQuickPaintedItem>

#include "ui/country_flag_painter.h"

namespace nimbo {

// Paints CountryFlagPainter's flag for `code` (exact, upper case) into its whole area, clipped
// to a rounded rectangle with a thin dark border. Repaints only when the code changes.
class CountryFlagItem : public QQuickPaintedItem {
  Q_OBJECT
  QML_NAMED_ELEMENT(CountryFlag)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY codeChanged)
  Q_PROPERTY(qreal radius READ radius WRITE setRadius NOTIFY radiusChanged)
  Q_PROPERTY(bool drawn READ drawn NOTIFY codeChanged)

 public:
  explicit CountryFlagItem(QQuickItem* parent = nullptr);

  const QString& code() const { return painter_.code(); }
  void setCode(const QString& code);
  qreal radius() const { return radius_; }
  void setRadius(qreal radius);
  // Whether the code has a drawing.
  bool drawn() const { return CountryFlagPainter::draws(painter_.code()); }

  void paint(QPainter* painter) override;

 Q_SIGNALS:
  void codeChanged();
  void radiusChanged();

 private:
  CountryFlagPainter painter_;
  qreal radius_ = 3;
};

// The badge's code rules for QML: which codes have a flag, and how a code from the node
// catalogue is cleaned before it is matched.
class FlagCodes : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_SINGLETON

 public:
  using QObject::QObject;
  Q_INVOKABLE QString normalize(const QString& code) const {
    return CountryFlagPainter::normalizeCode(code);
  }
  Q_INVOKABLE bool draws(const QString& code) const { return CountryFlagPainter::draws(code); }
};

}  // namespace nimbo
