// The camera interfaces of the filter and its pins over a camera object generated from the slot tables, whose
// every slot logs its call and gives a scripted answer: each slot reaches the camera object with its
// arguments and brings its answer back, the listed pointers are checked first, the own bodies answer for
// themselves, and without a camera object every slot answers E_UNEXPECTED, or 0 for a count or a maximum.
#include "com_test_support.h"
#include "dshow/velkor_camera.h"
#include "dshow/velkor_forward.h"
#include "fake_camera.h"

#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace dshowtest {
namespace {

// Calling gtest from a static initialiser registers the environment before any test runs. The
// framework owns the object from then on, so nothing here deletes it.
const ::testing::Environment* const kCom = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

// What every slot answers unless scripted: a success code no slot gives by itself.
constexpr long long kAnswer = 7;

// The record that all the parts of one fake object share. Calls are kept in the order they came,
// under names of the form "IVelkor::get_BitDepth", and `answers` holds the scripted results under
// the same names. The methods take the lock, so slots may be called from several threads.
struct CallLog {
    std::mutex lock;
    std::vector<std::string> calls;
    std::map<std::string, long long> answers;

    // Records the call before looking up its answer, so a slot scripted to fail is logged too. The
    // lookup uses find rather than operator[], which would add an entry of 0 for an unscripted
    // name and change its answer from 7 to 0.
    long long call(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        calls.push_back(name);
        auto it = answers.find(name);
        return it == answers.end() ? kAnswer : it->second;
    }
    bool called(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        for (const std::string& c : calls)
            if (c == name) return true;
        return false;
    }
    // The same lookup as call() but without recording anything, so a test can ask for the expected
    // answer and still find only the slot's own call in the log.
    long long answerOf(const std::string& name) {
        std::lock_guard<std::mutex> g(lock);
        auto it = answers.find(name);
        return it == answers.end() ? kAnswer : it->second;
    }
    // Drops the calls but keeps the scripted answers: the still count of 0 set by FakeObject's
    // constructor has to outlast the clearing between slots.
    void clear() {
        std::lock_guard<std::mutex> g(lock);
        calls.clear();
    }
};

class FakeObject;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
// Makes one override from one row of a slot table. The row's result letter is pasted onto
// FAKE_SLOT_ to choose the body, so a new letter in the tables needs a macro of its own here. The
// parameters keep their names but go unused, hence the silenced warning.
#define FAKE_SLOT(iface, kind, result, type, name, params, args)                                             \
    type name params override {                                                                              \
        FAKE_SLOT_##result(iface, type, name)                                                                \
    }
// The two stringised names and "::" join into one literal, which is the key in both the log and
// the answers. The cast back from long long keeps a scripted failure intact, since a negative
// HRESULT widens and narrows without loss.
#define FAKE_SLOT_H(iface, type, name) return static_cast<type>(log->call(#iface "::" #name));
#define FAKE_SLOT_V(iface, type, name) return static_cast<type>(log->call(#iface "::" #name));
#define FAKE_SLOT_C FAKE_SLOT_V
// The body without a return statement: the call is logged and any scripted answer is dropped.
#define FAKE_SLOT_N(iface, type, name) log->call(#iface "::" #name);

// One interface of the camera object; its IUnknown is the object's.
#define FAKE_PART_COMMON                                                                                     \
    CallLog* log = nullptr;                                                                                  \
    FakeObject* owner = nullptr;                                                                             \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** ppv) override;                               \
    ULONG STDMETHODCALLTYPE AddRef() override {                                                              \
        return 2;                                                                                            \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override {                                                             \
        return 2;                                                                                            \
    }

// Takes the rows of two tables because VelkorImplBase adds slots to those of IVelkor. The common
// part only declares QueryInterface, as FakeObject is still incomplete at this point. AddRef and
// Release give a constant: the parts are members of FakeObject and live as long as it does,
// whatever the callers count.
struct FakePrimary : VelkorImplBase {
    FAKE_PART_COMMON
    LVX_SLOTS_IVelkor(FAKE_SLOT) LVX_SLOTS_VelkorImplBase(FAKE_SLOT)
};
// `table` is itself a macro that applies its argument to each of its rows, so passing FAKE_SLOT
// fills the struct with one logging override per slot.
#define FAKE_PART(iface, table)                                                                              \
    struct Fake_##iface : iface {                                                                            \
        FAKE_PART_COMMON                                                                                     \
        table(FAKE_SLOT)                                                                                     \
    };
