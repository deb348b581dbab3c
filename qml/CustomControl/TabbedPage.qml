import QtQuick 2.12

// A strip of tabs over a loader that shows the current tab's page, fading it
// in as the main window does. Only the current tab's page exists: switching
// tabs destroys the previous page and its bridge objects.
Item {
    id: tabbed

    // Elements with "name" (the tab's text) and "page" (its URL); the first is shown first.
    property alias tabs: strip.model
    property alias strip: strip
    property alias loader: loader

    ListView {
        id: strip
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 10
        height: 50
        orientation: ListView.Horizontal
        interactive: false
        delegate: Item {
            // 150 pixels, wider only for a text that needs it.
            width: Math.max(150, label.implicitWidth + 30)
            height: 50
            property bool current: ListView.isCurrentItem
            Rectangle {
                anchors.fill: parent
                color: !parent.current && tabArea.containsMouse ? "#d3d3d3" : "transparent"
            }
            Text {
                id: label
                anchors.centerIn: parent
                text: qsTr(name)
                font.bold: true
                font.pixelSize: 18
                color: parent.current ? "#f4511e" : "black"
            }
            Rectangle {
                visible: parent.current
                anchors.bottom: parent.bottom
                width: parent.width
                height: 2
                color: "#f4511e"
            }
            MouseArea {
                id: tabArea
                anchors.fill: parent
                hoverEnabled: true
                onClicked: {
                    strip.currentIndex = index
                    loader.source = page
                    fadeIn.restart()
                }
            }
        }
    }

    Loader {
        id: loader
        anchors.top: strip.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        source: strip.count > 0 ? strip.model.get(0).page : ""
        NumberAnimation on opacity {
            id: fadeIn
            from: 0
            to: 1
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
