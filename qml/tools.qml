import QtQuick 2.12
import QtQuick.Controls 2.12
import CppPacket 1.0

Item {
    id: toolsRoot
    objectName: "toolsPage"

    ListView {
        id: tabs
        objectName: "toolsTabs"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 10
        height: 50
        orientation: ListView.Horizontal
        interactive: false
        model: ListModel {
            ListElement { name: "Dongle Pair"; page: "qrc:qml/tools/dongle_pair.qml" }
        }
        delegate: Item {
            width: 150
            height: 50
            property bool current: ListView.isCurrentItem
            Rectangle {
                anchors.fill: parent
                color: !parent.current && tabArea.containsMouse ? "#d3d3d3" : "transparent"
            }
            Text {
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
                    tabs.currentIndex = index
                    loader.source = page
                    fadeIn.restart()
                }
            }
        }
    }

    Loader {
        id: loader
        objectName: "toolsLoader"
        anchors.top: tabs.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        source: "qrc:qml/tools/dongle_pair.qml"
        NumberAnimation on opacity {
            id: fadeIn
            from: 0
            to: 1
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
