import QtQuick 2.12
import QtQuick.Controls 2.12
import CppPacket 1.0
import "qrc:/qml/CustomControl" as CustomControl

Item {
    id: conversionPage
    objectName: "dataConversionPage"

    readonly property string fontFamily: "SimSun"
    readonly property int fontSize: 16

    DataConversion {
        id: conversion
    }
    QmlLogger {
        id: logger
        tag: "data_conversion.qml"
    }

    Column {
        anchors.fill: parent
        anchors.margins: 20
        spacing: 16

        Text {
            text: qsTr("用于快速TarnBus消息转换的一个小工具")
            font.family: conversionPage.fontFamily
            font.pixelSize: conversionPage.fontSize
        }

        ScrollView {
            width: parent.width
            height: 120
            clip: true
            background: Rectangle {
                color: "white"
                radius: 5
                border.color: "#d3d3d3"
            }
            TextArea {
                id: input
                objectName: "conversionInput"
                wrapMode: TextEdit.WrapAnywhere
                selectByMouse: true
                font.family: conversionPage.fontFamily
                font.pixelSize: conversionPage.fontSize
                placeholderText: qsTr("输入明文或密文")
                background: null
            }
        }

        Row {
            spacing: 20
            CustomControl.Button {
                objectName: "conversionEncrypt"
                text: qsTr("加密")
                font.family: conversionPage.fontFamily
                font.pixelSize: conversionPage.fontSize
                onClicked: {
                    logger.log(QmlLogger.Info, "encrypt input: " + input.text)
                    output.text = conversion.encrypto(input.text)
                    logger.log(QmlLogger.Info, "encrypt output: " + output.text)
                }
            }
            CustomControl.Button {
                objectName: "conversionDecrypt"
                text: qsTr("解密")
                font.family: conversionPage.fontFamily
                font.pixelSize: conversionPage.fontSize
                onClicked: {
                    logger.log(QmlLogger.Info, "decrypto input: " + input.text)
                    output.text = conversion.decrypto(input.text)
                    logger.log(QmlLogger.Info, "decrypto output: " + output.text)
                }
            }
        }

        ScrollView {
            width: parent.width
            height: 160
            clip: true
            background: Rectangle {
                color: "#f5f5f5"
                radius: 5
                border.color: "#d3d3d3"
            }
            TextArea {
                id: output
                objectName: "conversionOutput"
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                textFormat: TextEdit.PlainText
                font.family: conversionPage.fontFamily
                font.pixelSize: conversionPage.fontSize
                background: null
            }
        }
    }
}
