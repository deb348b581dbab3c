/*
 * Page tool that turns text into UTF-8, enciphers it and Base64-encodes it, or reverses those
 * steps and cuts at the first zero byte. Each direction has a codec of its own.
 */
#include "cpp/tools/data_conversion.h"

#include "cpp/common/app_log.h"
#include "tarn_bus/aes_codec.h"
#include "tarn_bus/payload_cipher.h"

// Inputs of any length are handled whole; the historical 2048-byte output
// buffers silently cut longer payloads.
DataConversion::DataConversion(QObject* parent)
    : QObject(parent),
      enc_(std::make_unique<Mq::AesCodec>(Mq::PayloadCipher::Key())),
      dec_(std::make_unique<Mq::AesCodec>(Mq::PayloadCipher::Key()))
{
    MLOGI("DataConversion create!");
}

DataConversion::~DataConversion()
{
    MLOGI("DataConversion destory!");
}

QString DataConversion::encrypto(QString in)
{
    const QByteArray utf8 = in.toUtf8();
    // The byte count is passed along, so zero characters inside the text are enciphered too.
    const std::string cipher = enc_->Encrypt(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
    return QString::fromStdString(Mq::AesCodec::Base64Encode(cipher));
}

QString DataConversion::decrypto(QString in)
{
    const QByteArray utf8 = in.toUtf8();
    const std::string cipher =
        Mq::AesCodec::Base64DecodeLenient(std::string(utf8.constData(), static_cast<size_t>(utf8.size())));
    // Cutting at the first zero removes the zero padding, but it also cuts any text that held a
    // zero character.
    return QString::fromStdString(Mq::AesCodec::UpToFirstZero(dec_->Decrypt(cipher)));
}
