// The forms AppText::message works with, made from the table (catalogue.tsv) at build time.
#pragma once

#include <QList>
#include <QString>

namespace nimbo {

struct TextForm {
  // %1, %2, ... stand for the pieces that vary (in the message forms).
  QString from;
  QString to;
};

// The Chinese texts made below the screens and their English.
const QList<TextForm>& messageForms();

// Pieces of texts made below the screens and their words on this platform (Chinese, before any
// translation), replaced wherever they stand in a text; none where the texts already fit. The
// tunnel's lower layers and the error texts were written with the Windows service in mind; on
// Linux the same place is taken by the systemd tunnel service, and a user there must read what is
// really on the computer.
const QList<TextForm>& platformTextForms();

}  // namespace nimbo