FAKE_PART(IVelkorStillImage, LVX_SLOTS_IVelkorStillImage)
FAKE_PART(IVelkorSerialNumber, LVX_SLOTS_IVelkorSerialNumber)
FAKE_PART(IVelkorInternal, LVX_SLOTS_IVelkorInternal)
FAKE_PART(IVelkorProcessFlag, LVX_SLOTS_IVelkorProcessFlag)
FAKE_PART(IVelkorPreset, LVX_SLOTS_IVelkorPreset)
FAKE_PART(IVelkorInternalInternal, LVX_SLOTS_IVelkorInternalInternal)
FAKE_PART(IVelkorVersion, LVX_SLOTS_IVelkorVersion)
FAKE_PART(IVelkorST4, LVX_SLOTS_IVelkorST4)
#undef FAKE_PART
#pragma GCC diagnostic pop

// The primary interface with the few slots that keep values: the vignetting doubles and the bit depth.
struct ScriptedPrimary final : FakePrimary {
    // What the double setters last received. The tests read these directly to see the value the
    // integer forms were converted to, and may set `depth` to choose the starting state.
    double amount = 0, start = 0;
    std::int32_t depth = 0;
    std::function<void()> onPutBitDepth;
    // The value is stored whatever the scripted answer, so a test can inspect the converted number
    // even when the slot reports something other than S_OK.
    HRESULT put_VignetAmount(double v) override {
        amount = v;
        return static_cast<HRESULT>(log->call("IVelkor::put_VignetAmount"));
    }
    // Logs the call but ignores its scripted answer: the getter gives S_OK, so the integer form
    // built on it sees a plain success and not the 7 of an unscripted slot.
    HRESULT get_VignetAmount(double* v) override {
        log->call("IVelkor::get_VignetAmount");
        if (v) *v = amount;
        return S_OK;
    }
    HRESULT put_VignetStart(double v) override {
        start = v;
        return static_cast<HRESULT>(log->call("IVelkor::put_VignetStart"));
    }
    HRESULT get_VignetStart(double* v) override {
        log->call("IVelkor::get_VignetStart");
        if (v) *v = start;
        return S_OK;
    }
    // The depth is written even when a failure is scripted, and a null pointer is accepted because
    // the slot walk passes zeros.
    HRESULT get_BitDepth(std::int32_t* d) override {
        if (d) *d = depth;
        return static_cast<HRESULT>(log->call("IVelkor::get_BitDepth"));
    }
    HRESULT put_BitDepth(std::int32_t d) override {
        const HRESULT hr = static_cast<HRESULT>(log->call("IVelkor::put_BitDepth"));
        if (onPutBitDepth) onPutBitDepth();
        // Only a success changes the stored depth, as on a camera that refuses. With E_INVALIDARG
        // scripted, a depth of 2 stays 2 after put_BitDepth(0); the unscripted 7 counts as a
        // success.
        if (SUCCEEDED(hr)) depth = d;
        return hr;
    }
};

// The whole camera object: one log and one part per interface, each part a separate C++ object.
// The parts hold pointers to the log and to this object, so it has to stay at one address; the
// mutex in the log already rules out copying it.
class FakeObject {
  public:
    CallLog log;
    ScriptedPrimary primary;
    Fake_IVelkorStillImage still;
    Fake_IVelkorSerialNumber serial;
    Fake_IVelkorInternal internal;
    Fake_IVelkorProcessFlag processFlag;
    Fake_IVelkorPreset preset;
    Fake_IVelkorInternalInternal internalInternal;
    Fake_IVelkorVersion version;
    Fake_IVelkorST4 st4;

