// Frame bitmap buffers: derived sizes, row reversal, shrink and enlarge, and the .bmp image.
#include <gtest/gtest.h>

#include <vector>

#include "media/video_frame.h"
#include "transport/bytes.h"

// Rows pack two 4-bit pixels in a byte, so 160 pixels take 80 bytes and 120 rows take 9600. The
// 4-bit header of 104 is 40 bytes plus 16 palette entries of 4.
TEST(VideoFrame, SizesOfGreyColourAndIconFrames) {
    struct Case {
        int height, width, depth;
        uint16_t rowBytes;
        uint32_t imageSize, headerSize;
    } cases[] = {{120, 160, 4, 80, 9600, 104}, {120, 160, 16, 320, 38400, 1064}, {30, 40, 4, 20, 600, 104}};
    for (const Case& c : cases) {
        av_VI_Frame f;
        av_VI_Frame_Create(&f, c.height, c.width, c.depth);
        ASSERT_NE(f.bits, nullptr);
        EXPECT_EQ(f.rowBytes, c.rowBytes);
        EXPECT_EQ(f.imageSize, c.imageSize);
        EXPECT_EQ(f.headerSize, c.headerSize);
        av_VI_Frame_Dispose(&f);
    }
    av_VI_Frame empty;
    // A frame without height must be left with null bits, which is how a caller tells that nothing
    // was allocated.
    av_VI_Frame_Create(&empty, 0, 160, 4);
    EXPECT_EQ(empty.bits, nullptr);
}

TEST(VideoFrame, FlippingTwiceGivesThePictureBackAndBmpIsBottomUp) {
    av_VI_Frame f;
    av_VI_Frame_Create(&f, 120, 160, 4);
    // Adding the row number makes each row start with a different byte (49 times the row, modulo
    // 256), so that a misplaced row shows.
    for (uint32_t i = 0; i < f.imageSize; ++i) f.bits[i] = uint8_t(i * 7 + i / 80);
    const std::vector<uint8_t> before(f.bits, f.bits + f.imageSize);
    av_VI_Frame_FlipRows(&f);
    EXPECT_EQ(f.bits[0], before[119 * 80]);
    av_VI_Frame_FlipRows(&f);
    EXPECT_EQ(std::vector<uint8_t>(f.bits, f.bits + f.imageSize), before);

    // 14 bytes of file header, 104 of bitmap header and palette, then 9600 of pixels, which
    // therefore start at 118.
    ASSERT_EQ(av_VI_Frame_BMPSize(&f), 9718u);
    std::vector<uint8_t> bmp(9718);
    ASSERT_TRUE(av_VI_Frame_BuildBMP(&f, bmp.data(), uint32_t(bmp.size())));
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(av_GetLE32(bmp.data() + 2), 9718u);
    EXPECT_EQ(av_GetLE32(bmp.data() + 10), 118u);
    EXPECT_EQ(bmp[118], before[119 * 80]);  // bottom row first
    EXPECT_EQ(bmp[14 + 40 + 4 * 15], 0);    // palette entry 15 is black
    // Shown as a stamp: the header and pixels follow the size shown.
    av_VI_Frame_SetSize(&f, 60, 80);
    // 80 pixels take 40 bytes, and 60 such rows make 2400.
    EXPECT_EQ(av_VI_Frame_BMPSize(&f), 14u + 104 + 2400);
    av_VI_Frame_Dispose(&f);
}

TEST(VideoFrame, ShrinkAveragesAndEnlargeRestoresFlatPictures) {
    av_VI_Frame f;
    av_VI_Frame_Create(&f, 120, 160, 4);
    av_VI_Frame_FillGrey(&f, 0x59595959u);  // columns alternate 5 and 9
    av_VI_Frame_Shrink(&f);
    EXPECT_EQ(f.bits[0], 0x77);  // mean 7
    // The round trip needs a flat picture, since averaging has lost the column pattern used above.
    av_VI_Frame_FillGrey(&f, 0x66666666u);
    av_VI_Frame_Shrink(&f);
    av_VI_Frame_Enlarge(&f);
    for (uint32_t i = 0; i < f.imageSize; ++i) ASSERT_EQ(f.bits[i], 0x66) << i;
    av_VI_Frame_Dispose(&f);
}
