// The ST4 exports on guide cameras of the fake provider.
#include "fake_camera.h"
#include "platform/usb.h"

#include <gtest/gtest.h>

extern "C" int __stdcall AscomST4Connect(int on);
extern "C" int __stdcall AscomST4PlusGuide(unsigned direction, unsigned durationMs);
extern "C" int __stdcall AscomST4PlusGuideState();

namespace dshowtest {
namespace {

TEST(St4Exports, FirstCameraThatOpensBecomesTheGuidePort) {
    ProviderScope scope;
    FakeGuideState& guide = scope.provider.guide;
    guide.opens = {false, true}; // the first is held by another program
    ASSERT_EQ(AscomST4Connect(1), 1);
    EXPECT_EQ(guide.openCalls, 2);
    EXPECT_EQ(AscomST4Connect(1), 1); // already open: nothing more is opened
    EXPECT_EQ(guide.openCalls, 2);

    EXPECT_EQ(AscomST4PlusGuide(1, 1000), S_OK);
    ASSERT_EQ(guide.pulses.size(), 1u);
    EXPECT_EQ(guide.pulses[0].request, 0x83);
    EXPECT_EQ(guide.pulses[0].value, 33);
    EXPECT_EQ(guide.pulses[0].index, 10);
    // Directions past 4 and durations too long for the request are refused, and nothing is sent.
    EXPECT_EQ(AscomST4PlusGuide(5, 1000), E_INVALIDARG);
    EXPECT_EQ(AscomST4PlusGuide(0x7F, 1000), E_INVALIDARG);
    EXPECT_EQ(AscomST4PlusGuide(0, 30u * 65536u), E_INVALIDARG);
    EXPECT_EQ(guide.pulses.size(), 1u);
    EXPECT_EQ(AscomST4PlusGuide(4, 0), S_OK);
    EXPECT_EQ(guide.pulses.back().request, 0x86);

    EXPECT_EQ(AscomST4PlusGuideState(), 0);
    guide.pulsing = 1;
    EXPECT_EQ(AscomST4PlusGuideState(), 1);

    EXPECT_EQ(AscomST4Connect(0), 1);
    EXPECT_EQ(guide.closed, 1);
    EXPECT_EQ(AscomST4PlusGuide(1, 1000), 0); // no port: nothing touched
    EXPECT_EQ(AscomST4PlusGuideState(), 0);
    EXPECT_EQ(guide.pulses.size(), 2u);
}

TEST(St4Exports, NoCameraOpensAndNoGuideBox) {
    ProviderScope scope;
    scope.provider.guide.opens = {false};
    EXPECT_EQ(AscomST4Connect(1), 0);
    EXPECT_EQ(AscomST4PlusGuideState(), 0);
    EXPECT_EQ(AscomST4Connect(0), 1);
}

// Camera interfaces with a guide box among them that cannot be opened.
class GuideBoxHost final : public plat::UsbHost {
  public:
    std::uint32_t createFile(plat::wstring16_view, std::unique_ptr<plat::UsbDeviceFile>&) override {
        return ERROR_FILE_NOT_FOUND;
    }
    const plat::WinUsbApi* winUsb(std::uint32_t* error) override {
        *error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    bool dosDeviceExists(plat::wstring16_view) override { return false; }
    std::vector<plat::wstring16> interfacePaths(const GUID&) override {
        ++searches;
        return {LR"(\\?\usb#vid_0000&pid_82cd#1)", LR"(\\?\usb#vid_1234&pid_82cd#2)",
                LR"(\\?\USB#VID_10C4&PID_82CD#3#{guid})", LR"(\\?\usb#vid_10c4&pid_82cd#4)"};
    }
    int searches = 0;
};

TEST(St4Exports, GuideBoxThatCannotBeOpenedLeavesNothingOpen) {
    ProviderScope scope;
    GuideBoxHost host;
    plat::setUsbHost(&host);
    EXPECT_EQ(AscomST4Connect(1), 0);
    EXPECT_EQ(host.searches, 1);
    EXPECT_EQ(AscomST4PlusGuide(1, 1000), 0);
    EXPECT_EQ(AscomST4PlusGuideState(), 0);
    plat::setUsbHost(nullptr);
}

} // namespace
} // namespace dshowtest
