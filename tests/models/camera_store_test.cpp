// What a camera is told to keep is there at its next open, on each store that keeps the settings as a tree
// (an INI file, a JSON file, the camera's EEPROM): settings, the trigger and video times, the preset list.
// What a store cannot keep is refused where it is given and leaves what was there. The camera is opened as
// an application opens it, with the store's item after its id, and closed (which writes the store) between
// sessions.
#include "camera/velkor_options.h"
#include "core/usb/vendor_request.h"
#include "platform/text.h"
#include "tests/models/camera_fixture.h"
#include "tests/support/file_seams.h"
#include "tests/support/temp_dir.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint16_t kKelp1C = 0x11ea; // trigger modes, exposures up to 3,600,000,000 us
// Software sharpening: strength 300, radius 5, threshold 100.
constexpr std::int32_t kSharpening = 300 | (5 << 16) | (100 << 24);

PresetRecord Named(int i) {
    PresetRecord r{};
    char name[32];
    std::snprintf(name, sizeof name, "preset %05d", i);
    for (int k = 0; name[k]; ++k)
        r.name[k] = static_cast<plat::wchar16>(name[k]);
    return r;
}

plat::wstring16 Wide(const std::string& s) {
    return plat::toWide(s);
}

class CameraStore : public camtest::CameraTest {
  protected:
    void SetUp() override {
        cam_ = sim::AddModelCamera(host, kKelp1C);
        ASSERT_NE(cam_, nullptr);
    }

    // The store's item of the open text: "ini=<file>", "json=<file>" or "eeprom=0".
    std::string Item(char backend) const {
        switch (backend) {
        case 'i':
            return "ini=" + (folder_ / "settings.ini").string();
        case 'j':
            return "json=" + (folder_ / "settings.json").string();
        default:
            return "eeprom=0";
        }
    }

    // Opens the simulated camera through the id the enumeration gives, followed by `item`.
    BaseImpl* OpenWith(const std::string& item) {
        DeviceEntry entry{};
        if (!sim::FindEnumerated(*cam_, &entry)) return nullptr;
        const plat::wstring16 text = plat::wstring16(entry.id) + LVX_W(";") + Wide(item);
        BaseImpl* c = OpenInternal(text.c_str());
        EXPECT_NE(c, nullptr) << item;
        return c;
    }

    static std::int32_t Gamma(BaseImpl* c) {
        std::int32_t g = 0;
        EXPECT_EQ(c->get_Gamma(&g), S_OK);
        return g;
    }
    static std::uint32_t ModeTime(BaseImpl* c, int trigger) {
        std::uint32_t us = 0;
        EXPECT_EQ(c->get_ModeTime(trigger, &us), S_OK);
        return us;
    }

    sim::SimCamera* cam_ = nullptr;
    const lvxtest::TempDir folder_{"lvx-camera-store"};
};

