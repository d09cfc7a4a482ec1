// The register protocol on both board dialects, the EEPROM block, the user data area and the encodings of
// the device operations, read back from the simulated camera.
#include "tests/core/usb_fixture.h"

#include <cstring>
#include <string>

namespace {

using namespace usbtest;

// Runs the device classes against a simulated camera and checks both ends: what a call returns,
// and which requests, registers and stored bytes the camera saw. A test adds a camera, builds a
// device on its id and calls open, which must come first because the scramble key is worked out
// from the session nonce. Many tests then clear the camera's logs, so that request counts cover
// only the call under test. Values planted in the camera check the reading direction in the same
// way.
class RegisterTest : public UsbTest {
  protected:
    // An ASSERT that fails in here leaves only this helper, not the test that called it, so the
    // test's later checks still run and may fail as a consequence.
    template <class Dev> void open(Dev& dev) {
        ASSERT_EQ(dev.OpenStreaming(), S_OK);
        ASSERT_EQ(dev.SendNonce(), S_OK);
    }
};

TEST_F(RegisterTest, ScrambledRegisterRoundTripOnTheSonyCmosBoard) {
    sim::SimCamera& cam = addCamera(sim::Board::SonyCmos);
    CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    open(dev);
    // Must be computed after open, from the nonce of this session.
    const std::uint16_t key = keyByHand(dev.SessionNonce);
    cam.clearLogs();
    EXPECT_EQ(dev.RegisterWrite(0x5200, 0x1234), S_OK);
    EXPECT_EQ(cam.reg(0x5200), 0x1234);
    auto log = cam.controlLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].bRequest, 0x0B);
    // Index and value are both XORed with the key on the wire, while cam.reg above shows the plain
    // value: the camera has undone the scrambling by then.
    EXPECT_EQ(log[0].wIndex, 0x5200 ^ key);
    EXPECT_EQ(log[0].wValue, 0x1234 ^ key);

    cam.setReg(0x1357, 0xBEEF);
    cam.clearLogs();
    std::uint16_t v = 0;
    EXPECT_EQ(dev.ReadReg(0x1357, &v), S_OK);
    EXPECT_EQ(v, 0xBEEF);
    log = cam.controlLog();
    ASSERT_EQ(log.size(), 2u); // the same request twice, the second answer kept
    for (const auto& r : log) {
        EXPECT_EQ(r.bRequest, 0x0A);
        // A read has no value to send, so wValue is 0 ^ key, which is the key itself.
        EXPECT_EQ(r.wValue, key);
        EXPECT_EQ(r.wIndex, 0x1357 ^ key);
    }
    // Sensor registers through the bridge: 0x1000 + low byte, then 0x1100 + high byte.
    cam.clearLogs();
    EXPECT_EQ(dev.WriteSensorReg(0x3012, 0x0077), S_OK);
    EXPECT_EQ(cam.sensorReg(0x3012), 0x0077);
    const auto writes = cam.registerWrites();
    ASSERT_EQ(writes.size(), 2u);
    // Register 0x3012 splits into low byte 0x12 and high byte 0x30, which gives the bridge
    // registers 0x1012 and 0x1130.
    EXPECT_EQ(writes[0].reg, 0x1012);
    EXPECT_EQ(writes[1].reg, 0x1130);
    // A table with a sleep row.
    const RegPair table[] = {{0x3000, 1}, {0xFFFF, 40}, {0x3001, 2}};
    const std::uint64_t t0 = clock.now();
    // The length 6 counts the 16-bit values of three rows, not the rows. The 0xFFFF row is a pause
    // of 40 on the clock, and the rows on both sides of it must still reach the sensor.
    EXPECT_EQ(dev.WriteRegTable(table, 6), S_OK);
    EXPECT_EQ(cam.sensorReg(0x3000), 1);
    EXPECT_EQ(cam.sensorReg(0x3001), 2);
    EXPECT_GE(clock.now() - t0, 40u);
}

