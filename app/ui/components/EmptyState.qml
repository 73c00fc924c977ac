import QtQuick
import QtQuick.Controls
import Nimbo.Ui

PlainLabel {
    topPadding: 12
    bottomPadding: 12
    color: Theme.textMuted
    font.pixelSize: 13
    wrapMode: Text.Wrap
}