// Settings (the software sharpening's radius and threshold with its strength among them), times beyond the
// int range and a preset list saved in one session are there in the next, and a preset saved then is there
// in the one after, on each store.
TEST_F(CameraStore, EverySessionFindsWhatTheLastOneKept) {
    for (const char backend : {'i', 'j', 'e'}) {
        SCOPED_TRACE(Item(backend));
        std::fill(cam_->userData().begin() + 192, cam_->userData().end(), std::uint8_t{0});
        BaseImpl* c = OpenWith(Item(backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->put_Gamma(150), S_OK);
        EXPECT_EQ(c->put_Option(VELKOR_OPTION_SHARPENING, kSharpening), S_OK);
        EXPECT_EQ(c->put_ModeTime(1, 3000000000u), S_OK);
        EXPECT_EQ(c->put_ModeTime(0, 3600000000u), S_OK);
        for (int i = 0; i < 5; ++i) {
            const plat::wstring16 name = Wide("session one " + std::to_string(i));
            EXPECT_EQ(c->SavePreset(name.c_str()), 0);
        }
        ASSERT_EQ(c->close(), S_OK);

        c = OpenWith(Item(backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Gamma(c), 150);
        std::int32_t sharpening = 0;
        EXPECT_EQ(c->get_Option(VELKOR_OPTION_SHARPENING, &sharpening), S_OK);
        EXPECT_EQ(sharpening, kSharpening);
        EXPECT_EQ(ModeTime(c, 1), 3000000000u);
        EXPECT_EQ(ModeTime(c, 0), 3600000000u);
        EXPECT_EQ(c->get_PresetCount(), 5);
        EXPECT_EQ(c->SavePreset(LVX_W("session two")), 0);
        ASSERT_EQ(c->close(), S_OK);

        c = OpenWith(Item(backend));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->get_PresetCount(), 6);
        PresetRecord r{};
        EXPECT_EQ(c->get_Preset(5, &r), S_OK);
        EXPECT_EQ(plat::wstring16(r.name), plat::wstring16(LVX_W("session two")));
        ASSERT_EQ(c->close(), S_OK);
    }
}

// A trigger or video time put outside the model's exposure range is stored (the time in force is refused by
// the sensor, the other one answered S_OK), but the next open does not take it: the camera runs on its own
// times (the model's default video time, 5 s in trigger mode). With the store's "god" switch the next open
// takes both, clamped into the range.
TEST_F(CameraStore, TimesOutsideTheModelsRangeAreNotTakenAtOpen) {
    std::uint32_t lo = 0, hi = 0, def = 0;
    {
        BaseImpl* c = OpenWith(Item('i'));
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->get_ExpoTimeRange(&lo, &hi, &def), S_OK);
        ASSERT_EQ(c->close(), S_OK);
    }
    ASSERT_GT(lo, 0u);
    ASSERT_LT(hi, 0xFFFFFFFFu);
    const struct {
        const char* god;
        std::uint32_t video, trigger, wantVideo, wantTrigger;
    } cases[] = {
        {"", lo - 1, hi + 1, def, 5000000},
        {"", hi + 1, lo - 1, def, 5000000},
        {";god=1", lo - 1, hi + 1, lo, hi},
        {";god=1", hi + 1, lo - 1, hi, lo},
    };
    // A settings file and the EEPROM (whose settings are read once the device is open).
    for (const char backend : {'i', 'e'}) {
        for (const auto& k : cases) {
            const std::string item = Item(backend) + k.god;
            SCOPED_TRACE(item + " video " + std::to_string(k.video) + " trigger " +
                         std::to_string(k.trigger));
            fs::remove(folder_ / "settings.ini");
            fs::remove(folder_ / "settings.json");
            std::fill(cam_->userData().begin() + 192, cam_->userData().end(), std::uint8_t{0});
            BaseImpl* c = OpenWith(item);
            ASSERT_NE(c, nullptr);
            // The video time is in force (video mode): the sensor refuses it, the store keeps it.
            EXPECT_EQ(c->put_ModeTime(0, k.video), E_INVALIDARG);
            EXPECT_EQ(c->put_ModeTime(1, k.trigger), S_OK);
            ASSERT_EQ(c->close(), S_OK);

            c = OpenWith(item);
            ASSERT_NE(c, nullptr);
            EXPECT_EQ(ModeTime(c, 0), k.wantVideo);
            EXPECT_EQ(ModeTime(c, 1), k.wantTrigger);
            ASSERT_EQ(c->close(), S_OK);
        }
    }
}

