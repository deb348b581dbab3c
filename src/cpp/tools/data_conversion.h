// Hand tool for the command-channel cipher: the same AES and Base64 as the
// MQTT payloads, without the terminating zero byte. GUI thread only.
#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace Mq {
class AesCodec;
}

class DataConversion : public QObject {
    Q_OBJECT
public:
    explicit DataConversion(QObject* parent = nullptr);
    ~DataConversion() override;

    Q_INVOKABLE QString encrypto(QString in);
    Q_INVOKABLE QString decrypto(QString in);

private:
    std::unique_ptr<Mq::AesCodec> enc_;
    std::unique_ptr<Mq::AesCodec> dec_;
};
