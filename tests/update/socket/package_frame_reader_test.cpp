// Framing of the package stream: headers and bodies in any pieces, empty bodies, and the
// body-length ceiling.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/package/base_package.h"
#include "common/package/package_frame_reader.h"

namespace dongle {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds the wire bytes through BasePackage so the expected frames use the same serializer the
// reader's output is compared with.
Bytes Frame(uint32_t sequence, uint32_t type, const Bytes& body)
{
    BasePackage package;
    package.SetSequence(sequence);
    package.SetType(type);
    package.SetData(body);
    return package.Serialize();
}

Bytes Header(uint32_t length)
{
    // Bytes 12..15 are the header's big-endian length word. The frame's body is empty, so the
    // result is just the 16-byte header announcing `length`.
    Bytes header = Frame(9, 1, {});
    header[12] = static_cast<uint8_t>(length >> 24);
    header[13] = static_cast<uint8_t>(length >> 16);
    header[14] = static_cast<uint8_t>(length >> 8);
    header[15] = static_cast<uint8_t>(length);
    return header;
}

// Feeds the stream in pieces of `piece` bytes; the frames that came out, as bytes again.
std::vector<Bytes> FeedInPieces(const Bytes& stream, size_t piece)
{
    PackageFrameReader reader;
    std::vector<Bytes> frames;
    for (size_t offset = 0; offset < stream.size(); offset += piece) {
        const uint8_t* data = stream.data() + offset;
        size_t size = std::min(piece, stream.size() - offset);
        // Feed advances data and shrinks size as it consumes bytes, and may return after one frame
        // with bytes of the next still in the piece. The loop therefore runs until the piece is
        // used up.
        do {
            if (reader.Feed(data, size) == PackageFrameReader::Event::Frame) {
                // Serialized again so frames compare as bytes with what was sent.
                frames.push_back(reader.TakeFrame()->Serialize());
            }
        } while (size > 0);
    }
    return frames;
}

TEST(PackageFrameReaderTest, FramesComeOutWhateverThePieces)
{
    const std::vector<Bytes> sent = {
        Frame(0, 1, {0, 0, 0, 0, 0, 0, 0, 0, 'o', 'k'}),
        Frame(1, 3, {}),  // an empty body completes with its header
        Frame(2, 7, Bytes(5000, 0x5a)),
        Frame(3, 0, {'{', '}'}),
    };
    Bytes stream;
    for (const auto& f : sent) {
        stream.insert(stream.end(), f.begin(), f.end());
    }
    // Piece sizes: single bytes, an odd size, exactly one header (16), one past it, and the whole
    // stream at once, so that header and body boundaries fall everywhere.
    for (size_t piece : {size_t{1}, size_t{7}, size_t{16}, size_t{17}, stream.size()}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(FeedInPieces(stream, piece), sent);
    }
}

TEST(PackageFrameReaderTest, ExactReadsOfHeaderThenBody)
{
    const Bytes frame = Frame(4, 1, {1, 2, 3});
    PackageFrameReader reader;
    ASSERT_EQ(reader.Missing(), BasePackage::kHeaderSize);
    // Besides Feed, the reader can be filled by copying into Space() and then reporting the count
    // to Commit.
    std::copy(frame.begin(), frame.begin() + 16, reader.Space());
    ASSERT_EQ(reader.Commit(16), PackageFrameReader::Event::NeedMore);
    ASSERT_TRUE(reader.ReadingBody());
    ASSERT_EQ(reader.Missing(), 3u);
    std::copy(frame.begin() + 16, frame.end(), reader.Space());
    ASSERT_EQ(reader.Commit(3), PackageFrameReader::Event::Frame);
    const auto package = reader.TakeFrame();
    EXPECT_EQ(package->GetSequence(), 4u);
    EXPECT_EQ(package->GetData(), (Bytes{1, 2, 3}));
    EXPECT_FALSE(reader.ReadingBody());
}

TEST(PackageFrameReaderTest, BodyAboveTheCeilingIsRefusedForGood)
{
    // Lengths just above the ceiling and at the top of the signed and unsigned 32-bit ranges.
    for (uint32_t length : {kMaxPackageBodySize + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        SCOPED_TRACE(length);
        PackageFrameReader reader;
        Bytes stream = Header(length);
        // Eight trailing bytes show that nothing beyond the header is consumed.
        stream.insert(stream.end(), 8, 0);
        const uint8_t* data = stream.data();
        size_t size = stream.size();
        EXPECT_EQ(reader.Feed(data, size), PackageFrameReader::Event::TooLarge);
        EXPECT_EQ(reader.Header().length, length);
        EXPECT_EQ(reader.Missing(), 0u);
        EXPECT_EQ(size, 8u) << "nothing after the header is taken";
        // The refusal sticks: feeding again still reports TooLarge.
        EXPECT_EQ(reader.Feed(data, size), PackageFrameReader::Event::TooLarge);
    }
    // The ceiling itself is still a body.
    PackageFrameReader reader;
    const Bytes header = Header(kMaxPackageBodySize);
    const uint8_t* data = header.data();
    size_t size = header.size();
    EXPECT_EQ(reader.Feed(data, size), PackageFrameReader::Event::NeedMore);
    // At exactly the ceiling, the reader waits for the whole body.
    EXPECT_EQ(reader.Missing(), kMaxPackageBodySize);
}

}  // namespace
}  // namespace dongle
