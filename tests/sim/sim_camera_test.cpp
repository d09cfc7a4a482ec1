// The simulated camera seen through the raw device seams: namespace, protocol checks, pattern, trailers,
// interrupts, the frame given up at a flush pulse, and the LUMIVEX_SIMULATE list.
#include "core/usb/device_id.h"
#include "core/usb/vendor_request.h"
#include "platform/clock.h"
#include "sim/sim_camera.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

using plat::toWide;

// Sends one vendor request through an open kernel-driver file and hands back the driver's result
// code, 0 for success. Value and index go out exactly as given, so a caller that writes a register
// must first XOR both with the key made from the camera's nonce.
std::uint32_t kernelRequest(plat::UsbDeviceFile& f, std::uint8_t dir, std::uint8_t rq, std::uint16_t value,
                            std::uint16_t index, void* data, std::uint32_t length, std::uint32_t* got) {
    // The 2 in the second field marks a vendor request; the control test below puts 1 there and is
    // refused with 87.
    plat::KernelRequestBlock b{dir, 2, 0, 0, rq, 0, value, index};
    return f.ioControl(plat::kIoctlVendorRequest, &b, sizeof b, data, length, got);
}

TEST(SimPattern, BarsThroughTheMosaic) {
    sim::FrameFormat f;
    // At a width of 64 a colour bar is 8 samples wide, so x / 8 gives the bar: x = 9 lies in bar 1
    // and x = 49 in bar 6.
    f.width = 64;
    f.height = 16;
    f.bayer = 1; // RGGB
    // Bar 1 (x 8..15) is yellow at 3/4 level: 255 / 4 * 3 = 189.
    EXPECT_EQ(sim::PatternSample(f, 8, 4), 189u); // R
    // The division by 4 comes first and drops its remainder: 255 / 4 = 63, times 3 = 189.
    // Multiplying first would give 191.
    EXPECT_EQ(sim::PatternSample(f, 9, 4), 189u); // G
    EXPECT_EQ(sim::PatternSample(f, 8, 5), 189u); // G
    EXPECT_EQ(sim::PatternSample(f, 9, 5), 0u);   // B
    // Bar 6 (x 48..55) is blue.
    EXPECT_EQ(sim::PatternSample(f, 49, 5), 189u);
    // An even column on an even row is a red site under pattern 1, and a blue bar leaves it at 0.
    EXPECT_EQ(sim::PatternSample(f, 48, 4), 0u);
    EXPECT_EQ(sim::PatternSample(f, 0, 0), 255u); // the corner marker
    EXPECT_EQ(sim::PatternSample(f, 4, 0), 189u); // white bar beside it
    f.bayer = 2;                                  // BGGR: (even, even) is blue
    EXPECT_EQ(sim::PatternSample(f, 8, 4), 0u);
    // Pattern 4 has no mosaic: the position that read 0 as a blue site now reads the mean of the
    // bar's three colours.
    f.bayer = 4;
    EXPECT_EQ(sim::PatternSample(f, 9, 5), 126u); // (189 + 189 + 0) / 3
    // Back to a mosaic, now with 12-bit samples: 4095 / 4 = 1023, times 3 = 3069, so the levels
    // scale with the bit depth.
    f.bayer = 0;
    f.bits = 12;
    f.bytesPerSample = 2;
    EXPECT_EQ(sim::PatternSample(f, 9, 4), 3069u); // GRBG: (odd, even) is red; 4095 / 4 * 3
}

// The frame is 60 bytes of image plus 68 of trailer, 128 in all. Counted from the end, the
// sequence number starts at byte 108 and the 8-byte tick at byte 116, which leaves 4 bytes after
// the tick.
TEST(SimPattern, FrameLayoutAndTrailer) {
    sim::FrameFormat f;
    f.width = 10;
    f.height = 3;
    f.bytesPerSample = 2;
    f.bits = 12;
    f.trailer = 68;
    const auto frame = sim::MakeFrame(f, 0x01020304, 0x1122334455667788ull);
    ASSERT_EQ(frame.size(), 10u * 3u * 2u + 68u);
    EXPECT_EQ(frame[0], 0xFF); // corner 4095, little-endian
    EXPECT_EQ(frame[1], 0x0F);
    std::uint32_t seq;
    std::uint64_t tick;
    std::memcpy(&seq, frame.data() + frame.size() - 20, 4);
    std::memcpy(&tick, frame.data() + frame.size() - 12, 8);
    EXPECT_EQ(seq, 0x01020304u);
    EXPECT_EQ(tick, 0x1122334455667788ull);
}