    FakeObject() {
        // Has to come before any slot is called, as the parts' log and owner pointers are null
        // until then. A part added to the class needs its own call here.
        wire(primary), wire(still), wire(serial), wire(internal), wire(processFlag), wire(preset);
        wire(internalInternal), wire(version), wire(st4);
        // No stills: the filter has its preview pin only.
        log.answers["IVelkorStillImage::get_StillResolutionNumber"] = 0;
    }
    // Answers QueryInterface for all the parts, so any interface can be reached from any other.
    // The output is nulled first, and an unknown id leaves it null with E_NOINTERFACE. No
    // reference is added, since the parts do not count any.
    HRESULT query(REFIID iid, void** ppv) {
        *ppv = nullptr;
        // IUnknown gives the primary part whichever part was asked, which keeps COM's rule that
        // one object has one identity pointer.
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IVelkor))
            *ppv = static_cast<IVelkor*>(&primary);
        if (IsEqualIID(iid, IID_IVelkorStillImage)) *ppv = static_cast<IVelkorStillImage*>(&still);
        if (IsEqualIID(iid, IID_IVelkorSerialNumber)) *ppv = static_cast<IVelkorSerialNumber*>(&serial);
        if (IsEqualIID(iid, IID_IVelkorInternal)) *ppv = static_cast<IVelkorInternal*>(&internal);
        if (IsEqualIID(iid, IID_IVelkorProcessFlag)) *ppv = static_cast<IVelkorProcessFlag*>(&processFlag);
        if (IsEqualIID(iid, IID_IVelkorPreset)) *ppv = static_cast<IVelkorPreset*>(&preset);
        if (IsEqualIID(iid, IID_IVelkorInternalInternal))
            *ppv = static_cast<IVelkorInternalInternal*>(&internalInternal);
        if (IsEqualIID(iid, IID_IVelkorVersion)) *ppv = static_cast<IVelkorVersion*>(&version);
        if (IsEqualIID(iid, IID_IVelkorST4)) *ppv = static_cast<IVelkorST4*>(&st4);
        return *ppv ? S_OK : E_NOINTERFACE;
    }

  private:
    // A template because the parts share no base that holds these two fields; each struct has its
    // own pair from FAKE_PART_COMMON.
    template <class P> void wire(P& part) {
        part.log = &log;
        part.owner = this;
    }
};

// Defined outside the structs because the body needs the complete FakeObject, which in turn has
// the parts as members.
#define FAKE_QI(cls)                                                                                         \
    HRESULT STDMETHODCALLTYPE cls::QueryInterface(REFIID iid, void** ppv) {                                  \
        return owner->query(iid, ppv);                                                                       \
    }
// This also serves ScriptedPrimary, which inherits the method and does not override it.
FAKE_QI(FakePrimary)
FAKE_QI(Fake_IVelkorStillImage)
FAKE_QI(Fake_IVelkorSerialNumber)
FAKE_QI(Fake_IVelkorInternal)
FAKE_QI(Fake_IVelkorProcessFlag)
FAKE_QI(Fake_IVelkorPreset)
FAKE_QI(Fake_IVelkorInternalInternal)
FAKE_QI(Fake_IVelkorVersion)
FAKE_QI(Fake_IVelkorST4)

// Opens the fake camera object behind the camera library's own camera source.
class ObjectProvider final : public dshow::CameraProvider {
  public:
    // Lives in the provider, and each open() hands out a pointer to this same primary part. The
    // provider therefore has to outlive any filter made from it.
    FakeObject object;
    unsigned cameras = 3;
    unsigned deviceCount() override { return cameras; }
    std::unique_ptr<dshow::CameraSource> open(unsigned index, std::string* name) override {
        // With three cameras the indices 0 to 2 open and 3 gives null. The name is written only
        // for a valid index and only if the caller asked for it.
        if (index >= cameras) return nullptr;
        if (name) *name = "A camera with a name longer than sixty-three characters, cut at the buffer's end";
        return std::make_unique<dshow::VelkorCamera>(&object.primary);
    }
    unsigned guideCameraCount() override { return 0; }
    std::unique_ptr<dshow::GuidePort> openGuideCamera(unsigned) override { return nullptr; }
};

