// The texts that name the platform's own machinery. The tunnel's lower layers and the error
// texts were written with the Windows service in mind; on Linux the same place is taken by the
// systemd tunnel service, and a user there must read what is really on the computer.
#pragma once

#include <QList>
#include <QString>

namespace nimbo {

struct TextForm {
  // %1 and %2 stand for the pieces that vary (in the catalogue's forms).
  QString from;
  QString to;
};

// Phrases of texts made below the screens and their words on this platform (Chinese, before any
// translation), replaced wherever they stand in a text; none where the texts already fit.
const QList<TextForm>& platformTextForms();

// The tunnel service card's explanation, in Chinese and in English.
QString tunnelServiceIntroChinese();
QString tunnelServiceIntroEnglish();

}  // namespace nimbo