TEST(SimList, ParsesTheEnvironmentList) {
    std::vector<std::string> rejected;
    // Commas, semicolons, blanks and tabs all separate entries, and numbers are hexadecimal with
    // or without 0x. Of the seven entries, "bogus" is no number, 12345 does not fit in 16 bits and
    // 0 is not accepted as a product id.
    const auto list = sim::ParseSimulateList("0x11EA, 11ea;w:2a1b c:w:0x0F\tbogus 12345 0", &rejected);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(rejected, (std::vector<std::string>{"bogus", "12345", "0"}));
    EXPECT_EQ(list[0].pid, 0x11EA);
    EXPECT_EQ(list[0].index, 0u);
    EXPECT_EQ(list[1].index, 1u); // same product id: next index
    EXPECT_EQ(list[2].backend, sim::Backend::WinUsb);
    // Prefixes can be combined: c: picks the board and w: the back end, so c:w:0x0F sets both.
    EXPECT_EQ(list[3].board, sim::Board::Cmos);
    EXPECT_EQ(list[3].backend, sim::Backend::WinUsb);
    EXPECT_EQ(list[3].pid, 0x000F);
    EXPECT_TRUE(sim::ParseSimulateList("").empty());
}

TEST(SimList, EntriesThatAreNoProductIdAreRejectedByName) {
    // These cover missing digits, unknown prefixes, signs, trailing text and values past 16 bits;
    // 10000 is hexadecimal, one more than the largest id, FFFF.
    for (const char* entry : {"zzz", "0x", "w:", "x:11ea", "-1", "+11ea", "0x12345", "10000", "11ea:", "w:c:x:1"}) {
        std::vector<std::string> rejected;
        EXPECT_TRUE(sim::ParseSimulateList(entry, &rejected).empty()) << entry;
        // The rejected text is the whole entry with its prefix, not just the part that failed to
        // parse.
        EXPECT_EQ(rejected, std::vector<std::string>{entry});
    }
    std::vector<std::string> rejected;
    // FFFF is the upper limit and still accepted; the prefix letter and the 0X may be in capitals.
    const auto list = sim::ParseSimulateList("ffff W:1 c:0X00fe", &rejected);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(list[0].pid, 0xFFFF);
    EXPECT_EQ(list[2].pid, 0x00FE);
}

TEST(SimHost, NamespaceOfKernelAndWinUsbCameras) {
    sim::SimHost host;
    sim::CameraConfig k;
    k.index = 2;
    k.pid = 0xABCD;
    sim::CameraConfig w;
    w.backend = sim::Backend::WinUsb;
    w.pid = 0x0101;
    sim::SimCamera& kc = host.add(k);
    sim::SimCamera& wc = host.add(w);
    // The kernel camera's name is made of its index and its product id in hexadecimal, so the same
    // id under index 3 is not found.
    EXPECT_TRUE(host.dosDeviceExists(toWide("velkor-2-abcd")));
    EXPECT_FALSE(host.dosDeviceExists(toWide("velkor-3-abcd")));
    const auto paths = host.interfacePaths(usbid::kWinUsbInterfaceGuid);
    // The host holds two cameras, but the kernel one does not appear under the WinUSB interface.
    ASSERT_EQ(paths.size(), 1u);
    EXPECT_EQ(paths[0], usbid::winUsbDevicePath(wc.id()));
    const auto parsed = usbid::parseId(wc.id());
    EXPECT_EQ(parsed.kind, usbid::DeviceKind::WinUsb);

    std::unique_ptr<plat::UsbDeviceFile> f, g;
    // The name is matched without regard to case: it is registered in small letters and opened in
    // capitals.
    EXPECT_EQ(host.createFile(toWide("\\\\.\\VELKOR-2-ABCD"), f), 0u);
    // Error 5 is Windows' "access denied": f still holds the camera, and the same open succeeds
    // once f is reset.
    EXPECT_EQ(host.createFile(kc.devicePath(), g), 5u); // no sharing
    f.reset();
    EXPECT_EQ(host.createFile(kc.devicePath(), g), 0u);
    g.reset();
    // The reference stays usable after the removal, since devicePath() is still asked below; it is
    // the lookup and the open that fail.
    kc.remove();
    EXPECT_FALSE(host.dosDeviceExists(toWide("velkor-2-abcd")));
    EXPECT_EQ(host.createFile(kc.devicePath(), g), plat::kErrorFileNotFound);
}