// Calls a slot with every argument zero (null pointers, 0, 0.0).
template <class I, class R, class... A> long long callZero(I* p, R (I::*slot)(A...)) {
    // A{} value-initialises an argument of each parameter's type, so one template fits every
    // signature. A failing HRESULT stays negative as it widens to long long, and so still compares
    // equal to constants such as E_POINTER.
    return static_cast<long long>((p->*slot)(A{}...));
}

// One row of the slot tables as data: the names as text for the expectations, and a closure that
// makes the call on whatever object it is given, so the same list serves the filter and a pin.
struct SlotCase {
    std::string iface, name, kind;
    std::function<long long(IUnknown*)> call; // on the interface's pointer got by QueryInterface
};

// The closure asks for the interface, calls the slot with zeros and releases the pointer again. A
// refused interface gives -1, which tells "not answered at all" apart from the slot results the
// tests expect. The comma at the end lets the rows follow one another in an initialiser list.
#define SLOT_CASE(iface, kind, result, type, name, params, args)                                             \
    SlotCase{#iface, #name, #kind, [](IUnknown* u) {                                                         \
                 iface* p = nullptr;                                                                         \
                 if (FAILED(u->QueryInterface(IID_##iface, reinterpret_cast<void**>(&p)))) return -1LL;      \
                 const long long r = callZero(p, &iface::name);                                              \
                 p->Release();                                                                               \
                 return r;                                                                                   \
             }},
#define SLOT_CASES(iface, table) table(SLOT_CASE)
// Built at the first call and shared by the tests after that. The list comes from the same tables
// as the fake parts, so a slot added there is tested without a change here.
const std::vector<SlotCase>& allSlots() {
    static const std::vector<SlotCase> cases = {LVX_VELKOR_INTERFACES(SLOT_CASES)};
    return cases;
}

// Keep the slot's name and drop its types; the trailing commas let the two lists run together into
// one set.
#define CHECKED_NAME_1(name, T) #name,
#define CHECKED_NAME_2(name, T, U) #name,
// Bare names without an interface, which is why the tests also ask whether the case belongs to
// IVelkor before using the set.
const std::set<std::string> kChecked = {LVX_FILTER_CHECKED_1(CHECKED_NAME_1)
                                            LVX_FILTER_CHECKED_2(CHECKED_NAME_2)};

// The slots that answer 0 without a camera object: plain values, for which 0 is no success code.
bool zeroWithoutCamera(const std::string& name) {
    static const std::set<std::string> values = {
        "get_MaxSpeed",          "get_ResolutionNumber",      "get_MaxBitDepth",
        "get_MaxRetry",          "get_StillResolutionNumber", "get_NominalFrameRate",
        "get_NominalFrameRateOf"};
    return values.count(name) != 0;
}

class Forwarding : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to be set before makeFilter, so that camera 2 comes from this provider and not from
        // another.
        dshow::setCameraProvider(&provider);
        HRESULT hr = E_FAIL;
        filter = makeFilter(2, &hr);
        ASSERT_EQ(hr, S_OK);
        preview = findPin(filter.get(), L"Preview");
        ASSERT_TRUE(preview);
        // Drops whatever was called while the filter was being built, so a test that expects a
        // slot not to be called starts from an empty log.
        log.clear();
    }
    void TearDown() override {
        // The pin goes first, then the filter, and the provider is withdrawn last, because its
        // object stands behind both.
        preview.reset();
        filter.reset();
        dshow::setCameraProvider(nullptr);
    }
    // The result code is left aside: a refused interface shows as an empty pointer, which the
    // caller checks.
    template <class I> Com<I> query(IUnknown* u, REFIID iid) {
        Com<I> p;
        u->QueryInterface(iid, p.outVoid());
        return p;
    }
    ObjectProvider provider;
    CallLog& log = provider.object.log;
    Com<IBaseFilter> filter;
    Com<IPin> preview;
};

