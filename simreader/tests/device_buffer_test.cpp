// What the library writes into the caller's buffers. The buffers are
// heap blocks of exactly the service's sizes, so that ASan stops any write
// beyond them; the tail canaries catch the same in a plain build.
#include "sim_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

constexpr unsigned char kCanary = 0xA5;

class DeviceBuffers : public ::testing::Test {
protected:
    void SetUp() override { palvexsim_reset(); }

    void Load(const std::string &scenario) {
        char error[256];
        ASSERT_EQ(palvexsim_load_scenario(scenario.c_str(), error, sizeof error), 1) << error;
        palvexsim_set_manual_clock(1);
    }
};

struct ImageCase {
    const char *scenario; // the "image" member, or a step's size
    int width;
    int height;
    int written;
};

class ImageSizes : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ImageSizes, NeverWritesPastTheImageBuffer) {
    const ImageCase &c = GetParam();
    palvexsim_reset();
    char error[256];
    ASSERT_EQ(palvexsim_load_scenario(c.scenario, error, sizeof error), 1) << error;
    palvexsim_set_manual_clock(1);
    ASSERT_TRUE(OpenReader());
    CaptureTemplate();
    palvexsim_advance_ms(10000);
    int w;
    while ((w = GetWorkMsg()) != 7) {
        ASSERT_NE(w, 0) << "no picture";
    }
    int width = -1, height = -1;
    GetImageSize(&width, &height);
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);

    const std::size_t extra = 64;
    std::unique_ptr<unsigned char[]> exact(new unsigned char[PALVEX_IMAGE_BYTES]);
    std::memset(exact.get(), kCanary, PALVEX_IMAGE_BYTES);
    int size = -1;
    GetRawImage(exact.get(), &size);
    EXPECT_EQ(size, c.written);

    std::unique_ptr<unsigned char[]> padded(new unsigned char[PALVEX_IMAGE_BYTES + extra]);
    std::memset(padded.get(), kCanary, PALVEX_IMAGE_BYTES + extra);
    GetRawImage(padded.get(), &size);
    for (std::size_t i = PALVEX_IMAGE_BYTES; i < PALVEX_IMAGE_BYTES + extra; ++i) {
        ASSERT_EQ(padded[i], kCanary) << "write at " << i;
    }
    // Exactly `written` bytes are touched. A canary byte may be a pixel
    // value, so count the first untouched byte from the end instead.
    std::size_t touched = 0;
    for (std::size_t i = PALVEX_IMAGE_BYTES; i > 0; --i) {
        if (padded[i - 1] != kCanary) {
            touched = i;
            break;
        }
    }
    EXPECT_LE(touched, static_cast<std::size_t>(c.written));
}

INSTANTIATE_TEST_SUITE_P(
    Scenario, ImageSizes,
    ::testing::Values(
        ImageCase{"{}", 256, 288, 256 * 288},
        ImageCase{R"({"image":{"width":0,"height":0}})", 0, 0, 0},
        ImageCase{R"({"image":{"width":-3,"height":288}})", -3, 288, 0},
        ImageCase{R"({"image":{"width":512,"height":512}})", 512, 512, 98304},
        ImageCase{R"({"image":{"width":1,"height":98305}})", 1, 98305, 98304},
        ImageCase{R"({"image":{"width":100000,"height":100000}})", 100000, 100000, 98304},
        ImageCase{R"({"image":{"width":128,"height":144}})", 128, 144, 18432},
        ImageCase{R"({"capture":[{"msg":7,"width":300,"height":400}]})", 300, 400, 98304}));

TEST_F(DeviceBuffers, SerialNumberFillsAtMost32Bytes) {
    Load(R"({"serial":"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234"})"); // 31 bytes, the most allowed
    ASSERT_TRUE(OpenReader());
    unsigned char sn[PALVEX_SN_BYTES + 8];
    std::memset(sn, kCanary, sizeof sn);
    EXPECT_EQ(GetDeviceSnStr(0, reinterpret_cast<char *>(sn)), 1);
    EXPECT_EQ(std::memcmp(sn, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234", 32), 0); // NUL included
    for (std::size_t i = PALVEX_SN_BYTES; i < sizeof sn; ++i) {
        EXPECT_EQ(sn[i], kCanary);
    }
}

TEST_F(DeviceBuffers, DefaultSerialIsEightPrintableCharacters) {
    ASSERT_TRUE(OpenReader());
    char sn[PALVEX_SN_BYTES];
    std::memset(sn, 'x', sizeof sn);
    GetDeviceSnStr(0, sn);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(sn[i] > 0x20 && sn[i] < 0x7F) << i;
    }
    for (int i = 8; i < PALVEX_SN_BYTES; ++i) {
        EXPECT_EQ(sn[i], 0) << i;
    }
}

TEST_F(DeviceBuffers, TemplatesFitThe512ByteBuffer) {
    palvexsim_set_manual_clock(1);
    ASSERT_TRUE(OpenReader());
    for (bool enrol : {false, true}) {
        enrol ? EnrollTemplate() : CaptureTemplate();
        PollJob(50);
        std::unique_ptr<unsigned char[]> tp(new unsigned char[PALVEX_TEMPLATE_BYTES]);
        int size = -1;
        EXPECT_EQ(enrol ? GetTemplateByEnl(tp.get(), &size) : GetTemplateByCap(tp.get(), &size), 1);
        EXPECT_GT(size, 56);
        EXPECT_LE(size, PALVEX_TEMPLATE_BYTES);
        // Null buffers are refused, not written.
        EXPECT_EQ(GetTemplateByCap(nullptr, &size), 0);
        EXPECT_EQ(size, 0);
    }
}

} // namespace
