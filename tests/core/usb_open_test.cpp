// Opening and closing the device through both back ends, the camera id rules, the open sequence and its
// failures, device-state checks.
#include "core/runtime/log.h"
#include "core/usb/device_id.h"
#include "tests/core/usb_fixture.h"

#include <string>

namespace {

using namespace usbtest;
using plat::wstring16;

// Opens and closes driver objects on simulated cameras through the kernel driver and WinUSB, then
// checks the results, the handle, the requests the camera logged and the virtual time spent. An id
// is parsed into a device path, OpenInternalHandle opens that path, OpenStreaming adds the packet
// buffers, and OpenDevice runs the full start sequence. OpenDevice keeps its result in hrusb,
// which decides whether a later OpenDevice does anything and whether CloseUSB ends the session on
// the camera. The helper here turns narrow literals into the 16-bit strings that the ids and paths
// use.
wstring16 w(const std::string& s) {
    return plat::toWide(s);
}

TEST_F(UsbTest, KernelIdOpensItsDosDeviceAndReadsTheDescriptor) {
    sim::CameraConfig c;
    c.index = 3;
    c.pid = 0x1234;
    c.vid = 0x2C5E;
    c.revision = 0x0107;
    sim::SimCamera& cam = host.add(c);
    ASSERT_EQ(cam.devicePath(), w("\\\\.\\velkor-3-1234"));
    // The id holds a decimal index and a hexadecimal pid but no vid or revision, so those two have
    // to be read from the opened device.
    CUsb dev(&resolution, 0x80000, 1, model.info(), w("3-1234").c_str());
    EXPECT_EQ(dev.OpenInternalHandle(), S_OK);
    EXPECT_TRUE(cam.isOpen());
    EXPECT_EQ(dev.ownDriver, 1);
    EXPECT_EQ(dev.pid, 0x1234);
    EXPECT_EQ(dev.vid, 0x2C5E); // from the descriptor
    EXPECT_EQ(dev.revision, 0x0107);
    dev.CloseInternalHandle();
    EXPECT_FALSE(cam.isOpen());
}

TEST_F(UsbTest, WinUsbPathOpensWithVidFromThePath) {
    sim::CameraConfig c;
    c.backend = sim::Backend::WinUsb;
    c.vid = 0x0AB1;
    c.pid = 0x0C2D;
    c.revision = 0x0203;
    sim::SimCamera& cam = host.add(c);
    CUsb dev(&resolution, 0x80000, 1, model.info(), cam.id().c_str());
    EXPECT_EQ(dev.OpenInternalHandle(), S_OK);
    EXPECT_EQ(dev.ownDriver, 0);
    EXPECT_EQ(dev.vid, 0x0AB1);
    EXPECT_EQ(dev.pid, 0x0C2D);
    // A WinUSB path names vid and pid but not the revision, which must therefore still come from
    // the device.
    EXPECT_EQ(dev.revision, 0x0203);
    std::uint8_t answer[2] = {};
    const VendorRequest rq{kDirIn, usbproto::kReqNonce, dev.SessionNonce, 0};
    EXPECT_EQ(dev.VenReq(&rq, answer, 2, nullptr), S_OK);
    EXPECT_EQ(answer[0], usbproto::kStatusOk);
}

// Only an id of a whole known form becomes a device name; everything else fails before any file is opened.
TEST_F(UsbTest, MalformedIdsNeverReachTheDeviceNamespace) {
    sim::SimCamera& cam = addCamera();
    // Each entry breaks one rule of the two forms. For example, "0-12345" has five pid digits,
    // 99999999999 does not fit a 32-bit index, a vid or pid of zero is refused, the part after the
    // last # must be present and may hold no backslash or further #, and the prefix must be all
    // lower or all upper case, so "Usb" fails.
    const char* bad[] = {"",
                         "abc",
                         "0-1234\\..\\velkor-1-1234",
                         "0-1234 ",
                         " 0-1234",
                         "0-12345",
                         "0-",
                         "-1234",
                         "0x0-1234",
                         "99999999999-1234",
                         "0-12g4",
                         "\\\\?\\usb#vid_0000&pid_1234#SIM0001",
                         "\\\\?\\usb#vid_2c5e&pid_0000#SIM0001",
                         "\\\\?\\usb#vid_2c5e&pid_1234",
                         "\\\\?\\usb#vid_2c5e&pid_1234#",
                         "\\\\?\\usb#vid_2c5e&pid_1234#..\\..\\x",
                         "\\\\?\\usb#vid_2c5e&pid_1234#a#b",
                         "\\\\?\\Usb#vid_2c5e&pid_1234#SIM0001",
                         "\\\\?\\usb#VID_2c5e&pid_1234#SIM0001"};
    for (const char* id : bad) {
        CUsb dev(&resolution, 0x1000, 1, model.info(), w(id).c_str());
        // E_FAIL marks an id that did not parse. A well-formed id without a camera gives the
        // file-not-found error instead, so the two cases stay distinct.
        EXPECT_EQ(dev.OpenInternalHandle(), E_FAIL) << id;
    }
    EXPECT_EQ(cam.opens(), 0u);
}

TEST(UsbDeviceId, WholeFormsParse) {
    // The rows cover the limits: 4294967295 is the largest 32-bit index, and a pid may have fewer
    // than four digits. A kernel id leaves vid at 0 and a WinUSB path leaves index at 0.
    struct Case {
        const char* id;
        usbid::DeviceKind kind;
        std::uint32_t index;
        std::uint16_t vid, pid;
    } cases[] = {
        {"3-1234", usbid::DeviceKind::KernelDriver, 3, 0, 0x1234},
        {"4294967295-ffff", usbid::DeviceKind::KernelDriver, 4294967295u, 0, 0xFFFF},
        {"0-1", usbid::DeviceKind::KernelDriver, 0, 0, 1},
        {"\\\\?\\usb#vid_2c5e&pid_1234#5&1a2b&0&3", usbid::DeviceKind::WinUsb, 0, 0x2C5E, 0x1234},
        {"\\\\?\\USB#VID_2C5E&PID_1234#ABC_1.2-3", usbid::DeviceKind::WinUsb, 0, 0x2C5E, 0x1234},
    };
    for (const Case& c : cases) {
        const usbid::ParsedId p = usbid::parseId(w(c.id));
        EXPECT_EQ(p.kind, c.kind) << c.id;
        EXPECT_EQ(p.index, c.index) << c.id;
        EXPECT_EQ(p.vid, c.vid) << c.id;
        EXPECT_EQ(p.pid, c.pid) << c.id;
    }
    // The path always carries four lower-case pid digits, so 0xab becomes 00ab.
    EXPECT_EQ(usbid::kernelDevicePath(7, 0xab), w("\\\\.\\velkor-7-00ab"));
    // 32 hexadecimal digits, four hyphens and two braces make 38 characters.
    EXPECT_EQ(usbid::winUsbGuidText().size(), 38u);
}

TEST_F(UsbTest, OpenFailuresCloseTheHandleAndSayWhy) {
    sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::WinUsb);
    {
        CUsb absent(&resolution, 0x1000, 1, model.info(), w("7-4321").c_str());
        EXPECT_EQ(absent.OpenInternalHandle(), HRESULT_FROM_WIN32(plat::kErrorFileNotFound));
        EXPECT_FALSE(absent.isOpen());
    }
    {
        // No "WinUsb.dll": the open fails rather than call a missing entry point.
        host.setWinUsbMissing(true);
        CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        EXPECT_EQ(dev.OpenInternalHandle(), HRESULT_FROM_WIN32(plat::kErrorModNotFound));
        EXPECT_FALSE(dev.isOpen());
        // The camera must be free again after the failure. The next block opens the same camera
        // without sharing, so a handle left open here would make its first open fail too.
        EXPECT_FALSE(cam.isOpen());
        host.setWinUsbMissing(false);
    }
    {
        // Opened without sharing: a second driver object cannot open the same camera.
        CUsb first(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        CUsb second(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        EXPECT_EQ(first.OpenInternalHandle(), S_OK);
        EXPECT_EQ(second.OpenInternalHandle(), HRESULT_FROM_WIN32(5));
    }
}

TEST_F(UsbTest, RequestsOnAClosedDriverSendNothing) {
    sim::SimCamera& cam = addCamera();
    CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
    const VendorRequest rq{kDirOut, usbproto::kReqSysInit, 1, 0x000F};
    EXPECT_EQ(dev.VenReq(&rq, nullptr, 0, nullptr), E_UNEXPECTED);
    EXPECT_EQ(dev.RegisterWrite(0x1000, 1), E_UNEXPECTED);
    std::uint16_t v = 0;
    EXPECT_EQ(dev.ReadReg(0xFFFF, &v), E_UNEXPECTED);
    EXPECT_TRUE(cam.controlLog().empty());
}

TEST_F(UsbTest, KernelRequestBlockCarriesTheFieldsInPlace) {
    sim::SimCamera& cam = addCamera();
    CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenInternalHandle(), S_OK);
    const VendorRequest rq{kDirOut, 0x84, 0x0003, 0x000A};
    EXPECT_EQ(dev.VenReq(&rq, nullptr, 0, nullptr), S_OK);
    const auto log = cam.controlLog();
    // Exactly one entry: opening the handle by itself sends nothing that the camera logs as a
    // control request.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].direction, 0);
    EXPECT_EQ(log[0].bRequest, 0x84);
    EXPECT_EQ(log[0].wValue, 3);
    EXPECT_EQ(log[0].wIndex, 10);
}

// The open sequence of the boards on CSonyCmos, in order, on a revision 0x100 device.
TEST_F(UsbTest, OpenSequenceAnnouncesTheNonceInitialisesAndWaitsForReady) {
    sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::KernelDriver, 0x0100);
    CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    std::uint16_t fpga = 0;
    EXPECT_EQ(dev.OpenDevice(0x1291, 2000, false, &fpga), S_OK);
    EXPECT_EQ(dev.hrusb, S_OK);
    EXPECT_EQ(fpga, 0x0300);
    EXPECT_EQ(cam.nonce(), dev.SessionNonce);
    std::vector<std::uint8_t> codes;
    std::vector<std::uint16_t> modes;
    for (const auto& r : cam.controlLog()) {
        // Runs of the same code are folded into one, so the number of polls does not matter: 0x16,
        // 0x16, 0x01, 0x01, 0x0A would become 0x16, 0x01, 0x0A. The init modes are collected
        // unfolded because their order 1, 0, 1 matters.
        if (codes.empty() || codes.back() != r.bRequest) codes.push_back(r.bRequest);
        if (r.bRequest == usbproto::kReqSysInit) modes.push_back(r.wValue);
    }
    EXPECT_EQ(codes, (std::vector<std::uint8_t>{0x16, 0x01, 0x0A}));
    EXPECT_EQ(modes, (std::vector<std::uint16_t>{1, 0, 1}));
    // A second open does nothing while the result is stored.
    const std::size_t sent = cam.controlLog().size();
    EXPECT_EQ(dev.OpenDevice(0x1291, 2000, false, nullptr), S_OK);
    EXPECT_EQ(cam.controlLog().size(), sent);
}