TEST(SimHost, KernelControlChecksTheRequestBlock) {
    sim::SimHost host;
    sim::SimCamera& cam = host.add({});
    std::unique_ptr<plat::UsbDeviceFile> f;
    ASSERT_EQ(host.createFile(cam.devicePath(), f), 0u);
    std::uint8_t d[18];
    std::uint32_t got = 0;
    EXPECT_EQ(f->ioControl(plat::kIoctlGetDeviceDescriptor, nullptr, 0, d, 18, &got), 0u);
    EXPECT_EQ(got, 18u);
    // Bytes 10 and 11 of a USB device descriptor hold the product id, low byte first.
    EXPECT_EQ(d[10] | (d[11] << 8), cam.config().pid);
    plat::KernelRequestBlock b{1, 1, 0, 0, 0x16, 0, 0, 0}; // type 1 is not a vendor request
    std::uint8_t a[2];
    EXPECT_EQ(f->ioControl(plat::kIoctlVendorRequest, &b, sizeof b, a, 2, &got), 87u);
    EXPECT_EQ(f->ioControl(plat::kIoctlVendorRequest, &b, 9, a, 2, &got), 87u);
    // An unknown control code gives error 1, unlike a bad request block, which gives 87.
    EXPECT_EQ(f->ioControl(0x222000, nullptr, 0, nullptr, 0, &got), 1u);
    // Unknown requests stall, until a hook teaches the camera.
    EXPECT_EQ(kernelRequest(*f, 1, 0x36, 0, 0, a, 2, &got), 31u);
    // A hook that returns false leaves the request to the camera: the session requests below still
    // work with this hook in place.
    cam.setRequestHook([](const sim::ControlRecord& r, std::vector<std::uint8_t>& reply, std::uint32_t&) {
        if (r.bRequest != 0x36) return false;
        reply = {0x12, 0x34};
        return true;
    });
    EXPECT_EQ(kernelRequest(*f, 1, 0x36, 0, 0, a, 2, &got), 0u);
    EXPECT_EQ(a[1], 0x34);
    // Streaming follows the session requests.
    EXPECT_EQ(kernelRequest(*f, 0, 0x01, 3, 0x0F, nullptr, 0, &got), 0u);
    EXPECT_TRUE(cam.streaming());
    EXPECT_EQ(kernelRequest(*f, 0, 0x01, 0, 0x0F, nullptr, 0, &got), 0u);
    EXPECT_FALSE(cam.streaming());
    // The state byte after removal.
    std::uint8_t state = 9;
    // The byte starts as 9, so reading 0 proves that the call wrote it.
    EXPECT_EQ(f->ioControl(plat::kIoctlDeviceState, nullptr, 0, &state, 1, &got), 0u);
    EXPECT_EQ(state, 0);
    cam.remove();
    // The open file outlives the camera: the state query still succeeds and now reports 1, while
    // vendor requests fail with 31.
    EXPECT_EQ(f->ioControl(plat::kIoctlDeviceState, nullptr, 0, &state, 1, &got), 0u);
    EXPECT_EQ(state, 1);
    EXPECT_EQ(kernelRequest(*f, 1, 0x16, 0, 0, a, 2, &got), 31u);
}

