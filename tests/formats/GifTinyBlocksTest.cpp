// GIF data in one-byte sub-blocks: the model reads it with a bounded number of calls
// on its stream, and both readers keep a comment in strings of up to 255 bytes, so its
// memory stays near its size.
#include "common/TinyBlockGifs.h"
#include "formats/GIFImage.h"
#include "formats/KvGIF.h"

#include <gtest/gtest.h>

#include <string>

using namespace kv;
using kv::testing::TinyBlockGif;

namespace {

std::string Letters(int32_t Count)
{
    std::string s;
    for (int32_t i = 0; i < Count; ++i)
        s.push_back(char('a' + i % 26));
    return s;
}

std::string Joined(const TStringList& Lines, size_t& Longest)
{
    std::string all;
    Longest = 0;
    for (int32_t i = 0; i < Lines.Count(); ++i) {
        all += Lines[i];
        Longest = std::max(Longest, Lines[i].size());
    }
    return all;
}

} // namespace

TEST(GifTinyBlocks, ModelReadsWithBoundedCallsAndPacksTheComment)
{
    const int32_t commentBytes = 20000;
    const auto file = TinyBlockGif(commentBytes, 10000); // 30,002 data sub-blocks
    kv::testing::TCallCountingStream s(file);
    GIFImage::TGIFImage gif;
    gif.LoadFromStream(s);
    EXPECT_LT(s.Calls, 100);
    EXPECT_EQ(s.Position(), int64_t(file.size()));
    ASSERT_EQ(gif.Images().Count(), 1);
    GIFImage::TGIFSubImage* image = gif.Images()[0];
    EXPECT_FALSE(image->DataTruncated());
    ASSERT_EQ(image->Data().size(), 1u);
    EXPECT_EQ(image->Data()[0], 1);
    GIFImage::TGIFCommentExtension* comment = nullptr;
    for (int32_t i = 0; i < image->Extensions().Count(); ++i)
        if (auto* c = dynamic_cast<GIFImage::TGIFCommentExtension*>(image->Extensions().Extensions(i)))
            comment = c;
    ASSERT_NE(comment, nullptr);
    size_t longest = 0;
    EXPECT_EQ(Joined(comment->Text(), longest), Letters(commentBytes));
    EXPECT_EQ(comment->Text().Count(), (commentBytes + 254) / 255);
    EXPECT_EQ(longest, 255u);
}

TEST(GifTinyBlocks, EditorReaderPacksTheComment)
{
    const int32_t commentBytes = 20000;
    auto file = TinyBlockGif(0, 10000);
    // The comment after the image: the picture's own comment lines.
    std::vector<uint8_t> comment = {0x21, 0xFE};
    for (int32_t i = 0; i < commentBytes; ++i)
        comment.insert(comment.end(), {1, uint8_t('a' + i % 26)});
    comment.push_back(0);
    file.insert(file.end() - 1, comment.begin(), comment.end());
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    kv::TGIFImage gif;
    gif.LoadFromStream(s);
    ASSERT_EQ(gif.Count(), 1);
    EXPECT_EQ(gif.Width(), 1);
    const TStringList& lines = gif.SharedData()->Comment;
    size_t longest = 0;
    EXPECT_EQ(Joined(lines, longest), Letters(commentBytes));
    EXPECT_EQ(lines.Count(), (commentBytes + 254) / 255);
    EXPECT_EQ(longest, 255u);
}
