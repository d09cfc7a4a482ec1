// The device seams against the real system with no camera present: on Windows (and under Wine) the kernel
// driver's namespace, SetupAPI and "WinUsb.dll"; elsewhere the host that finds nothing.
#include "core/usb/device_id.h"
#include "core/usb/usb_device.h"
#include "platform/usb.h"

#include <gtest/gtest.h>

namespace {

// Checks the real system host with no camera attached: lookups find nothing, opens fail with an
// error, and the WinUSB table gives the same answer twice. A device whose open failed must still
// answer requests, frame grabs and a close.
TEST(UsbSystemHost, NoCameraIsFound) {
    plat::UsbHost& host = plat::systemUsbHost();
    EXPECT_FALSE(host.dosDeviceExists(usbid::kernelDosName(0, 0x1234)));
    EXPECT_TRUE(host.interfacePaths(usbid::kWinUsbInterfaceGuid).empty());
}

TEST(UsbSystemHost, OpensFailCleanly) {
    // The rest means something only while the real host is installed, not a simulated one.
    ASSERT_EQ(&plat::usbHost(), &plat::systemUsbHost());
    std::uint8_t r = 0;
    const plat::wstring16 ids[] = {plat::toWide("0-1234"),
                                   plat::toWide("\\\\?\\usb#vid_2c5e&pid_1234#5&1a2b3c&0&1")};
    for (const plat::wstring16& id : ids) {
        CUsb dev(&r, 0x8000, 1, nullptr, id.c_str());
        const HRESULT hr = dev.OpenStreaming();
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(hr, E_OUTOFMEMORY);
        EXPECT_FALSE(dev.isOpen());
        const VendorRequest rq{kDirIn, 0x16, 0, 0};
        std::uint8_t b[2];
        EXPECT_EQ(dev.VenReq(&rq, b, 2, nullptr), E_UNEXPECTED);
        std::uint8_t frame[64];
        EXPECT_EQ(dev.UsbGrabFrame(frame, nullptr, 64, 64, 10), kGrabFailed);
        dev.CloseUSB();
    }
}

TEST(UsbSystemHost, WinUsbTableLoadsOnceOrFailsWithAReason) {
    std::uint32_t err1 = 0, err2 = 0;
    const plat::WinUsbApi* a = plat::systemUsbHost().winUsb(&err1);
    const plat::WinUsbApi* b = plat::systemUsbHost().winUsb(&err2);
    // Holds for two null results too; in that case the second call must report the first one's
    // error again.
    EXPECT_EQ(a, b);
    if (!a) {
        EXPECT_NE(err1, 0u);
        EXPECT_EQ(err1, err2);
    }
}

} // namespace
