import QtQuick
import QtQuick.Controls
import Nimbo.Ui

// A region's flag at the given width (and 0.7 of it high), or a globe for a code without one.
// The code is cleaned first: blanks trimmed, letters upper-cased.
Item {
    id: badge
    property string regionCode
    property string label
    property real flagWidth: 24
    readonly property string code: FlagCodes.normalize(badge.regionCode)
    readonly property bool hasFlag: FlagCodes.draws(badge.code)

    implicitWidth: badge.hasFlag ? badge.flagWidth : 20
    implicitHeight: badge.hasFlag ? badge.flagWidth * 0.7 : 20
    Accessible.role: Accessible.Graphic
    Accessible.name: badge.label

    CountryFlag {
        id: flag
        objectName: "countryFlag"
        visible: badge.hasFlag
        code: badge.hasFlag ? badge.code : ""
        anchors.centerIn: parent
        width: badge.flagWidth
        height: badge.flagWidth * 0.7
        radius: 3
    }
    Icon {
        objectName: "countryGlobe"
        visible: !badge.hasFlag
        anchors.centerIn: parent
        name: "public"
        size: 20
        color: Theme.textMuted
    }

    HoverHandler { id: hover }
    ToolTip.visible: hover.hovered && badge.label.length > 0
    ToolTip.text: badge.label
    ToolTip.delay: 400
}
