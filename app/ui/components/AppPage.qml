import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// One tab of the dashboard: a scrolling column with the controller's status message, the busy
// bar and then the tab's own panels. Pulling the column down refreshes the account; the
// spinner stays until that refresh has finished.
Item {
    id: page
    property string name
    default property alias content: column.data
    // A pull gesture's refresh is running.
    property bool pullRefreshing: false
    readonly property real pullThreshold: 72

    Flickable {
        id: flick
        objectName: page.name + "Flickable"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: column.implicitHeight + 48
        boundsBehavior: Flickable.DragOverBounds
        ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }
        property bool armed: false

        onContentYChanged: {
            if (flick.dragging && flick.contentY < -page.pullThreshold)
                flick.armed = true
        }
        onDraggingChanged: {
            if (!flick.dragging && flick.armed) {
                flick.armed = false
                page.startPullRefresh()
            }
        }

        ColumnLayout {
            id: column
            width: Math.min(flick.width - 48, Theme.contentMaxWidth)
            x: (flick.width - column.width) / 2
            y: 24
            spacing: 16

            // Both are made only while they show: most of the time neither does.
            Loader {
                active: Client.statusMessage.length > 0
                visible: active
                Layout.fillWidth: true
                // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
                // (bound components, which would let it, come with Qt 6.5).
                // qmllint disable unqualified
                sourceComponent: StatusNotice {
                    objectName: page.name + "StatusNotice"
                    message: Client.statusMessage
                }
                // qmllint enable unqualified
            }
            Loader {
                active: Client.busy
                visible: active
                Layout.fillWidth: true
                Layout.preferredHeight: 3
                // Reads ids of this file, which the linter of Qt 6.4 cannot follow into a component
                // (bound components, which would let it, come with Qt 6.5).
                // qmllint disable unqualified
                sourceComponent: BusyBar { objectName: page.name + "BusyBar" }
                // qmllint enable unqualified
            }
        }
    }

    // Made only while the page is pulled or its refresh runs.
    Loader {
        objectName: page.name + "PullSpinner"
        active: page.pullRefreshing || flick.contentY < -16
        visible: active
        anchors.horizontalCenter: parent.horizontalCenter
        y: Math.max(4, Math.min(-flick.contentY - 36, 24))
        width: 36
        height: 36
        opacity: page.pullRefreshing ? 1 : Math.min(1, -flick.contentY / page.pullThreshold)
        sourceComponent: BusyIndicator { running: true }
    }

    Connections {
        target: Client
        function onRefreshingChanged() {
            if (!Client.refreshing)
                page.pullRefreshing = false
        }
    }

    // Offered also while busy: a refresh already running simply ends the spinner with it.
    function startPullRefresh() {
        page.pullRefreshing = true
        Client.refresh()
        if (!Client.refreshing)
            page.pullRefreshing = false
    }
}