// Every slot of every interface the filter answers reaches the camera object and brings its answer back,
// except the listed pointer checks and the filter's own bodies.
TEST_F(Forwarding, EverySlotOfTheFilterReachesTheCameraObject) {
    // Answered by the filter without any call to the camera object. Together with LoadPreset,
    // which has a branch of its own below, they are the four own bodies taken off the count at the
    // end.
    const std::set<std::string> own = {"get_ModelName", "get_Index", "reserved"};
    // Has to end at 129: 98 slots of IVelkor and 31 of the sister interfaces. The fixed total
    // catches a slot that vanishes from the tables or slips into one of the branches that do not
    // count.
    int forwarded = 0;
    for (const SlotCase& c : allSlots()) {
        if (c.iface == "IVelkorProcessFlag") continue; // the filter does not answer it
        log.clear();
        const long long r = c.call(filter.get());
        const std::string full = c.iface + "::" + c.name;
        // The null pointer has to be refused before the camera is reached, hence both the
        // E_POINTER and the empty log. This branch comes first because a checked slot must not be
        // judged by the forwarding rule below.
        if (c.iface == "IVelkor" && kChecked.count(c.name)) {
            EXPECT_EQ(r, E_POINTER) << full;
            EXPECT_TRUE(log.calls.empty()) << full;
        } else if (c.kind == "Rule") {
            // Computed through the filter's own slots: the double form reaches the camera, not this one.
            EXPECT_FALSE(log.called(full)) << full;
        } else if (own.count(c.name)) {
            EXPECT_TRUE(log.calls.empty()) << full;
        } else if (c.name == "put_BitDepth") {
            EXPECT_EQ(r, S_OK); // an 8-bit camera (the answer 7 of get_MaxBitDepth) changes nothing
            EXPECT_FALSE(log.called(full));
        } else if (c.name == "LoadPreset") {
            EXPECT_EQ(r, kAnswer);
            // Asks only that the slot was reached, not that it was the single call, unlike the
            // plain forwarding below.
            EXPECT_TRUE(log.called(full));
        } else {
            ++forwarded;
            // Normally 7, but 0 for get_StillResolutionNumber, which the fake object scripts;
            // answerOf covers both cases.
            EXPECT_EQ(r, log.answerOf(full)) << full;
            // An ASSERT and not an EXPECT, since the next line reads the first entry and an empty
            // log has none.
            ASSERT_EQ(log.calls.size(), 1u) << full;
            EXPECT_EQ(log.calls[0], full);
        }
    }
    // IVelkor less 31 checked, 4 computed and put_BitDepth; the sister interfaces less 4 own bodies.
    EXPECT_EQ(forwarded, 134 - 31 - 4 - 1 + 35 - 4);
    // The fake object does answer this interface, so the refusal comes from the filter.
    Com<IUnknown> flag = query<IUnknown>(filter.get(), IID_IVelkorProcessFlag);
    EXPECT_FALSE(flag);
}

