// The camera object's raw device requests as a simulated camera receives them: request code, direction,
// wValue, wIndex and data of each, and how each answer becomes the operation's result (guiding state, block
// status, firmware and hardware versions), with the end request sent only after its wait.
#include "tests/camera/capable_camera.h"
#include "tests/core/usb_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using enginetest::CapableCamera;

// These are the values the recorded direction is compared with: 0 for a request that carries data
// to the device, 1 for one whose answer comes back.
constexpr std::uint8_t kOut = 0, kIn = 1;

// Puts a CapableCamera on a CUsb opened on a simulated camera, so that a call on `cam` ends as a
// control request in the log of `sc`. A test fills `replies` and sets `failing` before the call,
// then reads the log, `arrivals` or the return value.
class CameraRawRequests : public usbtest::UsbTest {
  protected:
    void SetUp() override {
        sc = &addCamera();
        usb = std::make_unique<CUsb>(&resolution, 0x1000, 1, &fakes::Plain8BitModel(), sc->id().c_str());
        ASSERT_EQ(usb->OpenStreaming(), S_OK);
        usb->hrusb = S_OK;
        cam = std::make_unique<CapableCamera>(fakes::Plain8BitModel());
        // The camera gets a plain pointer; `usb` stays the owner.
        cam->device = usb.get();
        // The answers of the requests under test: the reply bytes given per code, or a failure.
        sc->setRequestHook(
            [this](const sim::ControlRecord& rq, std::vector<std::uint8_t>& reply, std::uint32_t& error) {
                // The arrival is noted before the lookup, so codes without a reply get one too. A
                // repeated code keeps only its latest time.
                arrivals[rq.bRequest] = clock.now();
                const auto it = replies.find(rq.bRequest);
                // An absent code is declined, while a code present with an empty vector is
                // answered successfully with no bytes.
                if (it == replies.end()) return false;
                // The reply bytes are filled in even when failing, so a failed request can carry a
                // byte that would otherwise read as success.
                if (failing) error = 31; // ERROR_GEN_FAILURE
                reply = it->second;
                return true;
            });
    }
    void TearDown() override {
        // The camera goes before `usb` because it still points at that object.
        cam.reset();
        sc->setRequestHook(nullptr); // the device's close must not reach the answers of this fixture
        usb.reset();
    }

    // The one request of `code` since the logs were last cleared.
    sim::ControlRecord only(std::uint8_t code) {
        const auto rq = usbtest::requestsOf(*sc, code);
        EXPECT_EQ(rq.size(), 1u) << "requests 0x" << std::hex << unsigned{code};
        // An EXPECT does not leave the function, so an empty result needs this default record;
        // front() on an empty vector would be undefined.
        return rq.empty() ? sim::ControlRecord{} : rq.front();
    }

    sim::SimCamera* sc = nullptr;
    std::unique_ptr<CUsb> usb;
    std::unique_ptr<CapableCamera> cam;
    std::map<std::uint8_t, std::vector<std::uint8_t>> replies;
    std::map<std::uint8_t, std::uint64_t> arrivals;
    bool failing = false;
};

