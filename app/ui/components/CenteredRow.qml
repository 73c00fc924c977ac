import QtQuick

// A row centred in the space a control gives its content, as large as what it holds. A file of
// its own so that a control can take it as its contentItem without an id inside: an id there
// would make the control create its content at once instead of when the style asks for it.
Item {
    default property alias content: row.data
    property alias spacing: row.spacing
    implicitWidth: row.implicitWidth
    implicitHeight: row.implicitHeight
    Row {
        id: row
        anchors.centerIn: parent
    }
}
