// Enumeration and open over simulated cameras and a catalog of three models: list order, duplicate-name
// numbering, both id forms, the record limits, WinUSB paths, and the open texts.
#include "camera/enum/enum_device.h"
#include "core/config/implcfg.h"
#include "core/usb/device_id.h"
#include "tests/core/usb_fixture.h"

#include <iterator>
#include <memory>
#include <string>

namespace {

using plat::wstring16;

wstring16 W(const std::string& s) {
    return plat::toWide(s);
}
std::string U(const plat::wchar16* s) {
    return plat::toUtf8(plat::wstring16_view(s, plat::wideLength(s, 64)));
}

// What the factory was given.
struct OpenCall {
    int count = 0;
    std::string id, model, value;
    char backend = 0;
    std::uint8_t wbTempTint = 0, aeDefault = 0;
} g_open;

char g_camera;
BaseImpl* RecordingFactory(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    ++g_open.count;
    g_open.id = plat::toUtf8(id);
    g_open.model = plat::toUtf8(info->name);
    g_open.value = store->value();
    g_open.backend = store->backend();
    g_open.wbTempTint = store->wbTempTint();
    g_open.aeDefault = store->aeDefault();
    delete store; // the camera object would own it
    return reinterpret_cast<BaseImpl*>(&g_camera);
}

ModelDeclaration Declare(const plat::wchar16* name, std::uint16_t pid0, std::uint16_t pid1,
                         std::uint64_t flags) {
    ModelDeclaration d{};
    d.name = name;
    d.flags = flags;
    d.previewCount = 1;
    d.res[0] = {64, 48};
    d.pid[0] = pid0;
    d.pid[1] = pid1;
    d.factory = RecordingFactory;
    d.factoryName = "Test::Create";
    return d;
}

const ModelDeclaration kDeclared[] = {
    Declare(LVX_W("Alpha"), 0x1001, 0x1002, ModelFlag::Base),
    Declare(LVX_W("Beta"), 0x2001, 0, ModelFlag::Base),
    Declare(LVX_W("Wheel"), 0x3001, 0, ModelFlag::Base | ModelFlag::FilterWheel),
    Declare(LVX_W("Alpha"), 0x4001, 0, ModelFlag::Base), // another row of the same display name
};

const ModelCatalog& TestCatalog() {
    static const auto* c = new ModelCatalog(kDeclared);
    return *c;
}

class EnumTest : public usbtest::UsbTest {
  protected:
    sim::SimCamera& kernel(std::uint16_t pid, std::uint32_t index) {
        sim::CameraConfig c;
        c.pid = pid;
        c.index = index;
        return host.add(c);
    }
    sim::SimCamera& winusb(std::uint16_t pid, const std::string& instance) {
        sim::CameraConfig c;
        c.pid = pid;
        c.backend = sim::Backend::WinUsb;
        c.instance = instance;
        return host.add(c);
    }
    std::vector<DeviceEntry> list(bool skipWheels = false) {
        std::vector<DeviceEntry> out(kDeviceEntryMax + 4);
        const std::uint32_t n = EnumDeviceIn(TestCatalog(), out.data(), skipWheels);
        EXPECT_EQ(EnumDeviceIn(TestCatalog(), nullptr, skipWheels), n); // counting alone gives the same
        out.resize(n);
        return out;
    }
};

TEST_F(EnumTest, OrderAndDuplicateNames) {
    winusb(0x2001, "W1"); // WinUSB devices come after every kernel-driver device
    kernel(0x1002, 3);    // row 0, second product id
    kernel(0x1001, 7);    // row 0, first product id
    kernel(0x1001, 2);
    kernel(0x3001, 0); // filter wheel
    kernel(0x4001, 1); // another row named Alpha
    const std::vector<DeviceEntry> all = list();
    ASSERT_EQ(all.size(), 6u);
    const char* names[] = {"Alpha #1", "Alpha #2", "Alpha #3", "Wheel", "Alpha #4", "Beta"};
    const char* ids[] = {"2-1001", "7-1001", "3-1002", "0-3001", "1-4001", nullptr};
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(U(all[i].displayName), names[i]) << i;
        if (ids[i]) {
            EXPECT_EQ(U(all[i].id), ids[i]) << i;
        }
    }
    EXPECT_EQ(all[0].model, TestCatalog().rows[0].info);
    EXPECT_EQ(all[4].model, TestCatalog().rows[3].info);
    EXPECT_EQ(all[5].model, TestCatalog().rows[1].info);
    EXPECT_EQ(U(all[5].id), plat::toUtf8(host.camera(0).id()));

    // Without filter wheels: the wheel is gone and the numbering is unchanged for the others.
    const std::vector<DeviceEntry> cams = list(true);
    ASSERT_EQ(cams.size(), 5u);
    EXPECT_EQ(U(cams[3].displayName), "Alpha #4");
    EXPECT_EQ(U(cams[4].displayName), "Beta");
}

