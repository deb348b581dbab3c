import QtQuick 2.12
import QtQuick.Controls 2.12
import QtQuick.Dialogs 1.3
import QtQuick.Layouts 1.12
import CppPacket 1.0
import "qrc:/qml/CustomControl"

Item {
    id: page
    objectName: "testingsPage"

    QmlLogger {
        id: logger
        tag: "testings.qml"
    }

    TolvTestings {
        id: testings
        objectName: "testings"
        onSigProcessUpdated: logArea.append(pro_str)
        onSigTesttingFinished: {
            fileField.enabled = true
            runButton.text = qsTr("执行")
            runButton.enabled = true
            busy.running = false
            lamp.color = "tomato"
        }
    }

    FileDialog {
        id: fileDialog
        title: "Select a file"
        // "file:///" + a drive path there, "file://" + a rooted path here.
        folder: (testings.getDir().charAt(0) === "/" ? "file://" : "file:///") + testings.getDir()
        nameFilters: ["xml files (*.xml)"]
        onAccepted: {
            fileText.text = fileDialog.fileUrl.toString()
            logger.log(2, "use case: " + fileText.text)
            testings.setUseCasePath(fileText.text)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 15
        spacing: 12

        Text {
            text: qsTr("传屏器自动化压测")
            font.pixelSize: 26
            font.bold: true
        }

        RowLayout {
            spacing: 8
            Text {
                text: qsTr("用例：")
                font.pixelSize: 16
            }
            Rectangle {
                id: fileField
                objectName: "useCaseField"
                Layout.fillWidth: true
                height: 32
                border.color: enabled ? "gray" : "lightgray"
                border.width: 1
                radius: 3
                Text {
                    id: fileText
                    objectName: "useCaseText"
                    anchors.fill: parent
                    anchors.margins: 6
                    verticalAlignment: Text.AlignVCenter
                    elide: Text.ElideMiddle
                    color: fileField.enabled ? "black" : "gray"
                }
                MouseArea {
                    anchors.fill: parent
                    enabled: fileField.enabled
                    onClicked: fileDialog.open()
                }
            }
        }

        RowLayout {
            spacing: 16
            Rectangle {
                id: lamp
                objectName: "statusLamp"
                width: 40
                height: 40
                radius: 20
                color: "tomato"
            }
            Button {
                id: runButton
                objectName: "runButton"
                text: qsTr("执行")
                BusyIndicator {
                    id: busy
                    anchors.centerIn: parent
                    height: parent.height
                    running: false
                }
                onClicked: {
                    if (!enabled) {
                        return
                    }
                    if (!testings.isStart()) {
                        fileField.enabled = false
                        text = qsTr("停止")
                        testings.start()
                        lamp.color = "limegreen"
                    } else {
                        text = ""
                        enabled = false
                        busy.running = true
                        testings.stop()
                    }
                }
            }
        }

        Text {
            text: qsTr("操作日志:")
            font.bold: true
            font.pixelSize: 16
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.preferredHeight: 300
            clip: true
            TextArea {
                id: logArea
                objectName: "logArea"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.Wrap
            }
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