TEST_F(UsbTest, OpenSequenceFailures) {
    struct Case {
        const char* name;
        std::function<void(sim::SimCamera&)> fault;
        HRESULT expected;
        std::uint32_t minMs; // virtual time the sequence must have waited
    };
    const Case cases[] = {
        {"nonce never acknowledged", [](sim::SimCamera& c) { c.setNonceAckAfter(0xFFFFFFFFu); },
         E_ACCESSDENIED, 2000},
        {"ready code never seen", [](sim::SimCamera& c) { c.setReg(0xFFFF, 0x0001); },
         HRESULT_FROM_WIN32(plat::kErrorGenFailure), 2000},
        {"init refused", [](sim::SimCamera& c) { c.failControl(0x01, plat::kErrorGenFailure, 1); },
         HRESULT_FROM_WIN32(plat::kErrorGenFailure), 0},
        {"nonce transfer fails", [](sim::SimCamera& c) { c.failControl(0x16, 121, 1); },
         HRESULT_FROM_WIN32(121), 0},
    };
    for (const Case& k : cases) {
        sim::SimCamera& cam = addCamera();
        k.fault(cam);
        CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
        const std::uint64_t t0 = clock.now();
        EXPECT_EQ(dev.OpenDevice(0x1291, 2000, false, nullptr), k.expected) << k.name;
        EXPECT_EQ(dev.hrusb, k.expected) << k.name;
        EXPECT_GE(clock.now() - t0, k.minMs) << k.name;
        // The upper limit matters as much as the lower one. A refused or failed transfer must end
        // the sequence within 300 ms and not use up the 2000 ms timeout, while a timeout must end
        // between 2000 and 2300 ms.
        EXPECT_LE(clock.now() - t0, k.minMs + 300) << k.name;
    }
}