// A preset list as large as a preset file may be (up to the container's 16 MiB) is kept by a settings
// file beside the other settings, and the file stays readable: later sessions read it and write it again.
TEST_F(CameraStore, ALegalPresetListKeepsTheSettingsFileReadable) {
    struct Case {
        char backend;
        int records;
    } cases[] = {
        {'i', static_cast<int>((kPresetMaxFileSize - 148) / 480)}, // the container's cap
        {'j', 19661},                                              // 9 MiB
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(Item(k.backend));
        std::vector<PresetRecord> list;
        for (int i = 0; i < k.records; ++i)
            list.push_back(Named(i));
        BaseImpl* c = OpenWith(Item(k.backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->put_Gamma(150), S_OK);
        EXPECT_EQ(c->put_Presets(list.data(), static_cast<std::uint32_t>(list.size())), 0);
        ASSERT_EQ(c->close(), S_OK);

        c = OpenWith(Item(k.backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Gamma(c), 150);
        EXPECT_EQ(c->get_PresetCount(), k.records);
        PresetRecord last{};
        c->get_Preset(static_cast<std::uint32_t>(k.records - 1), &last);
        EXPECT_EQ(plat::wstring16(last.name), plat::wstring16(Named(k.records - 1).name));
        EXPECT_EQ(c->put_Gamma(151), S_OK);
        ASSERT_EQ(c->close(), S_OK);

        c = OpenWith(Item(k.backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Gamma(c), 151);
        EXPECT_EQ(c->get_PresetCount(), k.records);
        ASSERT_EQ(c->close(), S_OK);
    }
}

// A settings file written by hand with a section under the name of a setting the camera writes when it stops
// (its preview size): the section stays, and the session's other settings are there at the next open.
TEST_F(CameraStore, ASectionUnderASettingsNameLeavesTheOtherSettingsSaved) {
    for (const char backend : {'i', 'j'}) {
        SCOPED_TRACE(Item(backend));
        const fs::path file = folder_ / (backend == 'i' ? "settings.ini" : "settings.json");
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out << (backend == 'i'
                        ? "Brightness=10\n[PreviewSize]\nnote=kept by hand\n"
                        : "{\"Brightness\": \"10\", \"PreviewSize\": {\"note\": \"kept by hand\"}}");
        }
        BaseImpl* c = OpenWith(Item(backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->put_Gamma(150), S_OK);
        ASSERT_EQ(c->close(), S_OK);

        c = OpenWith(Item(backend));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Gamma(c), 150);
        ASSERT_EQ(c->close(), S_OK);
        std::ifstream in(file, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_NE(text.find("kept by hand"), std::string::npos) << text;
    }
}

// The EEPROM keeps a settings text below 64 KiB: once the list would take the text past what the blob holds
// (with room for the other settings), a save is refused (-1) and the list stays as it was; everything
// accepted, and the session's other settings, are there at the next open.
TEST_F(CameraStore, TheEepromRefusesWhatItCannotKeep) {
    BaseImpl* c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    int accepted = 0, refused = 0;
    for (int i = 0; i < 150; ++i) {
        const plat::wstring16 name = Wide("night sky " + std::to_string(i));
        const std::int32_t r = c->SavePreset(name.c_str());
        if (r == 0) {
            EXPECT_EQ(refused, 0) << "a save accepted after one was refused";
            ++accepted;
        } else {
            EXPECT_EQ(r, -1);
            ++refused;
        }
        EXPECT_EQ(c->get_PresetCount(), accepted);
    }
    EXPECT_GT(accepted, 30);
    EXPECT_GT(refused, 0);
    // A whole list the store cannot keep is refused and leaves the list as it was.
    std::vector<PresetRecord> many;
    for (int i = 0; i < 200; ++i)
        many.push_back(Named(i));
    EXPECT_EQ(c->put_Presets(many.data(), static_cast<std::uint32_t>(many.size())), -1);
    EXPECT_EQ(c->get_PresetCount(), accepted);
    EXPECT_EQ(c->put_Gamma(160), S_OK);
    ASSERT_EQ(c->close(), S_OK);

    c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Gamma(c), 160);
    EXPECT_EQ(c->get_PresetCount(), accepted);
    // A smaller list is kept again.
    EXPECT_EQ(c->put_Presets(many.data(), 3), 0);
    ASSERT_EQ(c->close(), S_OK);
    c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->get_PresetCount(), 3);
    ASSERT_EQ(c->close(), S_OK);
}

// Near the EEPROM's ceiling a change that does not grow the list is kept: with the list filled as far as the
// store takes it and, in a later session, a setting the stored text lacked, a preset overwritten in place and
// the list given back with a name shortened (as the preset page renames) are kept, and only growth is
// refused.
TEST_F(CameraStore, AFullEepromStillTakesChangesThatDoNotGrowTheList) {
    BaseImpl* c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    int saved = 0;
    while (saved < 200 && c->SavePreset(Wide("night sky " + std::to_string(saved)).c_str()) == 0)
        ++saved;
    ASSERT_GT(saved, 30);
    ASSERT_LT(saved, 200);
    ASSERT_EQ(c->close(), S_OK);

    c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->get_PresetCount(), saved);
    EXPECT_EQ(c->put_ModeTime(1, 3000000000u), S_OK);
    EXPECT_EQ(c->put_Gamma(150), S_OK);
    EXPECT_EQ(c->OverwritePreset(3), 0);
    std::vector<PresetRecord> list(static_cast<std::size_t>(saved));
    for (int i = 0; i < saved; ++i)
        ASSERT_EQ(c->get_Preset(static_cast<std::uint32_t>(i), &list[static_cast<std::size_t>(i)]), S_OK);
    const plat::wstring16 shorter = LVX_W("night");
    std::fill(std::begin(list[5].name), std::end(list[5].name), plat::wchar16{0});
    std::copy(shorter.begin(), shorter.end(), list[5].name);
    EXPECT_EQ(c->put_Presets(list.data(), static_cast<std::uint32_t>(list.size())), 0);
    EXPECT_EQ(c->SavePreset(LVX_W("one more")), -1);
    ASSERT_EQ(c->close(), S_OK);

    c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Gamma(c), 150);
    EXPECT_EQ(ModeTime(c, 1), 3000000000u);
    ASSERT_EQ(c->get_PresetCount(), saved);
    PresetRecord renamed{};
    EXPECT_EQ(c->get_Preset(5, &renamed), S_OK);
    EXPECT_EQ(plat::wstring16(renamed.name), shorter);
    ASSERT_EQ(c->close(), S_OK);
}