TEST_F(RegisterTest, SensorRequestsOnTheCmosBoard) {
    sim::SimCamera& cam = addCamera(sim::Board::Cmos);
    CCmos dev(&resolution, 0x28000, 2, model.info(), cam.id().c_str());
    open(dev);
    const std::uint16_t key = keyByHand(dev.SessionNonce);
    cam.clearLogs();
    EXPECT_EQ(dev.WriteSensorReg(0x3012, 0x0055), S_OK);
    EXPECT_EQ(cam.sensorReg(0x3012), 0x0055);
    // On this board the whole sensor register number goes into one scrambled index, without the
    // split into two bridge writes.
    EXPECT_EQ(cam.controlLog()[0].wIndex, 0x3012 ^ key);
    // The read is plain: wIndex the register, wValue 0, three bytes.
    cam.setSensorReg(0x3000, 0x2402);
    cam.clearLogs();
    std::uint16_t v = 0;
    EXPECT_EQ(dev.ReadSensorReg(0x3000, &v), S_OK);
    EXPECT_EQ(v, 0x2402);
    const auto log = cam.controlLog();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].wIndex, 0x3000);
    EXPECT_EQ(log[0].wValue, 0);
    EXPECT_EQ(log[0].data.size(), 3u);
    // Board status through request 0x0C.
    cam.setReg(0xFFFF, 0x327A);
    EXPECT_EQ(dev.bReadFPGA(0xFFFF, &v), S_OK);
    EXPECT_EQ(v, 0x327A);
}

TEST_F(RegisterTest, AcknowledgementDependsOnTheRevision) {
    // Revision 0x00FF sends the write with direction 1 and takes its result from the status byte:
    // 8 is success, 7 is E_FAIL. Revision 0x0100 sends it with direction 0 and the status plays no
    // part, so 7 still gives S_OK.
    struct Case {
        std::uint16_t revision;
        std::uint8_t status;
        HRESULT expected;
        std::uint8_t direction;
    } cases[] = {{0x00FF, 8, S_OK, 1}, {0x00FF, 7, E_FAIL, 1}, {0x0100, 7, S_OK, 0}};
    for (const Case& c : cases) {
        sim::SimCamera& cam = addCamera(sim::Board::SonyCmos, sim::Backend::KernelDriver, c.revision);
        CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
        open(dev);
        cam.setStatusByte(c.status);
        cam.clearLogs();
        EXPECT_EQ(dev.RegisterWrite(0x2700, 1), c.expected) << c.revision;
        const auto log = cam.controlLog();
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log[0].direction, c.direction);
        std::uint16_t v = 0;
        // The read is judged by the status byte on both revisions, so the third case succeeds in
        // writing and fails here.
        EXPECT_EQ(dev.bReadFPGA(0xFEFF, &v), c.status == 8 ? S_OK : E_FAIL);
    }
}