TEST_F(UsbTest, UpdateFwSkipsTheReadyWait) {
    sim::SimCamera& cam = addCamera();
    // The camera will not show its ready code, so an open that waited for it would fail. The third
    // argument of OpenDevice is what skips the wait.
    cam.setReg(0xFFFF, 0);
    CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    EXPECT_EQ(dev.OpenDevice(0x1291, 2000, true, nullptr), S_OK);
}

// A transient failure leaves the camera openable: the close clears the stored result.
TEST_F(UsbTest, TransientOpenFailureDoesNotStick) {
    sim::SimCamera& cam = addCamera();
    CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    cam.failControl(0x01, plat::kErrorGenFailure, 1);
    EXPECT_TRUE(FAILED(dev.OpenDevice(0x1291, 2000, false, nullptr)));
    // Without this close the next OpenDevice would find a stored result and send nothing, so the
    // single failure would last as long as the object.
    dev.CloseUSB();
    EXPECT_EQ(dev.hrusb, E_UNEXPECTED);
    EXPECT_EQ(dev.OpenDevice(0x1291, 2000, false, nullptr), S_OK);

    // The same when the device was absent at first: no handle, still openable later.
    sim::CameraConfig later;
    later.index = 9;
    CSonyCmos dev2(&resolution, 0x8000, 1, model.info(), w("9-1234").c_str());
    EXPECT_EQ(dev2.OpenDevice(0x1291, 2000, false, nullptr), HRESULT_FROM_WIN32(plat::kErrorFileNotFound));
    dev2.CloseUSB();
    // The camera appears only now, under the index 9 that dev2 was given, so the same object can
    // find it on its second try.
    host.add(later);
    EXPECT_EQ(dev2.OpenDevice(0x1291, 2000, false, nullptr), S_OK);
}

