import QtQuick 2.12
import QtQuick.Controls 2.12
import CppPacket 1.0
import "qrc:/qml/CustomControl" as CustomControl

Rectangle {
    id: otaPage
    objectName: "dongleOtaPage"
    color: "#edebe9"

    // The page's controller, for tests.
    property alias controller: ota

    QmlLogger {
        id: logger
        tag: "dongle_ota.qml"
    }
    DongleOTA {
        id: ota
        onSigProcessUpdated: otaPage.appendLine(pro_str)
        onSigTransferProgress: {
            transferBar.value = total > 0 ? sent / total : 1
            transferLabel.text = file + "  " + Math.floor(transferBar.value * 100) + "%"
        }
    }

    function appendLine(text) {
        output.append(text)
        // Mirrors the output area in the debug log, for support and for tests.
        logger.log(QmlLogger.Debug, text)
    }

    Rectangle {
        id: header
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 15
        // 50, or more when the three lines of instructions need it (they do at 16 pixels).
        height: Math.max(50, instruction.implicitHeight + 8)
        color: "#7Fedebe9"
        Text {
            id: instruction
            objectName: "otaInstruction"
            anchors.fill: parent
            horizontalAlignment: Text.AlignLeft
            verticalAlignment: Text.AlignVCenter
            font.pixelSize: 16
            color: "black"
            text: qsTr("使用方法：\n1.点击文件目录将升级文件放到对应的产品命名的文件夹（如：DX40、DX41）\n2.点击开始后再插入传屏器")
        }
    }

    Rectangle {
        anchors.top: header.bottom
        anchors.topMargin: 4
        anchors.bottom: footer.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        radius: 10
        color: "white"
        ScrollView {
            anchors.fill: parent
            anchors.margins: 5
            clip: true
            TextArea {
                id: output
                objectName: "otaOutput"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
                font.pixelSize: 14
            }
        }
    }

    Row {
        id: footer
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.leftMargin: 15
        height: 50
        spacing: 10
        CustomControl.Button {
            objectName: "otaDirButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 100
            text: qsTr("文件目录")
            onClicked: {
                var dir = ota.getDir()
                Qt.openUrlExternally((dir.charAt(0) === "/" ? "file://" : "file:///") + dir)
            }
        }
        CustomControl.Button {
            id: startButton
            objectName: "otaStartButton"
            anchors.verticalCenter: parent.verticalCenter
            width: 100
            text: qsTr("开始")
            onClicked: {
                if (ota.isStart()) {
                    ota.stop()
                    text = qsTr("开始")
                    transferBar.value = 0
                    transferLabel.text = ""
                } else {
                    ota.start(false)
                    text = qsTr("停止")
                }
            }
        }
        // The update file on its way to the dongle.
        ProgressBar {
            id: transferBar
            objectName: "otaTransferBar"
            anchors.verticalCenter: parent.verticalCenter
            width: 240
            from: 0
            to: 1
            value: 0
        }
        Text {
            id: transferLabel
            objectName: "otaTransferLabel"
            anchors.verticalCenter: parent.verticalCenter
            font.pixelSize: 14
            color: "black"
        }
    }
}