TEST_F(Forwarding, PinsGoThroughTheFilter) {
    // Has to end at 117: 97 slots of IVelkor and 20 of the sister interfaces a pin answers.
    int forwarded = 0;
    for (const SlotCase& c : allSlots()) {
        const std::string full = c.iface + "::" + c.name;
        log.clear();
        const long long r = c.call(preview.get());
        // The -1 comes from the closure, whose QueryInterface on the pin failed, so no slot was
        // called.
        if (c.iface == "IVelkorProcessFlag" || c.iface == "IVelkorPreset" ||
            c.iface == "IVelkorInternalInternal") {
            EXPECT_EQ(r, -1) << full << " is not answered by a pin";
            continue;
        }
        // The pin answers this one itself, so it has to be caught before the forwarding branch,
        // which would expect 7 and one logged call.
        if (c.iface == "IVelkor" && c.name == "get_MonoMode") {
            EXPECT_EQ(r, S_FALSE);
            EXPECT_TRUE(log.calls.empty());
        } else if (c.iface == "IVelkor" && kChecked.count(c.name)) {
            EXPECT_EQ(r, E_POINTER) << full; // the filter's check
        } else if (c.kind != "Rule" && c.iface != "IVelkorIndex" && c.name != "get_ModelName" &&
                   c.name != "put_BitDepth") {
            ++forwarded;
            EXPECT_EQ(r, log.answerOf(full)) << full;
            // Comparing the whole list checks the name and the count at once: a second call on the
            // way would fail here too.
            EXPECT_EQ(log.calls, std::vector<std::string>{full});
        }
    }
    // IVelkor less the checked, computed, get_MonoMode and put_BitDepth; the pins' sister interfaces less
    // get_ModelName.
    EXPECT_EQ(forwarded, 134 - 31 - 4 - 2 + 6 + 1 + 6 + 5 + 2);
    // The camera index is the filter's.
    Com<IVelkorIndex> index = query<IVelkorIndex>(preview.get(), IID_IVelkorIndex);
    // Checked by hand because the loop skips the index interface. Starting from -1 shows that the
    // 2 was really written; it is the index the fixture made the filter with.
    ASSERT_TRUE(index);
    std::int32_t i = -1;
    EXPECT_EQ(index->get_Index(&i), S_OK);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(index->reserved(), E_NOTIMPL);
    // On the filter get_MonoMode is the camera's answer.
    log.answers["IVelkor::get_MonoMode"] = S_OK;
    Com<IVelkor> cam = query<IVelkor>(filter.get(), IID_IVelkor);
    Com<IVelkor> pinCam = query<IVelkor>(preview.get(), IID_IVelkor);
    // With S_OK scripted the two answers differ, which proves that the pin does not pass the
    // camera's answer on.
    EXPECT_EQ(cam->get_MonoMode(), S_OK);
    EXPECT_EQ(pinCam->get_MonoMode(), S_FALSE);
}

TEST_F(Forwarding, ModelNameIndexAndVignettingConversions) {
    Com<IVelkorSerialNumber> serial = query<IVelkorSerialNumber>(filter.get(), IID_IVelkorSerialNumber);
    char name[64];
    // Filling the buffer first means the end of the string has to be written by get_ModelName: 63
    // characters and a terminator fill the 64 bytes exactly.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(serial->get_ModelName(name), S_OK);
    EXPECT_EQ(std::string(name),
              std::string("A camera with a name longer than sixty-three characters, cut at the buffer's end")
                  .substr(0, 63));
    EXPECT_EQ(serial->get_ModelName(nullptr), E_POINTER);
    Com<IVelkorIndex> index = query<IVelkorIndex>(filter.get(), IID_IVelkorIndex);
    std::int32_t i = -1;
    EXPECT_EQ(index->get_Index(&i), S_OK);
    EXPECT_EQ(i, 2);
    EXPECT_EQ(index->get_Index(nullptr), E_POINTER);

    // The same conversions through the filter and through its pin; both end at the one primary
    // part, so `p` shows the result in either round.
    for (IUnknown* on : {static_cast<IUnknown*>(filter.get()), static_cast<IUnknown*>(preview.get())}) {
        Com<IVelkor> cam = query<IVelkor>(on, IID_IVelkor);
        ASSERT_TRUE(cam);
        ScriptedPrimary& p = provider.object.primary;
        EXPECT_EQ(cam->put_VignetAmountInt(50), kAnswer); // the double form's answer
        // 50 becomes about 0.5236. The comparison allows a few units in the last place, as the
        // order of the multiplications may round differently.
        EXPECT_DOUBLE_EQ(p.amount, 50 * 3.14159265358979323846 / 180 * 0.6);
        std::int32_t v = 0;
        EXPECT_EQ(cam->get_VignetAmountInt(&v), S_OK);
        EXPECT_EQ(v, 49); // 49.99999999999999, truncated
        cam->put_VignetAmountInt(33);
        cam->get_VignetAmountInt(&v);
        // Not every value loses one on the way back: 33 survives the same truncation that turns 50
        // into 49.
        EXPECT_EQ(v, 33);
        EXPECT_EQ(cam->put_VignetStartInt(25), kAnswer);
        // 0.0625 is a power of two and so exact in a double, which allows a plain equality here.
        EXPECT_EQ(p.start, 0.0625);
        EXPECT_EQ(cam->get_VignetStartInt(&v), S_OK);
        EXPECT_EQ(v, 25);
    }
}