TEST_F(UsbTest, CloseEndsTheSessionOnlyWhenTheSequenceRan) {
    {
        // The sequence ran and failed after the handle opened: bSysInit(0) and bSysFini at close.
        sim::SimCamera& cam = addCamera();
        cam.setReg(0xFFFF, 0);
        CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
        EXPECT_TRUE(FAILED(dev.OpenDevice(0x1291, 100, false, nullptr)));
        // Drops the requests of the failed open, so that the log below holds nothing but what the
        // close sends, in order.
        cam.clearLogs();
        dev.CloseUSB();
        const auto log = cam.controlLog();
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[0].bRequest, usbproto::kReqSysInit);
        EXPECT_EQ(log[0].wValue, 0);
        EXPECT_EQ(log[1].bRequest, usbproto::kReqSysFini);
        EXPECT_EQ(log[1].direction, 0); // revision 5 or more: OUT
        EXPECT_FALSE(cam.isOpen());
    }
    {
        // Streaming opened but the sequence never ran: neither request.
        sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::KernelDriver, 0x0004);
        CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
        EXPECT_EQ(dev.OpenStreaming(), S_OK);
        dev.CloseUSB();
        EXPECT_TRUE(cam.controlLog().empty());
        // A closed driver only logs.
        dev.CloseUSB();
        EXPECT_TRUE(cam.controlLog().empty());
    }
    {
        // An old revision ends the session with an IN request.
        sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::KernelDriver, 0x0004);
        CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
        EXPECT_EQ(dev.OpenStreaming(), S_OK);
        // Stands in for a start sequence that ran: CloseUSB goes by this stored result, so the
        // session is ended although OpenDevice was not called.
        dev.hrusb = S_OK;
        dev.CloseUSB();
        // Picks out the one request under test, since the close may send others before it.
        const auto fini = requestsOf(cam, usbproto::kReqSysFini);
        ASSERT_EQ(fini.size(), 1u);
        EXPECT_EQ(fini[0].direction, 1);
    }
}