// A session that did not read the EEPROM (its bytes did not come, or the camera's start failed before they
// were asked for) runs on defaults and keeps nothing: a preset save is refused and the close writes nothing,
// so the next session finds what was stored.
TEST_F(CameraStore, ASessionThatDidNotReadTheEepromLeavesTheStoredSettings) {
    const struct {
        const char* what;
        std::uint8_t request;
    } cases[] = {
        {"the read of the stored settings fails", usbproto::kReqUserRead},
        {"the camera's start fails", usbproto::kReqSysInit},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        std::fill(cam_->userData().begin() + 192, cam_->userData().end(), std::uint8_t{0});
        BaseImpl* c = OpenWith(Item('e'));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->put_Gamma(150), S_OK);
        EXPECT_EQ(c->SavePreset(LVX_W("first")), 0);
        EXPECT_EQ(c->SavePreset(LVX_W("second")), 0);
        ASSERT_EQ(c->close(), S_OK);
        const std::vector<std::uint8_t> stored = cam_->userData();

        cam_->failControl(k.request, 31 /* ERROR_GEN_FAILURE */, 1);
        c = OpenWith(Item('e'));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Gamma(c), 100); // not read: defaults
        EXPECT_EQ(c->get_PresetCount(), 0);
        EXPECT_EQ(c->SavePreset(LVX_W("lost")), -1);
        EXPECT_EQ(c->put_Gamma(120), S_OK);
        ASSERT_EQ(c->close(), S_OK);
        EXPECT_TRUE(cam_->userData() == stored) << "the EEPROM was written";

        c = OpenWith(Item('e'));
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(Gamma(c), 150);
        EXPECT_EQ(c->get_PresetCount(), 2);
        ASSERT_EQ(c->close(), S_OK);
    }
}