// Each request as the device sees it.
TEST_F(CameraRawRequests, CodesDirectionsAndValues) {
    struct Case {
        const char* what;
        std::function<void(CapableCamera&)> call;
        std::uint8_t code, direction;
        std::uint16_t wValue, wIndex;
        std::vector<std::uint8_t> outData;
    };
    // The block write sends this buffer and the block read receives into it. The write comes first
    // in the table, so it sends 9, 8, 7, 6 whatever the read leaves here.
    std::uint8_t block[4] = {9, 8, 7, 6};
    char version[16] = {};
    // Some requests are reached by two routes: the casts choose which base's ST4PlusGuideState
    // runs, and option 34 must send the same request as DeviceReset. The block address travels in
    // wIndex, while the pipe number given to wake_Pipe travels in wValue.
    const std::vector<Case> cases = {
        {"wake the interrupt pipe", [](CapableCamera& c) { c.wake_Pipe(7); }, 0x36, kOut, 7, 0, {}},
        {"block status", [](CapableCamera& c) { c.get_BlockStatus(); }, 0x34, kIn, 0, 0, {}},
        {"end request", [](CapableCamera& c) { c.send_EndRequest(); }, 0xFE, kOut, 0, 0, {}},
        {"firmware version", [&](CapableCamera& c) { c.get_FwVersion(version); }, 0x1E, kIn, 0, 0, {}},
        {"hardware version", [&](CapableCamera& c) { c.get_HwVersion(version); }, 0x1F, kIn, 0, 0, {}},
        {"guiding state",
         [](CapableCamera& c) { static_cast<VelkorImplBase&>(c).ST4PlusGuideState(); },
         0x81,
         kIn,
         0,
         0,
         {}},
        {"guiding state, second interface",
         [](CapableCamera& c) { static_cast<IVelkorST4&>(c).ST4PlusGuideState(); },
         0x81,
         kIn,
         0,
         0,
         {}},
        {"device reset", [](CapableCamera& c) { c.DeviceReset(); }, 0x30, kOut, 0, 0, {}},
        {"device reset option", [](CapableCamera& c) { c.put_Option(34, 0); }, 0x30, kOut, 0, 0, {}},
        {"block write",
         [&](CapableCamera& c) { c.write_Block(block, 4, 0x1234); },
         0x31,
         kOut,
         0,
         0x1234,
         {9, 8, 7, 6}},
        {"block read", [&](CapableCamera& c) { c.read_Block(block, 4, 0x4321); }, 0x32, kIn, 0, 0x4321, {}},
        {"block select", [](CapableCamera& c) { c.put_BlockSelect(0xA5); }, 0x35, kOut, 0, 0xA5, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Every code in the table is answered, with no bytes. The return values are ignored here,
        // since an empty answer makes some calls fail, such as the version reads.
        for (std::uint8_t code : {0x36, 0x34, 0xFE, 0x1E, 0x1F, 0x81, 0x30, 0x31, 0x32, 0x35})
            replies[code] = {};
        // Drops the requests of opening and of the previous case; the counts below depend on it.
        sc->clearLogs();
        c.call(*cam);
        const sim::ControlRecord r = only(c.code);
        EXPECT_EQ(r.direction, c.direction);
        EXPECT_EQ(r.wValue, c.wValue);
        EXPECT_EQ(r.wIndex, c.wIndex);
        // For requests towards the host `outData` has no meaning and is not compared.
        if (c.direction == kOut) {
            EXPECT_EQ(r.data, c.outData);
        }
        EXPECT_EQ(sc->controlLog().size(), 1u); // nothing else went to the device
    }
}

// The end request goes out 30 ms after the call, not before.
TEST_F(CameraRawRequests, EndRequestWaitsFirst) {
    replies[0xFE] = {};
    const std::uint64_t called = clock.now();
    EXPECT_EQ(cam->send_EndRequest(), S_OK);
    // The count is checked first because operator[] on a missing code would insert a time of 0.
    ASSERT_EQ(arrivals.count(0xFE), 1u);
    EXPECT_EQ(arrivals[0xFE], called + 30);
}

// How each answer becomes the result.
TEST_F(CameraRawRequests, AnswersBecomeResults) {
    // Both references are to the same object, but the answers differ by interface: guiding is 1
    // through the first and S_OK, which is 0, through the second, where not guiding is S_FALSE,
    // which is 1.
    auto& st4 = static_cast<VelkorImplBase&>(*cam);
    auto& st4b = static_cast<IVelkorST4&>(*cam);
    struct Case {
        const char* what;
        std::uint8_t code;
        std::vector<std::uint8_t> reply;
        bool fail;
        std::function<std::int64_t()> call;
        // Wide enough for both plain states and HRESULTs; a negative code such as E_PENDING keeps
        // its sign on both sides of the comparison.
        std::int64_t result;
    };
    // The failing cases carry the byte that would mean guiding (1) or ready (0), so their results
    // can only come from the error. Error 31 comes back from wake and end request as
    // HRESULT_FROM_WIN32(31), 0x8007001F, whereas a failed block status reads as still pending.
    const std::vector<Case> cases = {
        {"guiding", 0x81, {1}, false, [&] { return std::int64_t{st4.ST4PlusGuideState()}; }, 1},
        {"guiding (any byte but 0)",
         0x81,
         {0x80},
         false,
         [&] { return std::int64_t{st4.ST4PlusGuideState()}; },
         1},
        {"not guiding", 0x81, {0}, false, [&] { return std::int64_t{st4.ST4PlusGuideState()}; }, 0},
        {"guiding state failed", 0x81, {1}, true, [&] { return std::int64_t{st4.ST4PlusGuideState()}; }, 0},
        {"guiding, second interface",
         0x81,
         {1},
         false,
         [&] { return std::int64_t{st4b.ST4PlusGuideState()}; },
         S_OK},
        {"not guiding, second interface",
         0x81,
         {0},
         false,
         [&] { return std::int64_t{st4b.ST4PlusGuideState()}; },
         S_FALSE},
        {"failed, second interface",
         0x81,
         {1},
         true,
         [&] { return std::int64_t{st4b.ST4PlusGuideState()}; },
         S_FALSE},
        {"block ready", 0x34, {0}, false, [&] { return std::int64_t{cam->get_BlockStatus()}; }, S_OK},
        {"block busy", 0x34, {3}, false, [&] { return std::int64_t{cam->get_BlockStatus()}; }, E_PENDING},
        {"block status without its byte",
         0x34,
         {},
         false,
         [&] { return std::int64_t{cam->get_BlockStatus()}; },
         E_PENDING},
        {"block status failed",
         0x34,
         {0},
         true,
         [&] { return std::int64_t{cam->get_BlockStatus()}; },
         E_PENDING},
        {"wake", 0x36, {}, false, [&] { return std::int64_t{cam->wake_Pipe(1)}; }, S_OK},
        {"wake failed",
         0x36,
         {},
         true,
         [&] { return std::int64_t{cam->wake_Pipe(1)}; },
         HRESULT_FROM_WIN32(31)},
        {"end request failed",
         0xFE,
         {},
         true,
         [&] { return std::int64_t{cam->send_EndRequest()}; },
         HRESULT_FROM_WIN32(31)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Leaves the hook answering only the code of this case.
        replies.clear();
        replies[c.code] = c.reply;
        failing = c.fail;
        EXPECT_EQ(c.call(), c.result);
    }
}

// The versions: what the device sent, terminated; nothing sent is a failure.
TEST_F(CameraRawRequests, VersionTexts) {
    struct Case {
        std::uint8_t code;
        std::string reply;
        HRESULT result;
        std::string text;
    } cases[] = {
        {0x1E, "1.2.3", S_OK, "1.2.3"},
        {0x1F, "HW-7", S_OK, "HW-7"},
        {0x1E, "", E_FAIL, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        replies.clear();
        // The bytes are copied without a terminating zero, so "1.2.3" is sent as exactly five
        // bytes.
        replies[c.code] = std::vector<std::uint8_t>(c.reply.begin(), c.reply.end());
        char text[16];
        // With the buffer full of 'x', the zero after the text must be written by the call: for
        // "1.2.3" that is text[5].
        std::memset(text, 'x', sizeof text);
        const HRESULT hr = c.code == 0x1E ? cam->get_FwVersion(text) : cam->get_HwVersion(text);
        EXPECT_EQ(hr, c.result);
        // After a failure the buffer may hold no terminator, so it is read as a string only on
        // success.
        if (hr == S_OK) {
            EXPECT_EQ(std::string(text), c.text);
        }
        // Takes the latest request of this code, as the first case runs without the log having
        // been cleared.
        const sim::ControlRecord r = usbtest::requestsOf(*sc, c.code).back();
        EXPECT_EQ(r.direction, kIn);
        sc->clearLogs();
    }
    // The empty 0x1E reply of the last case is still in place and would give E_FAIL, so E_POINTER
    // has to come from the null destination.
    EXPECT_EQ(cam->get_FwVersion(nullptr), E_POINTER);
}

} // namespace
