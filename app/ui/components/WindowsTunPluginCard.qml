import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Nimbo.Ui

// The tunnel service card of the TUN mode. Its status line and the install actions come with
// the settings work; until then it explains what the mode needs.
Card {
    id: tunCard
    objectName: "tunnelCard"
    spacing: 10

    RowLayout {
        spacing: 10
        Layout.fillWidth: true
        Icon { name: "extension"; size: 20; color: Theme.primary }
        Label {
            text: "TUN 服务插件"
            font.pixelSize: 15
            font.bold: true
            color: Theme.textPrimary
            elide: Text.ElideRight
            Layout.fillWidth: true
        }
    }
    Label {
        text: "TUN 模式需要安装 Nimbo 隧道服务(以系统权限接管网卡)。首次安装会弹出一次管理员授权。"
        font.pixelSize: 12
        color: Theme.textMuted
        wrapMode: Text.Wrap
        Layout.fillWidth: true
    }
}