TEST_F(EnumTest, SingleNamesStayPlainAndIndexTwentyIsNeverProbed) {
    kernel(0x2001, 19);
    kernel(0x2001, 20);
    const std::vector<DeviceEntry> all = list();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(U(all[0].displayName), "Beta");
    EXPECT_EQ(U(all[0].id), "19-2001");
}

TEST_F(EnumTest, MoreCamerasThanTheRecordsHold) {
    for (std::uint16_t pid : {0x1001, 0x1002, 0x2001, 0x4001})
        for (std::uint32_t i = 0; i < 20; ++i)
            kernel(pid, i);
    for (int i = 0; i < 60; ++i)
        winusb(0x2001, "M" + std::to_string(i));
    std::vector<DeviceEntry> out(kDeviceEntryMax + 1);
    std::memset(&out[kDeviceEntryMax], 0x5A, sizeof(DeviceEntry));
    EXPECT_EQ(EnumDeviceIn(TestCatalog(), out.data(), false), kDeviceEntryMax);
    const auto* guard = reinterpret_cast<const unsigned char*>(&out[kDeviceEntryMax]);
    for (std::size_t i = 0; i < sizeof(DeviceEntry); ++i)
        ASSERT_EQ(guard[i], 0x5A);
    // Kernel devices in row order (Alpha 0x1001 and 0x1002, Beta, Alpha 0x4001), then WinUSB; numbering
    // counts every camera found, also those past the records.
    EXPECT_EQ(U(out[39].displayName), "Alpha #40");
    EXPECT_EQ(U(out[59].displayName), "Beta #20");
    EXPECT_EQ(U(out[79].displayName), "Alpha #60");
    EXPECT_EQ(U(out[127].displayName), "Beta #68");
}

TEST_F(EnumTest, WinUsbPaths) {
    const wstring16 guid = usbid::winUsbGuidText();
    wstring16 lowerGuid = guid;
    for (auto& c : lowerGuid)
        if (c >= 'A' && c <= 'F') c = static_cast<plat::wchar16>(c - 'A' + 'a');
    const wstring16 base = W("\\\\?\\usb#vid_1a2b&pid_2001#5&1a2b3c4d&0&1");
    struct Case {
        wstring16 path;
        bool ok;
        const char* what;
    } cases[] = {
        {base + W("#") + guid, true, "lower-case prefix"},
        {W("\\\\?\\USB#VID_1A2B&PID_2001#X1#") + guid, true, "upper-case prefix"},
        {base + W("#") + lowerGuid, false, "the GUID in other case"},
        {base + W("#") + guid + W("x"), false, "text after the GUID"},
        {W("\\\\?\\usb#vid_0000&pid_2001#X#") + guid, false, "vendor id 0"},
        {W("\\\\?\\usb#vid_1a2b&pid_0000#X#") + guid, false, "product id 0"},
        {W("\\\\?\\usb#vid_1a2b&pid_9999#X#") + guid, false, "unknown product id"},
        {W("\\\\?\\usb#vid_1a2b&pid_2001#") + wstring16(60, u'a') + W("#") + guid, false, "id of 64 or more"},
        {W("\\\\?\\usb#vid_1a2b&pid_2001#") + wstring16(250, u'a') + W("#") + guid, false, "path over 263"},
    };
    for (const Case& c : cases) {
        DeviceEntry e{};
        EXPECT_EQ(ParseDevicePathIn(TestCatalog(), c.path.c_str(), &e), c.ok) << c.what;
        if (c.ok) {
            EXPECT_EQ(U(e.displayName), "Beta");
            EXPECT_EQ(U(e.id) + "#" + plat::toUtf8(guid), plat::toUtf8(c.path));
        }
    }
    EXPECT_FALSE(ParseDevicePathIn(TestCatalog(), nullptr, nullptr));
}