TEST(SimHost, InterruptMessagesOnBothBackEnds) {
    sim::SimHost host;
    sim::SimCamera& k = host.add({});
    sim::CameraConfig wc;
    wc.backend = sim::Backend::WinUsb;
    sim::SimCamera& w = host.add(wc);

    std::unique_ptr<plat::UsbDeviceFile> f;
    ASSERT_EQ(host.createFile(k.devicePath(), f), 0u);
    // Here the message is posted before the read, so it must be kept until someone asks for it;
    // the WinUSB half below reads first and posts afterwards.
    k.postInterrupt({1, 0x10, 0, 0, 0});
    const std::uint32_t pipe = 1; // endpoint 0x82
    std::uint8_t msg[8] = {};
    std::uint32_t got = 0;
    EXPECT_EQ(f->ioControl(plat::kIoctlReadPipe, &pipe, 4, msg, 8, &got), 0u);
    // The buffer has room for 8 bytes, but the count is the message's own length.
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(msg[1], 0x10);

    std::unique_ptr<plat::UsbDeviceFile> g;
    ASSERT_EQ(host.createFile(w.devicePath(), g), 0u);
    const plat::WinUsbApi* api = host.winUsb(nullptr);
    ASSERT_NE(api, nullptr);
    std::unique_ptr<plat::WinUsbInterface> usb;
    ASSERT_EQ(api->Initialize(*g, usb), 0u);
    plat::UsbOverlapped ov;
    std::uint8_t buf[16];
    EXPECT_EQ(api->ReadPipe(*usb, 0x82, buf, 16, ov), plat::kErrorIoPending);
    // A wait of 0 only polls: the read must stay pending until a message is posted.
    EXPECT_FALSE(ov.event.wait(0));
    w.postInterrupt({0xEE, 7});
    ASSERT_TRUE(ov.event.wait(5000));
    std::uint32_t n = 0;
    EXPECT_EQ(api->GetOverlappedResult(*usb, ov, &n), 0u);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(buf[0], 0xEE);
    // Only vendor requests to the device.
    plat::WinUsbSetupPacket setup{0x80, 6, 0x100, 0, 18};
    std::uint8_t d[18];
    EXPECT_EQ(api->ControlTransfer(*usb, setup, d, 18, &n), 87u);
    // A kernel-driver file is no WinUSB device.
    std::unique_ptr<plat::WinUsbInterface> wrong;
    EXPECT_NE(api->Initialize(*f, wrong), 0u);
}

// A flush pulse (board register 0xB200 = 1) gives up the frame being sent: the next read starts the next
// frame.
TEST(SimFrames, FlushPulseGivesUpTheFrameInProgress) {
    sim::SimHost host;
    sim::SimCamera& cam = host.add({});
    sim::FrameFormat fmt;
    fmt.trailer = 68;
    cam.setFrameFormat(fmt);
    std::unique_ptr<plat::UsbDeviceFile> f;
    ASSERT_EQ(host.createFile(cam.devicePath(), f), 0u);
    std::uint32_t got = 0;
    ASSERT_EQ(kernelRequest(*f, 0, usbproto::kReqSysInit, 3, 0x0F, nullptr, 0, &got), 0u);
    // Reads once and returns the byte count, or 0 after a timeout. The timeout uses ADD_FAILURE
    // because ASSERT macros cannot be used in a function that returns a value; the caller's
    // ASSERT_EQ on the count then ends the test.
    const auto read = [&f](std::vector<std::uint8_t>& buf) {
        plat::UsbOverlapped ov;
        EXPECT_EQ(f->readFile(buf.data(), static_cast<std::uint32_t>(buf.size()), ov), plat::kErrorIoPending);
        if (!ov.event.wait(5000)) {
            ADD_FAILURE() << "the read did not complete";
            // The pending read refers to ov, which dies on return, so it is cancelled first.
            f->cancelIo(ov);
            return 0u;
        }
        std::uint32_t n = 0;
        EXPECT_EQ(f->overlappedResult(ov, &n), 0u);
        return n;
    };
    // The second buffer is 512 bytes larger than a frame, so a count of exactly one frame shows
    // that the read ended at the frame's end. Had frame 0 gone on, its remainder would have been
    // 512 bytes short.
    std::vector<std::uint8_t> part(512), next(fmt.bytes() + 512);
    ASSERT_EQ(read(part), 512u); // frame 0 is being sent
    const std::uint16_t k = usbproto::ScrambleKey(cam.nonce());
    ASSERT_EQ(kernelRequest(*f, 0, usbproto::kReqWriteReg, static_cast<std::uint16_t>(1 ^ k),
                            static_cast<std::uint16_t>(0xB200 ^ k), nullptr, 0, &got),
              0u);
    ASSERT_EQ(read(next), fmt.bytes()); // frame 1 whole, from its first byte
    const std::vector<std::uint8_t> expected = sim::MakeFrame(fmt, 1, 0);
    // The last 12 bytes, the tick and the 4 after it, are left out. The sequence number starts 20
    // bytes from the end and is still compared, which proves that this is frame 1.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end() - 12, next.begin())); // up to the device tick
}

