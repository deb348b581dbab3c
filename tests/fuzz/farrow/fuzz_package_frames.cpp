// The package frame reader and the dispatch of what it cuts out, on any byte stream fed
// in pieces of any size. The frames must match a one-shot parse of the same stream, no
// body above the ceiling may be accepted, and dispatch must never crash, whatever the
// types, sequences and bodies.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "common/network/socket/i_package_socket.h"
#include "common/package/package_frame_reader.h"

using namespace dongle;

namespace {

class Handler : public IRequestHandler {
public:
    std::shared_ptr<ResponsePackage> OnQuery(std::shared_ptr<QueryPackage>) override
    {
        return std::make_shared<ResponsePackage>();
    }
    std::shared_ptr<ResponsePackage> OnCommand(std::shared_ptr<CommandPackage>) override { return nullptr; }
    std::shared_ptr<ResponsePackage> OnFile(std::shared_ptr<FilePackage> file) override
    {
        auto answer = std::make_shared<ResponsePackage>();
        answer->SetPayload(file->GetName());
        return answer;
    }
    void OnReceiveError(int32_t) override {}
};

// A socket without a network: what the reader cuts out goes through the shared dispatch.
class FrameSocket : public IPackageSocket {
public:
    bool StartReceive() override { return true; }
    void Close() override {}
    void SetKeepLive(bool) override {}
    std::shared_ptr<ResponsePackage> Send(std::shared_ptr<BasePackage>) override { return nullptr; }
    EndpointInfo GetRemoteAddr() override { return EndpointInfo(); }
    EndpointInfo GetLocalAddr() override { return EndpointInfo(); }
    void SendResponse(std::shared_ptr<ResponsePackage> package) override
    {
        package->ToBasePackage()->SetSequence(TakeSequence());
        ++answers;
    }
    void Receive(const std::shared_ptr<BasePackage>& package) { Dispatch(package, callbacks); }

    SafeResponseCallback callbacks;
    size_t answers = 0;
};

uint32_t Be32(const uint8_t* p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1) {
        return 0;
    }
    // The first byte picks the piece size, the rest is the stream.
    const size_t piece = 1 + data[0] % 64;
    const uint8_t* stream = data + 1;
    const size_t length = size - 1;

    // One-shot reference: header, announced body, repeated; stops at a refused length.
    std::vector<std::vector<uint8_t>> expected;
    bool refused = false;
    for (size_t pos = 0; pos + BasePackage::kHeaderSize <= length;) {
        const uint32_t body = Be32(stream + pos + 12);
        if (body > kMaxPackageBodySize) {
            refused = true;
            break;
        }
        if (length - pos - BasePackage::kHeaderSize < body) {
            break;
        }
        expected.emplace_back(stream + pos, stream + pos + BasePackage::kHeaderSize + body);
        pos += BasePackage::kHeaderSize + body;
    }

    FrameSocket socket;
    socket.SetRequestHandler(std::make_shared<Handler>());
    int completed = 0;
    for (uint32_t sequence : {0u, 1u, 7u}) {
        socket.callbacks.PushCallback(sequence, [&completed](std::shared_ptr<ResponsePackage>) { ++completed; });
    }
    PackageFrameReader reader;
    std::vector<std::vector<uint8_t>> frames;
    bool too_large = false;
    for (size_t offset = 0; offset < length && !too_large; offset += piece) {
        const uint8_t* chunk = stream + offset;
        size_t left = std::min(piece, length - offset);
        while (left > 0 && !too_large) {
            switch (reader.Feed(chunk, left)) {
                case PackageFrameReader::Event::NeedMore: break;
                case PackageFrameReader::Event::TooLarge: too_large = true; break;
                case PackageFrameReader::Event::Frame: {
                    const auto package = reader.TakeFrame();
                    if (package->DataSize() > kMaxPackageBodySize) {
                        std::abort();
                    }
                    // The length word is rebuilt from the body, the rest of the header kept.
                    auto bytes = package->Serialize();
                    frames.push_back(bytes);
                    socket.Receive(package);
                    break;
                }
            }
        }
    }
    if (too_large != refused || frames.size() != expected.size()) {
        std::abort();
    }
    for (size_t i = 0; i < frames.size(); ++i) {
        if (frames[i] != expected[i]) {
            std::abort();
        }
    }
    socket.callbacks.RunAllCallback(nullptr);
    if (completed != 3) {
        std::abort();
    }
    return 0;
}
