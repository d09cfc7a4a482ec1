// The interface family: slot order as a binary client sees it, QueryInterface across every interface,
// reference counting that is not there, the slots both bases share, the integer vignetting rule, and the
// forwarders generated from the slot tables.
#include "tests/camera/camera_test_object.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using camtest::ObjectOnly;

// Slot index of a virtual member as the table of the interface lays it out: the Itanium C++ ABI (g++, also
// mingw-w64) keeps 1 + the byte offset in the table in a pointer to a virtual member.
template <class M> std::ptrdiff_t SlotOf(M member) {
    struct Raw {
        std::uintptr_t ptr;
        std::ptrdiff_t adj;
    } raw;
    static_assert(sizeof(M) == sizeof(Raw));
    std::memcpy(&raw, &member, sizeof raw);
    return static_cast<std::ptrdiff_t>(raw.ptr - 1) / static_cast<std::ptrdiff_t>(sizeof(void*));
}

// The slot order of each interface, written out by hand (IUnknown's three come first).
const char* const kIVelkorOrder =
    "put_Size get_Size put_eSize get_eSize LevelRangeAuto GetHistogram put_ExpoCallback get_AutoExpoEnable "
    "put_AutoExpoEnable get_AutoExpoTarget put_AutoExpoTarget AwbInit put_AllRects get_AllRects "
    "put_AERectBlink get_AERectBlink put_VignetEnable get_VignetEnable put_VignetAmount get_VignetAmount "
    "put_VignetStart get_VignetStart put_WhiteBalanceGain get_WhiteBalanceGain put_Hue get_Hue "
    "put_Saturation get_Saturation put_Brightness get_Brightness get_ExpoTime put_ExpoTime get_ExpoAGain "
    "put_ExpoAGain put_LevelRange get_LevelRange get_Contrast put_Contrast get_Gamma put_Gamma get_Chrome "
    "put_Chrome get_VFlip put_VFlip get_HFlip put_HFlip put_Speed get_Speed get_MaxSpeed put_HZ get_HZ "
    "put_Skip get_Skip put_ChromeCallback get_ExpoTimeRange get_ExpoAGainRange get_ResolutionNumber "
    "get_Resolution put_TempTint get_TempTint put_VignetAmountInt get_VignetAmountInt put_VignetStartInt "
    "get_VignetStartInt AwbOnce put_AWBRect get_AWBRect put_AERect get_AERect get_MonoMode put_AutoExpoMax "
    "get_RealExpoTime get_MaxBitDepth get_BitDepth put_BitDepth get_Temperature put_Temperature put_Roi "
    "get_Roi get_Fan put_Fan get_TEC put_TEC get_ResolutionRatio get_TECTarget put_TECTarget get_MaxRetry "
    "get_PixelSize get_FanMaxSpeed get_FrameRate put_Option get_Option put_Linear put_Curve put_ColorMatrix "
    "put_InitWBGain put_BlackBalance get_BlackBalance AbbOnce put_ABBRect get_ABBRect get_PixelFormat "
    "put_PixelFormat FfcOnce get_FfcStatus put_FfcStatus IoControl DfcOnce get_DfcStatus put_DfcStatus "
    "put_RealTime get_RealTime Flush put_Negative get_Negative write_Register read_EEPROM write_EEPROM "
    "read_Data write_Data DfcExport DfcImport FfcExport FfcImport read_Pipe write_Pipe wake_Pipe "
    "get_AutoExpoMax put_AutoExpoMin get_AutoExpoMin get_FocusMotor get_FinalSize put_LevelRangeV2 "
    "get_LevelRangeV2 "
    // VelkorImplBase continues the same table.
    "start stop close snap trigger pause pullimage pullstill pullaximage pullaxstill popimage popstill "
    "returnbuffer freebuffer reserved1 reserved2 get_RawFormat reserved3 reserved4 put_RawCallback "
    "put_RawHistogramCallback put_DemosaicCallback ST4PlusGuide ST4PlusGuideState put_NoFrameRateLimit "
    "get_ModelValues write_Block get_BlockStatus put_BlockSelect DeviceReset read_Block put_BlockControl "
    "send_VendorRequest send_EndRequest HasUSM get_FrameRateEx QueryFeature get_FrameStatistics get_VidPid "
    "put_Name get_Name";

