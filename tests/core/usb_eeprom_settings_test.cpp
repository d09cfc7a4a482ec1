// The store's EEPROM back end through the simulated camera's user data area.
#include "core/config/cfbz_eeprom_io.h"
#include "core/config/implcfg.h"
#include "core/usb/vendor_request.h"
#include "tests/core/usb_fixture.h"

#include <cstring>
#include <functional>

namespace {

using namespace usbtest;

class EepromSettingsTest : public UsbTest {
  protected:
    void SetUp() override {
        cam = &addCamera();
        dev = std::make_unique<CUsb>(&resolution, 0x8000, 1, model.info(), cam->id().c_str());
        ASSERT_EQ(dev->OpenStreaming(), S_OK);
    }
    sim::SimCamera* cam = nullptr;
    std::unique_ptr<CUsb> dev;
};

TEST_F(EepromSettingsTest, DumpThenInitRoundTrip) {
    CfbzEepromIo io = CfbzEepromIo::ForDevice(*dev);
    {
        Implcfg cfg(LVX_W("Arvo1C"), LVX_W("eeprom=100"));
        cfg.init(&io); // a fresh area: nothing stored yet
        cfg.put("Gain", std::uint32_t{250});
        cfg.put("ExpoTime", std::uint32_t{12345});
        const HRESULT written = cfg.dump(&io);
        EXPECT_GT(written, 12);
        EXPECT_EQ(std::memcmp(cam->userData().data() + 292, "CFBZ", 4), 0); // 100 + 192
    }
    Implcfg cfg(LVX_W("Arvo1C"), LVX_W("eeprom=100"));
    cfg.init(&io);
    EXPECT_EQ(cfg.get("Gain", 0, 0, 1000), 250);
    EXPECT_EQ(cfg.get("ExpoTime", 0, 0, 100000), 12345);
}

TEST_F(EepromSettingsTest, BlobThatCannotFitIsRefusedWhole) {
    CfbzEepromIo io = CfbzEepromIo::ForDevice(*dev);
    Implcfg cfg(LVX_W("Arvo1C"), LVX_W("eeprom=65300"));
    cfg.init(&io);
    cfg.put("Gain", std::uint32_t{250});
    cam->clearLogs();
    EXPECT_EQ(cfg.dump(&io), E_INVALIDARG);
    EXPECT_TRUE(requestsOf(*cam, 0xEE).empty());
}

TEST_F(EepromSettingsTest, DamagedOrMissingBlobLeavesTheTree) {
    CfbzEepromIo io = CfbzEepromIo::ForDevice(*dev);
    Implcfg cfg(LVX_W("Arvo1C"), LVX_W("eeprom=0"));
    cfg.put("Gain", std::uint32_t{111});
    cfg.init(&io); // fresh area: no blob
    EXPECT_EQ(cfg.get("Gain", 0, 0, 1000), 111);

    Implcfg writer(LVX_W("Arvo1C"), LVX_W("eeprom=0"));
    writer.init(&io);
    writer.put("Gain", std::uint32_t{222});
    ASSERT_GT(writer.dump(&io), 0);
    cam->userData()[192 + 30] ^= 0x55; // inside the bzip2 stream
    cfg.init(&io);
    EXPECT_EQ(cfg.get("Gain", 0, 0, 1000), 111);

    // A short answer to the data read.
    cam->userData()[192 + 30] ^= 0x55;
    cam->setUserDataLimit(20);
    cfg.init(&io);
    EXPECT_EQ(cfg.get("Gain", 0, 0, 1000), 111);
    cam->setUserDataLimit(0);
    cfg.init(&io);
    EXPECT_EQ(cfg.get("Gain", 0, 0, 1000), 222);
}

// What the camera answers of the blob: a text, none worth keeping (nothing written there yet, or damaged),
// or unreadable when the device does not give the bytes asked for (then what is stored is unknown).
TEST_F(EepromSettingsTest, AMissingOrDamagedBlobIsToldFromAFailedRead) {
    CfbzEepromIo io = CfbzEepromIo::ForDevice(*dev);
    using Stored = EepromSettingsIo::Stored;
    std::string text;
    EXPECT_EQ(io.readSettings(0, text), Stored::None); // a fresh area
    ASSERT_GT(io.writeSettings(0, "Gamma=150\n"), 0);
    EXPECT_EQ(io.readSettings(0, text), Stored::Text);
    EXPECT_EQ(text, "Gamma=150\n");

    const struct {
        const char* what;
        std::function<void()> fault;
        Stored stored;
    } cases[] = {
        {"the header read fails", [&] { cam->failControl(usbproto::kReqUserRead, 31, 1); },
         Stored::Unreadable},
        {"a short header", [&] { cam->setUserDataLimit(8); }, Stored::Unreadable},
        {"short data", [&] { cam->setUserDataLimit(20); }, Stored::Unreadable},
        {"a damaged stream", [&] { cam->userData()[192 + 30] ^= 0x55; }, Stored::None},
        {"no magic", [&] { cam->userData()[192] = 'X'; }, Stored::None},
    };
    const std::vector<std::uint8_t> good = cam->userData();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        cam->userData() = good;
        cam->setUserDataLimit(0);
        c.fault();
        text.clear();
        EXPECT_EQ(io.readSettings(0, text), c.stored);
        EXPECT_EQ(text.empty(), c.stored != Stored::Text);
    }
    cam->setUserDataLimit(0);
}

// A header whose blob would run past the end of the user area was never written there (every write is
// checked to fit): it is damage, and no settings are stored. One whose blob fits is read on, and a data read
// that comes back short still leaves what is stored unknown.
TEST_F(EepromSettingsTest, AHeaderWhoseBlobRunsPastTheAreaIsNoSettings) {
    CfbzEepromIo io = CfbzEepromIo::ForDevice(*dev);
    using Stored = EepromSettingsIo::Stored;
    // The packed bytes a blob at address 0 may hold: the area less the name block and the header.
    const std::uint32_t room = usbproto::kUserDataSize - 192 - 12;
    const struct {
        std::int32_t address;
        std::uint32_t packedLength;
        std::uint32_t readLimit; // largest answer to one read (0: as asked)
        Stored stored;
    } cases[] = {
        {0, room + 1, 0, Stored::None},
        {0, 0xFFFF, 0, Stored::None},
        {1000, room - 1000 + 1, 0, Stored::None},
        {0, room, 20, Stored::Unreadable},
        {1000, room - 1000, 20, Stored::Unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.address) + ", packed " + std::to_string(c.packedLength));
        std::vector<std::uint8_t>& area = cam->userData();
        std::fill(area.begin() + 192, area.end(), std::uint8_t{0});
        std::uint8_t* head = area.data() + 192 + c.address;
        std::memcpy(head, "CFBZ", 4);
        for (int i = 0; i < 4; ++i) {
            head[4 + i] = static_cast<std::uint8_t>(c.packedLength >> (8 * i));
            head[8 + i] = static_cast<std::uint8_t>(100u >> (8 * i));
        }
        cam->setUserDataLimit(c.readLimit);
        std::string text;
        EXPECT_EQ(io.readSettings(c.address, text), c.stored);
        EXPECT_TRUE(text.empty());
    }
    cam->setUserDataLimit(0);
}

} // namespace