TEST_F(Forwarding, BitDepthChangesOnlyBetweenEightBitsAndMoreAndReportsRefusals) {
    Com<IVelkor> cam = query<IVelkor>(filter.get(), IID_IVelkor);
    ScriptedPrimary& p = provider.object.primary;
    log.answers["IVelkor::get_MaxBitDepth"] = 8;
    EXPECT_EQ(cam->put_BitDepth(1), S_OK);
    EXPECT_FALSE(log.called("IVelkor::put_BitDepth")); // an 8-bit camera changes nothing
    log.answers["IVelkor::get_MaxBitDepth"] = 12;
    // A non-zero depth stands for more than eight bits, so going from 2 to 1 is no change of mode
    // and must not reach the camera.
    p.depth = 2;
    EXPECT_EQ(cam->put_BitDepth(1), S_OK);
    EXPECT_FALSE(log.called("IVelkor::put_BitDepth")); // both non-zero
    log.answers["IVelkor::put_BitDepth"] = E_INVALIDARG;
    // Going from 2 to 0 crosses between the modes, so this is the first request that reaches the
    // camera, and its refusal has to come back unchanged.
    EXPECT_EQ(cam->put_BitDepth(0), E_INVALIDARG); // a refused change is reported
    EXPECT_EQ(p.depth, 2);
    log.answers["IVelkor::put_BitDepth"] = S_OK;
    EXPECT_EQ(cam->put_BitDepth(0), S_OK);
    EXPECT_EQ(p.depth, 0);
}

TEST(ForwardingWithoutCameraObject, EverySlotAnswersUnexpectedOrZeroForACountOrMaximum) {
    // Declared before the filter, so the filter is destroyed first, while the provider is still in
    // place.
    ProviderScope scope; // a camera source with no camera object behind it
    HRESULT hr = E_FAIL;
    Com<IBaseFilter> filter = makeFilter(0, &hr);
    ASSERT_EQ(hr, S_OK);
    for (const SlotCase& c : allSlots()) {
        if (c.iface == "IVelkorProcessFlag") continue;
        const long long r = c.call(filter.get());
        const std::string full = c.iface + "::" + c.name;
        // The order of the branches follows the order of the checks: a null pointer on a listed
        // slot gives E_POINTER even with no camera, so this has to be asked before the zero and
        // E_UNEXPECTED cases.
        if (c.iface == "IVelkor" && kChecked.count(c.name))
            EXPECT_EQ(r, E_POINTER) << full; // before the camera check
        else if (c.iface == "IVelkorIndex")
            EXPECT_EQ(r, c.name == "reserved" ? E_NOTIMPL : E_POINTER) << full;
        else if (c.name == "get_ModelName")
            EXPECT_EQ(r, E_POINTER) << full;
        else if (zeroWithoutCamera(c.name))
            EXPECT_EQ(r, 0) << full;
        else
            EXPECT_EQ(r, E_UNEXPECTED) << full;
    }
    // get_Size passes its null pointers on: no camera object, so E_UNEXPECTED rather than E_POINTER.
    Com<IVelkor> cam;
    filter->QueryInterface(IID_IVelkor, cam.outVoid());
    EXPECT_EQ(cam->get_Size(nullptr, nullptr), E_UNEXPECTED);
    // get_Hue is refused for its null pointer before the missing camera is noticed, in contrast to
    // get_Size above.
    EXPECT_EQ(cam->get_Hue(nullptr), E_POINTER);
}

} // namespace
} // namespace dshowtest