std::vector<std::string> Words(const char* text) {
    std::vector<std::string> out;
    std::string w;
    for (const char* p = text;; ++p) {
        if (*p == ' ' || *p == 0) {
            if (!w.empty()) out.push_back(w);
            w.clear();
            if (*p == 0) break;
        } else {
            w.push_back(*p);
        }
    }
    return out;
}

struct SlotSeen {
    std::string name;
    std::ptrdiff_t slot;
};

#define LVX_TEST_SLOT_OF(iface, kind, result, type, name, params, args)                                      \
    {#name, SlotOf(&VelkorImplBase::name)},

TEST(VelkorSlots, PrimaryTableOrder) {
    const std::vector<SlotSeen> seen = {LVX_SLOTS_IVelkor(LVX_TEST_SLOT_OF)
                                            LVX_SLOTS_VelkorImplBase(LVX_TEST_SLOT_OF)};
    const std::vector<std::string> expected = Words(kIVelkorOrder);
    ASSERT_EQ(seen.size(), expected.size());
    ASSERT_EQ(expected.size(), 134u + 41u);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(seen[i].name, expected[i]);
        EXPECT_EQ(seen[i].slot, static_cast<std::ptrdiff_t>(3 + i)) << expected[i];
    }
    EXPECT_EQ(SlotOf(&IUnknown::AddRef), 1);
    EXPECT_EQ(SlotOf(&IUnknown::Release), 2);
}

TEST(VelkorSlots, CompanionOrder) {
    struct Case {
        std::vector<std::ptrdiff_t> slots;
        const char* names;
    } cases[] = {
        {{SlotOf(&IVelkorStillImage::put_StillSize), SlotOf(&IVelkorStillImage::get_StillSize),
          SlotOf(&IVelkorStillImage::put_eStillSize), SlotOf(&IVelkorStillImage::get_eStillSize),
          SlotOf(&IVelkorStillImage::get_StillResolutionNumber),
          SlotOf(&IVelkorStillImage::get_StillResolution)},
         "still"},
        {{SlotOf(&IVelkorSerialNumber::get_SerialNumber), SlotOf(&IVelkorSerialNumber::get_ModelName)},
         "serial"},
        {{SlotOf(&IVelkorInternal::get_GrabStatus), SlotOf(&IVelkorInternal::get_NominalFrameRate),
          SlotOf(&IVelkorInternal::get_NominalFrameRateOf), SlotOf(&IVelkorInternal::GetHistogramEx),
          SlotOf(&IVelkorInternal::put_ModeTime), SlotOf(&IVelkorInternal::get_ModeTime)},
         "internal"},
        {{SlotOf(&IVelkorProcessFlag::put_ProcessFlag), SlotOf(&IVelkorProcessFlag::get_ProcessFlag)},
         "flag"},
        {{SlotOf(&IVelkorPreset::get_PresetCount), SlotOf(&IVelkorPreset::get_PresetModelName),
          SlotOf(&IVelkorPreset::get_Preset), SlotOf(&IVelkorPreset::SavePreset),
          SlotOf(&IVelkorPreset::LoadPreset), SlotOf(&IVelkorPreset::OverwritePreset),
          SlotOf(&IVelkorPreset::put_Presets)},
         "preset"},
        {{SlotOf(&IVelkorInternalInternal::put_GrabErrorCallback),
          SlotOf(&IVelkorInternalInternal::EnableGrabErrorTolerance),
          SlotOf(&IVelkorInternalInternal::DisableGrabErrorTolerance),
          SlotOf(&IVelkorInternalInternal::InternalHook), SlotOf(&IVelkorInternalInternal::get_ModelInfo)},
         "internal internal"},
        {{SlotOf(&IVelkorVersion::get_FwVersion), SlotOf(&IVelkorVersion::get_HwVersion),
          SlotOf(&IVelkorVersion::get_ProductionDate), SlotOf(&IVelkorVersion::get_FpgaVersion),
          SlotOf(&IVelkorVersion::get_Revision)},
         "version"},
        {{SlotOf(&IVelkorST4::ST4PlusGuide), SlotOf(&IVelkorST4::ST4PlusGuideState)}, "st4"},
        {{SlotOf(&IVelkorIndex::get_Index), SlotOf(&IVelkorIndex::reserved)}, "index"},
    };
    for (const Case& c : cases)
        for (std::size_t i = 0; i < c.slots.size(); ++i)
            EXPECT_EQ(c.slots[i], static_cast<std::ptrdiff_t>(3 + i)) << c.names << " " << i;
}

