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

    // A row per dongle since 开始; eight fit, more scroll.
    Rectangle {
        id: rowsPanel
        objectName: "otaRowsPanel"
        anchors.top: header.bottom
        anchors.topMargin: visible ? 4 : 0
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.leftMargin: 15
        anchors.rightMargin: 15
        radius: 10
        color: "white"
        visible: ota.rows.count > 0
        height: visible ? titles.height + Math.min(ota.rows.count, 8) * rowHeight + 8 : 0

        readonly property int rowHeight: 26
        // Label, model, connection, state, progress with the file, result, time; the
        // rest is the scroll bar's.
        readonly property var widths: [100, 56, 56, 72, 180, 150, 56]

        component Cell: Text {
            property int column: 0
            width: rowsPanel.widths[column]
            height: rowsPanel.rowHeight
            leftPadding: 4
            rightPadding: 4
            verticalAlignment: Text.AlignVCenter
            elide: Text.ElideRight
            font.pixelSize: 13
            color: "black"
            // The whole text, when it does not fit.
            ToolTip.visible: hover.containsMouse && truncated
            ToolTip.text: text
            MouseArea {
                id: hover
                anchors.fill: parent
                hoverEnabled: true
                acceptedButtons: Qt.NoButton
            }
        }

        Row {
            id: titles
            x: 5
            y: 4
            height: 20
            Repeater {
                model: [qsTr("Dongle"), qsTr("Model"), qsTr("Link"), qsTr("State"), qsTr("Progress"),
                        qsTr("Result"), qsTr("Time")]
                Cell {
                    column: index
                    height: titles.height
                    text: modelData
                    color: "#606060"
                    font.bold: true
                    font.pixelSize: 12
                }
            }
        }

        ListView {
            id: rowList
            objectName: "otaRows"
            anchors.top: titles.bottom
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.leftMargin: 5
            anchors.bottomMargin: 4
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            model: ota.rows
            // Always shown while some rows are out of sight, so nobody misses them.
            ScrollBar.vertical: ScrollBar {
                policy: rowList.contentHeight > rowList.height ? ScrollBar.AlwaysOn : ScrollBar.AsNeeded
            }

            delegate: Row {
                height: rowsPanel.rowHeight
                // A removed dongle's row stays, faded, until the next start.
                opacity: model.removed ? 0.6 : 1

                Cell {
                    objectName: "rowLabel"
                    column: 0
                    text: model.label
                    font.bold: true
                }
                Cell {
                    objectName: "rowModel"
                    column: 1
                    text: model.modelName
                }
                Cell {
                    objectName: "rowConnection"
                    column: 2
                    text: model.connection
                }
                Cell {
                    objectName: "rowState"
                    column: 3
                    text: model.stateName
                    font.bold: model.ended
                    color: model.stateName === "done" ? "#2e7d32"
                         : model.stateName === "failed" ? "#c62828"
                         : model.stateName === "updating" ? "#1565c0" : "black"
                }
                Item {
                    width: rowsPanel.widths[4]
                    height: rowsPanel.rowHeight
                    ProgressBar {
                        id: bar
                        objectName: "rowProgress"
                        anchors.verticalCenter: parent.verticalCenter
                        x: 4
                        width: 56
                        from: 0
                        to: 100
                        value: model.progress
                    }
                    Cell {
                        objectName: "rowFile"
                        anchors.left: bar.right
                        anchors.leftMargin: 2
                        width: parent.width - bar.width - 6
                        elide: Text.ElideLeft
                        // The name only: the row is narrow.
                        text: model.file === "" ? ""
                            : model.file.substring(model.file.lastIndexOf("/") + 1) + " " + model.filePercent + "%"
                    }
                }
                Cell {
                    objectName: "rowResult"
                    column: 5
                    text: model.ended ? model.code + " " + model.result : ""
                    color: model.code === 0 ? "#2e7d32" : "#c62828"
                }
                Cell {
                    objectName: "rowTime"
                    column: 6
                    horizontalAlignment: Text.AlignRight
                    text: model.ended ? model.seconds.toFixed(1) + " s" : ""
                }
            }
        }
    }

    Rectangle {
        objectName: "otaOutputPanel"
        anchors.top: rowsPanel.bottom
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
                } else {
                    ota.start(false)
                    text = qsTr("停止")
                }
            }
        }
    }
}