// A driver whose packet buffers cannot all be made.
class FailingAllocUsb : public CUsb {
  public:
    using CUsb::CUsb;
    // Counted from 0, so the third buffer fails after two were made, which leaves the failed open
    // with something to release.
    int failAt = 2;
    int made = 0;

  protected:
    plat::AlignedBuffer allocatePacketBuffer(std::uint32_t bytes) override {
        // An empty buffer is how a failed allocation is reported. The counter includes the failed
        // call and runs on over later opens.
        if (made++ == failAt) return {};
        return CUsb::allocatePacketBuffer(bytes);
    }
};

TEST_F(UsbTest, FailedOpenStreamingReleasesWhatItMade) {
    sim::SimCamera& cam = addCamera();
    FailingAllocUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
    EXPECT_EQ(dev.OpenStreaming(), E_OUTOFMEMORY);
    EXPECT_FALSE(dev.isOpen());
    EXPECT_FALSE(cam.isOpen());
    // The next attempt opens normally (AddressSanitizer reports the buffers if any were lost).
    dev.failAt = -1;
    // With failAt at -1 the counter can no longer match, so every allocation goes to the base
    // class.
    EXPECT_EQ(dev.OpenStreaming(), S_OK);
    EXPECT_TRUE(cam.isOpen());
}

TEST_F(UsbTest, DeviceGoneChecks) {
    {
        sim::SimCamera& cam = addCamera();
        CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        ASSERT_EQ(dev.OpenInternalHandle(), S_OK);
        EXPECT_FALSE(dev.IsDeviceGone(995));
        EXPECT_FALSE(dev.IsDeviceGone(31)); // kernel driver: the state byte still reads 0
        cam.remove();
        // Error 995 is an aborted request and says nothing about the device, so it does not lead
        // to a check even after the removal. Error 31 does, and its finding is kept, which changes
        // the answer for 995 two lines down.
        EXPECT_FALSE(dev.IsDeviceGone(995));
        EXPECT_TRUE(dev.IsDeviceGone(31));
        EXPECT_TRUE(dev.IsDeviceGone(995)); // once gone, always gone
    }
    {
        sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::WinUsb);
        CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
        ASSERT_EQ(dev.OpenInternalHandle(), S_OK);
        EXPECT_TRUE(dev.IsDeviceGone(31)); // WinUSB cannot ask: error 31 means gone
        EXPECT_EQ(dev.gone.load(), 1);
    }
}

