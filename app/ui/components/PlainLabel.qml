import QtQuick
import QtQuick.Controls

// The client's one label. Much of what the screens show comes from the service (notification
// titles and bodies, plan and device names, node tags, error texts), and a label left to guess
// its format would lay markup in it out as rich text and fetch the images it names. Every label
// is plain text; nothing the client shows needs markup.
Label {
    textFormat: Text.PlainText
}
