import QtQuick 2.12

Rectangle {
    id: control
    property alias text: label.text
    property alias font: label.font
    property alias textColor: label.color
    signal clicked()
    signal doubleClicked()

    width: 100
    height: 40
    radius: 5
    color: area.pressed ? "#808080" : "gainsboro"

    Rectangle {
        anchors.fill: parent
        radius: parent.radius
        color: "#7Fd3d3d3"
        visible: area.containsMouse
    }
    Text {
        id: label
        anchors.centerIn: parent
        font.bold: true
        font.pixelSize: 18
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: control.clicked()
        onDoubleClicked: control.doubleClicked()
    }
}