// A header in the EEPROM whose blob would run past the end of the user area holds no settings: the session
// runs on defaults and saves over it, and the next session finds what it saved.
TEST_F(CameraStore, AHeaderReachingPastTheEepromIsSavedOver) {
    std::vector<std::uint8_t>& area = cam_->userData();
    std::fill(area.begin() + 192, area.end(), std::uint8_t{0});
    const std::uint8_t header[12] = {'C', 'F', 'B', 'Z', 0xFF, 0xFF, 0, 0, 100, 0, 0, 0}; // packed 0xFFFF
    std::copy(std::begin(header), std::end(header), area.begin() + 192);
    BaseImpl* c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Gamma(c), 100);
    EXPECT_EQ(c->put_Gamma(150), S_OK);
    EXPECT_EQ(c->SavePreset(LVX_W("first")), 0);
    ASSERT_EQ(c->close(), S_OK);

    c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Gamma(c), 150);
    EXPECT_EQ(c->get_PresetCount(), 1);
    ASSERT_EQ(c->close(), S_OK);
}

// A dump the application asks for (DUMP_CFG) writes the settings file without the contexts' lock: while the
// write stands at its new file (where it waits for another program that holds the file), a setting another
// thread makes goes through at once instead of waiting for the write to end.
TEST_F(CameraStore, ADumpLetsAnotherThreadsSettingThrough) {
    BaseImpl* c = OpenWith(Item('i'));
    ASSERT_NE(c, nullptr);
    int made = 0;
    bool setWithinTheDump = false;
    std::thread setter;
    std::future<HRESULT> set;
    HRESULT dumped = E_FAIL;
    {
        const lvxtest::NewFileHook hook([&](const plat::wstring16&) {
            if (made++ > 0) return;
            std::packaged_task<HRESULT()> task([c] { return c->put_Gamma(150); });
            set = task.get_future();
            setter = std::thread(std::move(task));
            setWithinTheDump = set.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
        });
        dumped = c->put_Option(VELKOR_OPTION_DUMP_CFG, 0);
    }
    if (setter.joinable()) lvxtest::Join(setter, "the gamma setter to end");
    EXPECT_EQ(dumped, S_OK);
    ASSERT_EQ(made, 1);
    EXPECT_TRUE(setWithinTheDump) << "put_Gamma waited for the settings write to end";
    EXPECT_EQ(set.get(), S_OK);
    EXPECT_EQ(Gamma(c), 150);
    EXPECT_TRUE(fs::is_regular_file(folder_ / "settings.ini"));
    ASSERT_EQ(c->close(), S_OK);
}

// A dump the application asks for (DUMP_CFG) of the settings kept in the camera's EEPROM goes through the
// device, so the camera orders it with a stop, which closes the device. Here it comes on another thread just
// after a stop closed the device, and nothing of the application orders the two calls: the thread sees the
// stop's end through a relaxed flag, which orders nothing, as between two threads of an application that
// share no lock. The dump finds the device closed, and the settings the stop wrote stay. Under
// ThreadSanitizer any access to the device's handle that the camera leaves unordered with the close is a race
// that fails the run.
TEST_F(CameraStore, AnEepromDumpIsOrderedWithAStopThatClosesTheDevice) {
    BaseImpl* c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->put_eSize(2), S_OK); // the smallest preview: a frame comes soon
    camtest::Delivered delivered;
    ASSERT_EQ(Start(c, delivered), S_OK);
    ASSERT_TRUE(delivered.WaitFor(1));
    EXPECT_EQ(c->put_Gamma(150), S_OK);
    std::atomic<bool> stopped{false};
    HRESULT stop = E_FAIL;
    std::thread stopper([&] {
        stop = c->stop();
        stopped.store(true, std::memory_order_relaxed);
    });
    {
        const lvxtest::Watchdog dog("the stop to end");
        while (!stopped.load(std::memory_order_relaxed))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const HRESULT dumped = c->put_Option(VELKOR_OPTION_DUMP_CFG, 0);
    lvxtest::Join(stopper, "the stopping thread to end");
    EXPECT_EQ(stop, S_OK);
    EXPECT_EQ(dumped, E_UNEXPECTED);
    ASSERT_EQ(c->close(), S_OK);

    c = OpenWith(Item('e'));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(Gamma(c), 150);
    ASSERT_EQ(c->close(), S_OK);
}

} // namespace
