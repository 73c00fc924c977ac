// The English of the texts the client composes in Chinese below the screens: what the core
// controllers, the node catalogue and the rule checks hand up, the connection view's words, and
// the details a notice carries. They are kept in Chinese where they are made (that is the
// client's first language), and turned into English only where they are shown. The forms are
// the table's entries marked "m".
//
// A form may hold %1, %2, ... for the pieces that vary (an address, a device name, an error's own
// text). A piece is itself looked up again, because texts nest: a start failure carries the
// system proxy's complaint, a route detail carries the proxy's mode label.
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <algorithm>

#include "text/app_text.h"
#include "text/platform_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// A form with pieces, as a pattern over the whole text.
struct Pattern {
  QRegularExpression expression;
  QList<int> order;  // which %n each capture group is
  QString to;
  qsizetype fixedLength = 0;
};

const QRegularExpression& pieceMarker() {
  static const QRegularExpression marker(u"%([1-9])"_s);
  return marker;
}

// Rewrites whole texts by a list of forms; a text no form fits comes back as it is.
class Rewriter {
 public:
  explicit Rewriter(const QList<TextForm>& forms) {
    for (const TextForm& form : forms) {
      if (!form.from.contains(pieceMarker())) {
        exact_.insert(form.from, form.to);
        continue;
      }
      Pattern pattern;
      QString source = u"^"_s;
      qsizetype at = 0;
      for (auto it = pieceMarker().globalMatch(form.from); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString fixed = form.from.mid(at, match.capturedStart() - at);
        source += QRegularExpression::escape(fixed) + u"(.*?)"_s;
        pattern.fixedLength += fixed.size();
        pattern.order.append(match.captured(1).toInt());
        at = match.capturedEnd();
      }
      source += QRegularExpression::escape(form.from.mid(at)) + u"$"_s;
      pattern.fixedLength += form.from.size() - at;
      pattern.expression =
          QRegularExpression(source, QRegularExpression::DotMatchesEverythingOption);
      pattern.to = form.to;
      patterns_.append(std::move(pattern));
    }
    // The most specific form first: a text that fits a long form and a short one is the long
    // one's.
    std::stable_sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) {
      return a.fixedLength > b.fixedLength;
    });
  }

  // Pieces are rewritten too when nested, which they are a few levels deep at most; the bound
  // keeps a strange text from going round for long.
  QString rewrite(const QString& text, int depth = 0) const {
    if (const auto found = exact_.constFind(text); found != exact_.constEnd()) return *found;
    if (depth > 4) return text;
    for (const Pattern& pattern : patterns_) {
      const QRegularExpressionMatch match = pattern.expression.match(text);
      if (!match.hasMatch()) continue;
      QHash<int, QString> pieces;
      for (qsizetype i = 0; i < pattern.order.size(); ++i) {
        const QString piece = match.captured(static_cast<int>(i) + 1);
        pieces.insert(pattern.order.at(i), rewrite(piece, depth + 1));
      }
      // In one pass, so that a piece that itself holds "%2" stays as it is.
      QString result;
      qsizetype at = 0;
      for (auto it = pieceMarker().globalMatch(pattern.to); it.hasNext();) {
        const QRegularExpressionMatch found = it.next();
        result += pattern.to.mid(at, found.capturedStart() - at);
        result += pieces.value(found.captured(1).toInt());
        at = found.capturedEnd();
      }
      return result + pattern.to.mid(at);
    }
    return text;
  }

 private:
  QHash<QString, QString> exact_;
  QList<Pattern> patterns_;
};

}  // namespace

QString AppText::message(const QString& text) const {
  if (text.isEmpty()) return text;
  static const Rewriter english(messageForms());
  QString native = text;
  for (const TextForm& phrase : platformTextForms()) native.replace(phrase.from, phrase.to);
  return locale_ == AppLocale::en ? english.rewrite(native) : native;
}

}  // namespace nimbo