// Every interface of the object answers every identifier with the same pointer; IVelkorIndex and unknown
// identifiers are not answered; no reference count moves.
TEST(VelkorObject, QueryInterfaceFromEveryInterface) {
    auto* cam = new ObjectOnly;
    const GUID* answered[] = {
        &IID_IVelkor,         &plat::kIidUnknown,      &IID_IVelkorStillImage, &IID_IVelkorSerialNumber,
        &IID_IVelkorInternal, &IID_IVelkorProcessFlag, &IID_IVelkorPreset,     &IID_IVelkorInternalInternal,
        &IID_IVelkorVersion,  &IID_IVelkorST4};
    std::vector<void*> reference;
    for (const GUID* iid : answered) {
        void* p = nullptr;
        ASSERT_EQ(static_cast<IVelkor*>(cam)->QueryInterface(*iid, &p), S_OK);
        reference.push_back(p);
    }
    EXPECT_EQ(reference[0], reference[1]); // IVelkor and IUnknown: the primary interface
    for (void* from : reference) {
        auto* unk = static_cast<IUnknown*>(from);
        for (std::size_t i = 0; i < std::size(answered); ++i) {
            void* p = nullptr;
            EXPECT_EQ(unk->QueryInterface(*answered[i], &p), S_OK);
            EXPECT_EQ(p, reference[i]);
        }
        void* p = &p;
        EXPECT_EQ(unk->QueryInterface(IID_IVelkorIndex, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
        const GUID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
        EXPECT_EQ(unk->QueryInterface(unknown, &p), E_NOINTERFACE);
        EXPECT_EQ(unk->QueryInterface(IID_IVelkor, nullptr), E_POINTER);
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(unk->AddRef(), 2u);
            EXPECT_EQ(unk->Release(), 2u);
            EXPECT_EQ(unk->Release(), 2u);
        }
    }
    // Still usable after any number of Release calls, gone after close.
    EXPECT_EQ(cam->get_ResolutionNumber(), 2u);
    EXPECT_EQ(static_cast<VelkorImplBase*>(cam)->close(), S_OK);
}

TEST(VelkorObject, SmallOperations) {
    bool destroyed = false;
    auto* cam = new ObjectOnly(camtest::PlainModel(), nullptr, &destroyed);
    EXPECT_EQ(cam->get_MaxSpeed(), 3u);
    EXPECT_EQ(cam->get_ResolutionNumber(), 2u);
    EXPECT_EQ(cam->get_StillResolutionNumber(), 0u);
    EXPECT_EQ(cam->get_MonoMode(), S_FALSE);
    std::int32_t mode = -1;
    EXPECT_EQ(cam->get_RealTime(nullptr), E_POINTER);
    EXPECT_EQ(cam->get_RealTime(&mode), S_OK);
    EXPECT_EQ(cam->reserved1(), E_NOTIMPL);
    EXPECT_EQ(cam->reserved2(), E_NOTIMPL);
    std::uint8_t r72[73], r12[13];
    std::memset(r72, 0xAB, sizeof r72);
    std::memset(r12, 0xAB, sizeof r12);
    EXPECT_EQ(cam->reserved3(r72), S_OK);
    EXPECT_EQ(cam->reserved4(r12), S_OK);
    for (int i = 0; i < 72; ++i)
        EXPECT_EQ(r72[i], 0);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(r12[i], 0);
    EXPECT_EQ(r72[72], 0xAB);
    EXPECT_EQ(r12[12], 0xAB);
    EXPECT_EQ(cam->reserved3(nullptr), E_POINTER);
    // An image setting without a pipeline context is refused.
    EXPECT_EQ(cam->put_Hue(10), E_FAIL);
    // close stops the sensor and deletes the object.
    int* stops = &cam->stopCameraCalls;
    (void)stops;
    EXPECT_EQ(cam->close(), S_OK);
    EXPECT_TRUE(destroyed);

    ModelInfo mono = camtest::PlainModel();
    mono.flags |= ModelFlag::Mono;
    ObjectOnly monoCam(mono);
    EXPECT_EQ(monoCam.get_MonoMode(), S_OK);
}

// The frame-rate query needs one place to write to; the no-limit switch takes the low byte of its argument.
TEST(VelkorObject, FrameRateQueryAndTheNoLimitSwitch) {
    ObjectOnly cam;
    std::uint32_t frames = 7, ms = 7, total = 7;
    EXPECT_EQ(cam.get_FrameRate(nullptr, nullptr, nullptr), E_POINTER);
    EXPECT_EQ(cam.get_FrameRate(nullptr, nullptr, &total), S_OK);
    EXPECT_EQ(cam.get_FrameRate(&frames, &ms, &total), S_OK);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(total, 0u);
    struct Case {
        std::int32_t on;
        bool noLimit;
    } cases[] = {{1, true}, {0x100, false}, {0x101, true}, {-1, true}, {0, false}, {0x7FFFFF00, false}};
    for (const Case& c : cases) {
        cam.put_NoFrameRateLimit(c.on);
        EXPECT_EQ(cam.limiter.NoLimit(), c.noLimit) << c.on;
    }
}

// VelkorImplBase and IVelkorST4 share ST4PlusGuideState with opposite answers: 1/0 there, S_OK/S_FALSE here.
TEST(VelkorObject, SharedNamesAnswerPerInterface) {
    ObjectOnly cam;
    VelkorImplBase* impl = &cam;
    IVelkorST4* st4 = &cam;
    EXPECT_EQ(impl->ST4PlusGuideState(), 0);      // not guiding
    EXPECT_EQ(st4->ST4PlusGuideState(), S_FALSE); // not guiding
}

TEST(VelkorRule, VignettingIntegerForms) {
    ObjectOnly cam;
    IVelkor* v = &cam;
    struct Case {
        std::int32_t amount, amountBack;
    } amounts[] = {{10, 10}, {30, 29}, {50, 49}, {33, 33}, {0, 0}};
    for (const Case& c : amounts) {
        ASSERT_EQ(v->put_VignetAmountInt(c.amount), S_OK);
        std::int32_t got = -1;
        EXPECT_EQ(v->get_VignetAmountInt(&got), S_OK);
        EXPECT_EQ(got, c.amountBack) << c.amount;
    }
    for (std::int32_t s : {25, 50, 100}) {
        ASSERT_EQ(v->put_VignetStartInt(s), S_OK);
        std::int32_t got = -1;
        EXPECT_EQ(v->get_VignetStartInt(&got), S_OK);
        EXPECT_EQ(got, s);
    }
    // A null pointer: the double getter's result, nothing written; a failing getter writes nothing.
    EXPECT_EQ(v->get_VignetAmountInt(nullptr), S_OK);
    cam.getResult = E_FAIL;
    std::int32_t untouched = 77;
    EXPECT_EQ(v->get_VignetStartInt(&untouched), E_FAIL);
    EXPECT_EQ(untouched, 77);
}

// A forwarder made from the tables: each slot goes to the same slot of the target, Rule slots are computed
// on the forwarder through its own (forwarded) double slots, and without a target every slot answers
// E_UNEXPECTED.
class Forwarder final : public IVelkor, public IVelkorVersion {
  public:
    HRESULT QueryInterface(const GUID&, void** out) override {
        if (out) *out = nullptr;
        return E_NOINTERFACE;
    }
    plat::RefCount AddRef() override { return 1; }
    plat::RefCount Release() override { return 1; }

    LVX_VELKOR_FORWARD(IVelkor)
    LVX_VELKOR_FORWARD(IVelkorVersion)

    template <class I> I* velkorTarget() { return target; }
    BaseImpl* target = nullptr;
};

TEST(VelkorForwarder, ForwardsEverySlotOrAnswersUnexpected) {
    Forwarder f;
    std::int32_t mode = -1;
    EXPECT_EQ(f.get_RealTime(&mode), E_UNEXPECTED);
    EXPECT_EQ(f.get_MaxSpeed(), 0u);
    EXPECT_EQ(f.put_VignetAmountInt(30), E_UNEXPECTED); // computed here, through the forwarded double slot
    ObjectOnly cam;
    f.target = &cam;
    EXPECT_EQ(f.get_RealTime(&mode), S_OK);
    EXPECT_EQ(mode, cam.realTime.load());
    EXPECT_EQ(f.get_MaxSpeed(), 3u);
    EXPECT_EQ(f.get_ResolutionNumber(), 2u);
    EXPECT_EQ(f.put_VignetAmountInt(30), S_OK);
    std::int32_t back = 0;
    EXPECT_EQ(f.get_VignetAmountInt(&back), S_OK);
    EXPECT_EQ(back, 29);
    EXPECT_EQ(f.Flush(), S_OK); // the camera object's own Flush (its front buffers), not its device's
    char version[16];
    EXPECT_EQ(f.get_FwVersion(version), E_UNEXPECTED); // no device behind the object
}

} // namespace