// A camera keeps no record of its requests and writes unless a test records them: a long session does not
// grow. Recording keeps both; switching it off empties them.
TEST(SimRecords, RequestsAndWritesAreKeptOnlyWhileRecording) {
    sim::SimHost host;
    sim::SimCamera& cam = host.add({});
    std::unique_ptr<plat::UsbDeviceFile> f;
    ASSERT_EQ(host.createFile(cam.devicePath(), f), 0u);
    std::uint32_t got = 0;
    // Writes 0 to n - 1 to register 0x4000, so the register ends at n - 1: 4999 after 5000 writes,
    // and 2 after three.
    const auto writes = [&](int n) {
        const std::uint16_t k = usbproto::ScrambleKey(cam.nonce());
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(kernelRequest(*f, 0, usbproto::kReqWriteReg, static_cast<std::uint16_t>(i ^ k),
                                    static_cast<std::uint16_t>(0x4000 ^ k), nullptr, 0, &got),
                      0u);
    };
    EXPECT_FALSE(cam.recording());
    writes(5000);
    EXPECT_TRUE(cam.controlLog().empty());
    EXPECT_TRUE(cam.registerWrites().empty());
    EXPECT_EQ(cam.reg(0x4000), 4999); // the writes themselves took effect
    cam.setRecording(true);
    writes(3);
    // Exactly three entries: the 5000 earlier requests are not added when recording starts.
    EXPECT_EQ(cam.controlLog().size(), 3u);
    ASSERT_EQ(cam.registerWrites().size(), 3u);
    EXPECT_EQ(cam.registerWrites()[2].value, 2);
    cam.setRecording(false);
    EXPECT_TRUE(cam.controlLog().empty());
    EXPECT_TRUE(cam.registerWrites().empty());
}

// Frames paced by the format's interval go on across the wrap of the 32-bit tick.
TEST(SimFrames, IntervalPacingGoesOnAcrossTheTicksWrap) {
    // The clock starts 16 ms before the wrap, so at 10 ms a frame the second falls before it and
    // the third after.
    plat::VirtualClock clock{0xFFFFFFF0u};
    // Declared before the host, so that the host and its camera are destroyed while the virtual
    // clock is still in place.
    plat::ScopedClock useClock{clock};
    sim::SimHost host;
    sim::SimCamera& cam = host.add({});
    sim::FrameFormat fmt;
    fmt.intervalMs = 10;
    cam.setFrameFormat(fmt);
    std::unique_ptr<plat::UsbDeviceFile> f;
    ASSERT_EQ(host.createFile(cam.devicePath(), f), 0u);
    std::uint32_t got = 0;
    ASSERT_EQ(kernelRequest(*f, 0, usbproto::kReqSysInit, 3, 0x0F, nullptr, 0, &got), 0u);
    std::vector<std::uint8_t> frame(fmt.bytes() + 512);
    for (int i = 0; i < 4; ++i) { // the tick wraps between the second and the third
        SCOPED_TRACE(i);
        plat::UsbOverlapped ov;
        ASSERT_EQ(f->readFile(frame.data(), static_cast<std::uint32_t>(frame.size()), ov),
                  plat::kErrorIoPending);
        bool done = false;
        // Polls, then moves virtual time by 1 ms, for at most 100 steps. The short real sleep
        // gives the camera's side time to notice the new tick; without it the loop could use up
        // its steps before the frame is delivered.
        for (int step = 0; step < 100 && !(done = ov.event.wait(0)); ++step) {
            clock.advance(1);
            std::this_thread::sleep_for(std::chrono::milliseconds(2)); // a wait would watch the virtual clock
        }
        if (!done) {
            // FAIL leaves the test at once and destroys ov and the buffer, so the pending read is
            // cancelled before it.
            f->cancelIo(ov);
            FAIL() << "no frame within 100 ms of virtual time";
        }
        std::uint32_t n = 0;
        EXPECT_EQ(f->overlappedResult(ov, &n), 0u);
        EXPECT_EQ(n, fmt.bytes());
    }
}

} // namespace