TEST_F(UsbTest, ToleratedErrorsAreRetriedAtMostEvery30Seconds) {
    sim::SimCamera& cam = addCamera();
    CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenInternalHandle(), S_OK);
    EXPECT_FALSE(dev.MayRetryGrab(31)); // tolerance off
    dev.grabErrorTolerance = 1;
    EXPECT_FALSE(dev.MayRetryGrab(995));
    EXPECT_TRUE(dev.MayRetryGrab(31));
    clock.advance(20000);
    EXPECT_FALSE(dev.MayRetryGrab(31));
    clock.advance(11000);
    // 31000 ms have passed since the retry that was granted. The refusal at 20000 ms did not start
    // a new interval, or this call, 11000 ms after it, would be refused as well.
    EXPECT_TRUE(dev.MayRetryGrab(31));
}

TEST_F(UsbTest, DefaultRoiAlignment) {
    CUsb dev(&resolution, 0x1000, 1, model.info(), nullptr);
    const RECT in{3, 5, 101, 66};
    RECT out{};
    dev.AlignRoi(&out, &in);
    EXPECT_EQ(out.left, 0);
    EXPECT_EQ(out.right, 0); // no device region without flag bit 3
    // Changes the record that the driver already points to; the flag is read at each call, not
    // copied at construction.
    model.flags = 0x8;
    dev.AlignRoi(&out, &in);
    // The left and top edges move down to even values, 3 to 2 and 5 to 4, and the right edge moves
    // up from 101 to 102, so the result still covers the requested region.
    EXPECT_EQ(out.left, 2);
    EXPECT_EQ(out.top, 4);
    EXPECT_EQ(out.right, 102);
    EXPECT_EQ(out.bottom, 66);
}

TEST(UsbNonce, ExtraLoggingUsesNonceZero) {
    const std::uint32_t saved = g_optionFlags;
    g_optionFlags |= FLAG_LOG_EXTRA;
    std::uint8_t r = 0;
    CUsb dev(&r, 0x1000, 1, nullptr, nullptr);
    // Restored before the checks: the nonce is settled in the constructor, so the flag needs to be
    // set only while that runs.
    g_optionFlags = saved;
    EXPECT_EQ(dev.SessionNonce, 0);
    EXPECT_EQ(dev.ScrambleKey(), keyByHand(0));
}

} // namespace

namespace {

// Host controllers that refuse an unaligned buffer answer ERROR_NOACCESS: the request goes once more through
// an aligned copy, and what came IN reaches the caller.
TEST_F(UsbTest, WinUsbRetriesThroughAnAlignedCopy) {
    sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::WinUsb);
    CUsb dev(&resolution, 0x1000, 1, model.info(), cam.id().c_str());
    ASSERT_EQ(dev.OpenInternalHandle(), S_OK);
    cam.setTemperatureBytes(0x12, 0x34);
    cam.failControl(0x28, plat::kErrorNoAccess, 1);
    // The third byte lies beyond the two requested and must keep its value when the aligned copy
    // is written back.
    std::uint8_t b[3] = {0, 0, 0xCC};
    std::uint32_t got = 0;
    const VendorRequest rq{kDirIn, 0x28, 0, 0};
    EXPECT_EQ(dev.VenReq(&rq, b + 0, 2, &got), S_OK);
    EXPECT_EQ(got, 2u);
    EXPECT_EQ(b[0], 0x12);
    EXPECT_EQ(b[1], 0x34);
    EXPECT_EQ(b[2], 0xCC);
    // The refused attempt is logged as well as the one that succeeded.
    EXPECT_EQ(requestsOf(cam, 0x28).size(), 2u);
    // Twice refused: the error is reported.
    cam.failControl(0x28, plat::kErrorNoAccess, 2);
    EXPECT_EQ(dev.VenReq(&rq, b, 2, &got), HRESULT_FROM_WIN32(plat::kErrorNoAccess));
    // Longer than a control transfer can carry.
    std::vector<std::uint8_t> big(0x10000);
    // 0x10000 is one more than the 16-bit length field of a control request can express.
    EXPECT_EQ(dev.VenReq(&rq, big.data(), 0x10000, &got), E_INVALIDARG);
}

} // namespace