TEST_F(EnumTest, OpenTexts) {
    struct Case {
        const char* text;
        bool opens;
        const char* id;
        const char* value; // the parameters after the defaults, as the store saw them
        std::uint8_t wbTempTint, ae;
    } cases[] = {
        {"$0-1001;registry=", true, "0-1001", "", 0, 0},
        {"@0-2001;json=c:\\cfg.json", true, "0-2001", "c:\\cfg.json", 0, 1},
        {"3-4001", true, "3-4001", "", 1, 1},
        {"\\\\?\\usb#vid_1a2b&pid_1002#SIM0", true, "\\\\?\\usb#vid_1a2b&pid_1002#SIM0", "", 1, 1},
        {"$", false, nullptr, nullptr, 0, 0},
        {"", false, nullptr, nullptr, 0, 0},
        {"0-9999", false, nullptr, nullptr, 0, 0},
        {"0-0000", false, nullptr, nullptr, 0, 0},
        {"x-1001", false, nullptr, nullptr, 0, 0},
        {"0-1001/..", false, nullptr, nullptr, 0, 0},
        {"\\\\?\\usb#vid_0000&pid_1001#SIM0", false, nullptr, nullptr, 0, 0},
    };
    for (const Case& c : cases) {
        g_open = {};
        const wstring16 text = W(c.text);
        BaseImpl* cam = OpenInternalIn(TestCatalog(), text.c_str());
        EXPECT_EQ(cam != nullptr, c.opens) << c.text;
        if (!c.opens) {
            EXPECT_EQ(g_open.count, 0) << c.text;
            continue;
        }
        EXPECT_EQ(g_open.count, 1);
        EXPECT_EQ(g_open.id, c.id) << c.text;
        EXPECT_EQ(g_open.value, c.value) << c.text;
        EXPECT_EQ(g_open.wbTempTint, c.wbTempTint) << c.text;
        EXPECT_EQ(g_open.aeDefault, c.ae) << c.text;
    }
    EXPECT_EQ(OpenInternalIn(TestCatalog(), nullptr), nullptr);
}

// The WinUSB ids an open takes: the instance part may hold every printable character a Windows instance id
// holds, but no blank, control character, path separator, '#', ',' or ';' (which starts the open
// parameters: such an id is never listed), and the whole id fits the records.
TEST_F(EnumTest, WinUsbIdsTheOpenTakes) {
    const std::string prefix = "\\\\?\\usb#vid_1a2b&pid_2001#";
    struct Case {
        std::string instance;
        bool opens;
    } cases[] = {
        {"SN+0001", true},
        {"5&1a2b3c4d&0&1", true},
        {"CAM_(2)~v1.0=x@y!$%'[]{}^`", true},
        {std::string(63 - 26, 'a'), true}, // 63 characters in all
        {std::string(64 - 26, 'a'), false},
        {"", false},
        {"SN 0001", false},
        {"SN\t0001", false},
        {std::string("SN\x7f") + "1", false},
        {"a\\b", false},
        {"a/b", false},
        {"a#b", false},
        {"a,b", false},
    };
    for (const Case& c : cases) {
        g_open = {};
        const std::string id = prefix + c.instance;
        EXPECT_EQ(OpenInternalIn(TestCatalog(), W(id).c_str()) != nullptr, c.opens) << id;
        EXPECT_EQ(g_open.count, c.opens ? 1 : 0) << id;
        if (c.opens) {
            EXPECT_EQ(g_open.id, id);
        }
    }
}

// Every WinUSB camera enumeration lists opens with the id it was listed under, and a camera whose id an open
// would refuse is not listed.
TEST_F(EnumTest, AListedWinUsbIdOpens) {
    const char* opens[] = {"SN+0001", "5&1a2b3c4d&0&1", "CAM~(2)"};
    const char* refused[] = {"SN 0002", "SN;0003", "SN,0004", "a#b"};
    for (const char* instance : opens)
        winusb(0x2001, instance);
    for (const char* instance : refused)
        winusb(0x2001, instance);
    const std::vector<DeviceEntry> all = list();
    ASSERT_EQ(all.size(), std::size(opens));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(U(all[i].id), plat::toUtf8(host.camera(i).id())) << i;
        g_open = {};
        const wstring16 text = W("$") + all[i].id + W(";registry=");
        EXPECT_NE(OpenInternalIn(TestCatalog(), text.c_str()), nullptr) << U(all[i].id);
        EXPECT_EQ(g_open.id, U(all[i].id));
    }
}

// A camera of a catalog row whose driver is not built in is enumerated, but its open gives null, calls no
// factory and loses nothing.
TEST_F(EnumTest, CatalogRowWithoutItsDriver) {
    ModelDeclaration declared[] = {Declare(LVX_W("Gamma"), 0x5001, 0, ModelFlag::Base)};
    declared[0].factory = nullptr;
    declared[0].factoryName = "Missing::Create";
    const auto catalog = std::make_unique<ModelCatalog>(declared);
    ASSERT_EQ(catalog->rows[0].factory, nullptr);
    kernel(0x5001, 0);
    std::vector<DeviceEntry> out(kDeviceEntryMax);
    ASSERT_EQ(EnumDeviceIn(*catalog, out.data(), false), 1u);
    EXPECT_EQ(U(out[0].displayName), "Gamma");
    EXPECT_EQ(out[0].model, catalog->rows[0].info);
    g_open = {};
    EXPECT_EQ(OpenInternalIn(*catalog, out[0].id), nullptr);
    EXPECT_EQ(OpenInternalIn(*catalog, LVX_W("0-5001")), nullptr);
    EXPECT_EQ(g_open.count, 0);
}

} // namespace