TEST_F(RegisterTest, EepromBlockInChunks) {
    // The result is the stored length plus 32, held at 0x20000: 10000 gives 10032, and 0x1FFF0
    // would give 0x20010 but is cut to 0x20000. A stored length of 0 or above 0x20000 gives 0, and
    // so does a camera holding only 3 bytes, too few for the four-byte length.
    struct Case {
        std::uint32_t storedLength;
        std::uint32_t blockBytes; // bytes the camera holds
        std::uint32_t chunkLimit; // largest answer per read (0: whole)
        std::uint32_t expected;
    } cases[] = {
        {10000, 10032, 0, 10032}, {0x1FFF0, 0x20000, 0, 0x20000}, {0, 64, 0, 0},
        {0x20001, 0x20000, 0, 0}, {10000, 10032, 1000, 10032},    {100, 3, 0, 0},
    };
    for (const Case& c : cases) {
        sim::SimCamera& cam = addCamera();
        std::vector<std::uint8_t> block(c.blockBytes);
        for (std::size_t i = 0; i < block.size(); ++i)
            block[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // The block starts with its length, low byte first.
        if (block.size() >= 4) {
            block[0] = static_cast<std::uint8_t>(c.storedLength);
            block[1] = static_cast<std::uint8_t>(c.storedLength >> 8);
            block[2] = static_cast<std::uint8_t>(c.storedLength >> 16);
            block[3] = static_cast<std::uint8_t>(c.storedLength >> 24);
        }
        cam.setEepromBlock(block);
        cam.setEepromChunkLimit(c.chunkLimit);
        CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
        open(dev);
        cam.clearLogs();
        // The 0xEE fill makes untouched bytes visible: where a zero is expected below, the read
        // itself must have put it there.
        std::vector<std::uint8_t> out(0x20000, 0xEE);
        EXPECT_EQ(dev.bEEPROMRead(out.data(), 0x20000), c.expected) << c.storedLength;
        if (c.expected == 0) continue;
        const auto reads = requestsOf(cam, 0x20);
        // One request fetches the length, then one goes out per started 4096 bytes: 10032 needs 3
        // chunks, so 4 requests, and 0x20000 needs 32, so 33.
        EXPECT_EQ(reads.size(), 1 + (c.expected + 4095) / 4096);
        // The index carries the upper 16 bits of the last chunk's offset. For 0x20000 bytes that
        // offset is 0x1F000, so the index is 1; for 10032 it is 8192, so 0.
        EXPECT_EQ(reads.back().wIndex, (c.expected - 1) / 4096 * 4096 >> 16);
        for (std::uint32_t i = 0; i < c.expected; ++i) {
            // With a limit of 1000, bytes 0 to 999 of each chunk arrive and the rest of the chunk
            // does not, yet the call still reports the full 10032.
            const bool delivered = c.chunkLimit == 0 || i % 4096 < c.chunkLimit;
            const std::uint8_t want = delivered ? block[i] : 0; // what a short chunk leaves out reads as 0
            if (out[i] != want) {
                ADD_FAILURE() << "byte " << i << " of length " << c.storedLength;
                break;
            }
        }
    }
    // A caller buffer smaller than the block is never overrun.
    sim::SimCamera& cam = addCamera();
    std::vector<std::uint8_t> block(2000, 1);
    // 0x07D0 is 2000, more than the 1000 bytes offered below, and the call then returns 0 instead
    // of a partial block.
    block[0] = 0xD0;
    block[1] = 0x07;
    block[2] = block[3] = 0;
    cam.setEepromBlock(block);
    CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    open(dev);
    std::vector<std::uint8_t> small(1000);
    EXPECT_EQ(dev.bEEPROMRead(small.data(), 1000), 0u);
}

TEST_F(RegisterTest, NameBlock) {
    sim::SimCamera& cam = addCamera();
    CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    open(dev);
    char name[64];
    EXPECT_EQ(dev.ReadName(name), E_UNEXPECTED); // fresh area: no tag

    // The answer is the size of the whole name area, whatever the name's length: 8 characters of
    // tag, up to 183 of name and the terminator make 192.
    EXPECT_EQ(dev.WriteName("Guide scope"), 192);
    // 20 bytes are the 8 of the tag, the 11 of the name and its terminator.
    EXPECT_EQ(std::memcmp(cam.userData().data(), "$NAMEV1$Guide scope", 20), 0);
    EXPECT_EQ(dev.ReadName(name), S_OK);
    EXPECT_STREQ(name, "Guide scope");

    // 63 characters and the terminator exactly fill the 64-byte buffer.
    const std::string n63(63, 'x');
    EXPECT_EQ(dev.WriteName(n63.c_str()), 192);
    EXPECT_EQ(dev.ReadName(name), S_OK);
    EXPECT_EQ(std::string(name), n63);

    // A name the device holds beyond 63 characters comes back cut and terminated.
    EXPECT_EQ(dev.WriteName(std::string(183, 'y').c_str()), 192);
    EXPECT_EQ(dev.ReadName(name), S_OK);
    EXPECT_EQ(std::string(name), std::string(63, 'y'));

    // A name that cannot fit with its terminator is refused and nothing is sent.
    cam.clearLogs();
    EXPECT_EQ(dev.WriteName(std::string(184, 'z').c_str()), E_INVALIDARG);
    EXPECT_TRUE(cam.controlLog().empty());

    // An empty name is still written with its tag, so reading it gives S_FALSE and not the
    // E_UNEXPECTED of an untagged area.
    EXPECT_EQ(dev.WriteName(""), 192);
    EXPECT_EQ(dev.ReadName(name), S_FALSE);

    cam.setUserDataLimit(100);
    EXPECT_EQ(dev.ReadName(name), E_NOTIMPL); // short read
}

TEST_F(RegisterTest, UserDataStaysInsideItsArea) {
    sim::SimCamera& cam = addCamera();
    CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    open(dev);
    std::uint8_t buf[64] = {1, 2, 3};
    EXPECT_EQ(dev.WriteUserData(192, buf, 3), 3);
    EXPECT_EQ(cam.userData()[193], 2);
    cam.clearLogs();
    // 0xFFF0 + 32 ends at 0x10010, past the area's end at 0x10000. The 16-byte read below ends
    // exactly there and is allowed.
    EXPECT_EQ(dev.WriteUserData(0xFFF0, buf, 32), E_INVALIDARG);
    EXPECT_EQ(dev.ReadUserData(0x10000, buf, 1), E_INVALIDARG);
    EXPECT_TRUE(cam.controlLog().empty());
    EXPECT_EQ(dev.ReadUserData(0xFFF0, buf, 16), 16);
}

TEST_F(RegisterTest, DeviceOperationEncodings) {
    sim::SimCamera& cam = addCamera();
    CSonyCmos dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    open(dev);

    // 0xFFE0 is taken as signed: -32 >> 5 is -1, and one step is 0.125 degrees.
    cam.setTemperatureBytes(0xFF, 0xE0);
    EXPECT_FLOAT_EQ(dev.ReadTemperature(), -0.125f);
    cam.setTemperatureBytes(0x19, 0x00); // 0x1900 >> 5 = 200 -> 25.0
    EXPECT_FLOAT_EQ(dev.ReadTemperature(), 25.0f);
    // A failed request is reported as -2732, so callers must test for that value before using the
    // result as a temperature.
    cam.failControl(0x28, 31, 1);
    EXPECT_FLOAT_EQ(dev.ReadTemperature(), -2732.0f);

    cam.clearLogs();
    // Direction 2 becomes request 0x84 and direction 4 becomes 0x86; the duration 100 travels as
    // 10 in wIndex.
    EXPECT_EQ(dev.ST4PlusGuide(2, 100), S_OK);
    EXPECT_EQ(dev.ST4PlusGuide(4, 0), S_OK);
    auto log = cam.controlLog();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].bRequest, 0x84);
    EXPECT_EQ(log[0].wValue, 3);
    EXPECT_EQ(log[0].wIndex, 10);
    EXPECT_EQ(log[1].bRequest, 0x86);
    // No other direction may turn into a request code.
    cam.clearLogs();
    for (int d : {5, 6, 0x7F, 0xFF})
        EXPECT_EQ(dev.ST4PlusGuide(static_cast<std::uint8_t>(d), 100), E_INVALIDARG);
    EXPECT_TRUE(cam.controlLog().empty());

    // Gamma: 1024 entries per request.
    std::vector<std::uint16_t> table(4096);
    // Each entry holds its own index, so a payload shows which part of the table it came from.
    for (std::size_t i = 0; i < table.size(); ++i)
        table[i] = static_cast<std::uint16_t>(i);
    cam.clearLogs();
    EXPECT_EQ(dev.IspSetGamma(table.data(), 4096, 12), S_OK);
    log = requestsOf(cam, 0xD9);
    ASSERT_EQ(log.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log[i].wIndex, 0x2200 + 0x200 * i);
        EXPECT_EQ(log[i].data.size(), 2048u);
    }
    EXPECT_EQ(log[1].data[0], 0x00); // entry 1024, little-endian
    EXPECT_EQ(log[1].data[1], 0x04);
    EXPECT_EQ(dev.IspSetGamma(table.data(), 256, 8), E_INVALIDARG); // a short table is never over-read
    EXPECT_EQ(dev.IspSetGamma(table.data(), 1024, 8), S_OK);

    // Matrix: coefficient x 1023 truncated.
    const double m[9] = {0.5, -0.25, 1.0, 0, 0, 0, 0, 0, 40.0};
    // 0.5 x 1023 is 511.5 and becomes 511; -0.25 x 1023 is -255.75 and becomes -255, cut toward
    // zero. 40 x 1023 is 40920, too large for a signed 16-bit register. Coefficients lie 0x200
    // apart, so the ninth is at 0x7000.
    EXPECT_EQ(dev.IspSetMatrix(m), S_OK);
    EXPECT_EQ(cam.reg(0x6000), 511);
    EXPECT_EQ(cam.reg(0x6200), static_cast<std::uint16_t>(-255));
    EXPECT_EQ(cam.reg(0x6400), 1023);
    EXPECT_EQ(cam.reg(0x7000), 32767); // held at the 16-bit end

    // Fan off: TEC off, then 0xE000 and 0xF000.
    cam.clearLogs();
    EXPECT_EQ(dev.SetFan(0), S_OK);
    auto writes = cam.registerWrites();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_EQ(writes[0].reg, 0x2700);
    EXPECT_EQ(writes[1].reg, 0xE000);
    EXPECT_EQ(writes[2].reg, 0xF000);
    EXPECT_EQ(dev.tecPower, 0);

    // Flush: 0xB200 pulse around the commit.
    cam.clearLogs();
    EXPECT_EQ(dev.Flush(), S_OK);
    log = cam.controlLog();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[1].bRequest, 0x2A);
    writes = cam.registerWrites();
    EXPECT_EQ(writes[0].value, 1);
    EXPECT_EQ(writes[1].value, 0);

    // Heartbeat, hardware events (scrambled), sequencer.
    EXPECT_EQ(dev.SetHeartbeat(0x1234), S_OK);
    std::int32_t hb = 0;
    EXPECT_EQ(dev.GetHeartbeat(&hb), S_OK);
    EXPECT_EQ(hb, 0x1234);
    EXPECT_EQ(dev.SetHardwareEvent(7, 1), S_OK);
    EXPECT_EQ(dev.GetHardwareEvent(7), 1);
    EXPECT_EQ(dev.GetHardwareEvent(8), 0);
    // The caller counts from 1 and the registers from 0, so 5 is stored as 4 and 9 is read as 10.
    // Setting uses 0xEC51 and getting uses 0xEA51, so a number just set is not what the getter
    // reads.
    EXPECT_EQ(dev.SetSequencerNumber(5), S_OK);
    EXPECT_EQ(cam.reg(0xEC51), 4);
    cam.setReg(0xEA51, 9);
    std::uint16_t n = 0;
    EXPECT_EQ(dev.GetSequencerNumber(&n), S_OK);
    EXPECT_EQ(n, 10);

    // Cooling power with the TEC off: 0x7200 written twice, then read.
    cam.setReg(0x7200, 0);
    EXPECT_EQ(dev.GetCoolingPower(), 0);
    EXPECT_EQ(dev.bEnableTEC(1), S_OK);
    cam.setReg(0x7200, 37);
    EXPECT_EQ(dev.GetCoolingPower(), 37);
}

