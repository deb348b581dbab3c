import QtQuick 2.12
import QtQuick.Window 2.12
import QtQuick.Controls 2.12
import QtQuick.Layouts 1.12
import CppPacket 1.0
import "qml/CustomControl" as CustomControl

ApplicationWindow {
    id: root
    width: 800
    height: 548
    visible: true
    title: "Marlix"
    color: "transparent"
    flags: Qt.Window | Qt.MSWindowsFixedSizeDialogHint | Qt.FramelessWindowHint
           | Qt.WindowMinimizeButtonHint | Qt.WindowMaximizeButtonHint

    property bool stayOnTop: false

    // One look for a newer release per start; the tip offers it.
    TolvUpdate {
        id: tolvUpdate
        onRequireUpdate: updateTip.text = qsTr("New version %1 is available").arg(version)
    }
    Component.onCompleted: tolvUpdate.checkUpdate()

    Rectangle {
        id: background
        anchors.fill: parent
        radius: 10
        color: "#edebe9"
    }

    // Title bar: drag to move, pin, minimise, close.
    Item {
        id: titleBar
        height: 30
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        z: 2

        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.LeftButton
            property point pressPos
            onPressed: pressPos = Qt.point(mouse.x, mouse.y)
            onPositionChanged: {
                root.x += mouse.x - pressPos.x
                root.y += mouse.y - pressPos.y
            }
        }

        Row {
            anchors.right: parent.right
            anchors.rightMargin: 5
            height: parent.height

            TitleButton {
                objectName: "pinButton"
                Image {
                    anchors.centerIn: parent
                    width: 18
                    height: 18
                    sourceSize: Qt.size(36, 36)
                    source: root.stayOnTop ? "qrc:/qml/icon/drawing_pin_2.svg" : "qrc:/qml/icon/drawing_pin_1.svg"
                }
                onClicked: {
                    root.stayOnTop = !root.stayOnTop
                    if (root.stayOnTop)
                        root.flags |= Qt.WindowStaysOnTopHint
                    else
                        root.flags &= ~Qt.WindowStaysOnTopHint
                }
            }
            TitleButton {
                objectName: "minimizeButton"
                label: "-"
                onClicked: root.showMinimized()
            }
            TitleButton {
                objectName: "closeButton"
                label: "×"
                hoverColor: "indianred"
                hoverTextColor: "white"
                onClicked: exitOverlay.open()
            }
        }
    }

    component TitleButton: Rectangle {
        id: tb
        property string label: ""
        property color hoverColor: "#d6d4d2"
        property color hoverTextColor: "black"
        signal clicked()
        width: 40
        height: 30
        color: area.containsMouse ? hoverColor : "transparent"
        Text {
            anchors.centerIn: parent
            text: tb.label
            font.pixelSize: 18
            color: area.containsMouse ? tb.hoverTextColor : "black"
        }
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: tb.clicked()
        }
    }

    // Left navigation bar.
    Rectangle {
        id: leftBar
        width: 80
        anchors.top: parent.top
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        color: "gainsboro"
        radius: 10

        // Only the window's outer corners are round; the edge towards the page is straight.
        Rectangle {
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: parent.bottom
            width: parent.radius
            color: parent.color
        }

        FontMetrics {
            id: navFont
            font.bold: true
            font.pixelSize: 20
            function widestWord(text) {
                var words = text.split(" ")
                var widest = 1
                for (var i = 0; i < words.length; ++i)
                    widest = Math.max(widest, Math.ceil(advanceWidth(words[i])))
                return widest
            }
        }

        ListView {
            id: navList
            objectName: "navList"
            anchors.top: parent.top
            anchors.topMargin: 40
            anchors.left: parent.left
            anchors.right: parent.right
            height: count * 60
            interactive: false
            // Every page of the program has an entry; only the shown page exists.
            model: ListModel {
                ListElement { name: "Log"; page: "qrc:qml/log.qml" }
                ListElement { name: "Update"; page: "qrc:qml/tools/dongle_ota.qml" }
                ListElement { name: "Stress test"; page: "qrc:qml/testings.qml" }
                ListElement { name: "Tools"; page: "qrc:qml/tools.qml" }
                ListElement { name: "Settings"; page: "qrc:qml/settings.qml" }
            }
            delegate: Rectangle {
                width: navList.width
                height: 60
                property bool current: ListView.isCurrentItem
                color: !current && hover.containsMouse ? "#d3d3d3" : "transparent"
                Rectangle {
                    visible: parent.current
                    width: 5
                    height: parent.height
                    color: "#f4511e"
                }
                // Clear of the current bar: a label of two words takes two lines,
                // and only a word wider than the bar is set smaller, just enough.
                Text {
                    anchors.centerIn: parent
                    width: parent.width - 10
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: name
                    font.bold: true
                    font.pixelSize: Math.min(navFont.font.pixelSize,
                                             Math.floor(navFont.font.pixelSize * width / navFont.widestWord(name)))
                    color: parent.current ? "#f4511e" : "black"
                }
                MouseArea {
                    id: hover
                    anchors.fill: parent
                    hoverEnabled: true
                    onClicked: {
                        navList.currentIndex = index
                        pageLoader.source = page
                        fadeIn.restart()
                    }
                }
            }
        }

        Text {
            id: updateTip
            objectName: "updateTip"
            anchors.bottom: parent.bottom
            anchors.bottomMargin: 40
            anchors.horizontalCenter: parent.horizontalCenter
            width: parent.width - 8
            wrapMode: Text.WordWrap
            horizontalAlignment: Text.AlignHCenter
            font.pixelSize: 10
            font.underline: true
            color: "blue"
            text: ""
            MouseArea {
                anchors.fill: parent
                enabled: updateTip.text !== ""
                cursorShape: Qt.PointingHandCursor
                onClicked: tolvUpdate.startUpdate()
            }
        }
    }

    Loader {
        id: pageLoader
        objectName: "pageLoader"
        anchors.top: titleBar.bottom
        anchors.left: leftBar.right
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        source: "qrc:qml/log.qml"
        NumberAnimation on opacity {
            id: fadeIn
            from: 0
            to: 1
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }

    // Exit confirmation.
    Rectangle {
        id: exitOverlay
        objectName: "exitOverlay"
        anchors.fill: parent
        radius: 10
        color: "#7F808080"
        visible: opacity > 0
        opacity: 0
        z: 10
        function open() { opacity = 1 }
        function close() { opacity = 0 }
        Behavior on opacity { NumberAnimation { duration: 200 } }

        MouseArea { anchors.fill: parent }

        Rectangle {
            anchors.centerIn: parent
            width: 800 / 3
            height: 480 / 3
            radius: 10
            color: "#edebe9"
            Column {
                anchors.centerIn: parent
                spacing: 10
                Row {
                    anchors.horizontalCenter: parent.horizontalCenter
                    spacing: 10
                    Image {
                        width: 32
                        height: 32
                        source: "qrc:/qml/icon/exit-full-screen.png"
                    }
                    Text {
                        anchors.verticalCenter: parent.verticalCenter
                        text: "Exit?"
                        font.pixelSize: 20
                        font.bold: true
                    }
                }
                Row {
                    spacing: 20
                    CustomControl.Button {
                        objectName: "exitYes"
                        text: "Yes"
                        onClicked: Qt.quit()
                    }
                    CustomControl.Button {
                        objectName: "exitCancel"
                        text: "Cancle"
                        onClicked: exitOverlay.close()
                    }
                }
            }
        }
    }
}