TEST_F(RegisterTest, LevelRangeWindow) {
    model.flags = 0x10 | (1ull << 41) | 0x8;
    model.res[0] = {1280, 960};
    sim::SimCamera& cam = addCamera();
    CUsb dev(&resolution, 0x8000, 1, model.info(), cam.id().c_str());
    open(dev);
    std::uint32_t events = 0;
    // The callback keeps only the latest event, so the check below sees the last one raised, not
    // how many there were.
    dev.deviceEventCallback = [](std::uint32_t e, void* ctx) { *static_cast<std::uint32_t*>(ctx) = e; };
    dev.deviceEventContext = &events;
    // This only stages the region; UpdateRoi applies it. Clearing the logs in between leaves just
    // the requests of UpdateRoi.
    dev.SetPendingRoi(RECT{5, 10, 103, 60});
    cam.clearLogs();
    dev.UpdateRoi(0, 0);
    EXPECT_EQ(events, kEventRoi);
    const auto bulk = requestsOf(cam, 0xDA);
    ASSERT_EQ(bulk.size(), 3u); // off, 17 pairs, on
    ASSERT_EQ(bulk[1].data.size(), 68u);
    // Each pair takes four bytes, register then value, both low byte first; 17 pairs make the 68
    // bytes.
    auto pair = [&](int i) {
        const auto& d = bulk[1].data;
        return std::pair<int, int>(d[4 * i] | (d[4 * i + 1] << 8), d[4 * i + 2] | (d[4 * i + 3] << 8));
    };
    EXPECT_EQ(pair(0), std::make_pair(0x4E00, 0xFFFF));
    EXPECT_EQ(pair(9), std::make_pair(0x3C00, 8));   // left 5 rounded up to 8
    EXPECT_EQ(pair(10), std::make_pair(0x3E00, 10)); // top unchanged
    EXPECT_EQ(pair(11), std::make_pair(0x3800, 92)); // right 103 down to 100, width 92
    EXPECT_EQ(pair(12), std::make_pair(0x3A00, 50));
    EXPECT_EQ(bulk[2].data[2], 1);
    // The applied region is the aligned one.
    EXPECT_EQ(dev.appliedRoi.left, 4);
    EXPECT_EQ(dev.appliedRoi.right, 104);
}

} // namespace
