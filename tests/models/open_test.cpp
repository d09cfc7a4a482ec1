// The open sequence of every model against its board, traced whole: ready value, ready limit, the sleep
// before each poll, the FPGA version read, the update-firmware parameter and the stored result.
#include "tests/models/model_fixture.h"

namespace {

using namespace mtest;

struct OpenCase {
    const char* model;
    std::uint16_t readyCode;
    std::uint32_t limitMs;
    bool sleepsBeforePoll; // 100 ms before every read of 0xFFFF
    bool readsVersion;
};
const OpenCase kOpen[] = {
    {"CKelp1CV3", 0x1200, 3000, false, true}, {"CKelp1MV3", 0x1200, 3000, false, true},
    {"CKelp1C", 0x1200, 3000, false, false},  {"CKelp1M", 0x1200, 3000, false, false},
    {"CKelp2C", 0x432A, 2000, true, true},    {"CKelp2M", 0x432A, 2000, true, true},
};

std::size_t count(const std::vector<TraceEvent>& t, const TraceEvent& e) {
    return static_cast<std::size_t>(std::count(t.begin(), t.end(), e));
}

TEST_F(ModelTest, OpenSequenceOfEveryModel) {
    for (const OpenCase& c : kOpen) {
        SCOPED_TRACE(c.model);
        Rig& r = make(Model(c.model), 0x0301);
        trace.clear();
        ASSERT_EQ(r.dev->DevOpenUSB(), S_OK);
        const std::vector<TraceEvent> t = trace.take();
        // The nonce and its 10 ms pause, the system start (revision 0x100 or more: 1, 0, 1), the board ready
        // at the first poll, and the version read; a register read is two requests 1 ms apart.
        Trace expected = {P(0x16, 0, r.cam->nonce()), Sl(10), P(0x01, 0x000F, 1), P(0x01, 0x000F, 0),
                          P(0x01, 0x000F, 1)};
        if (c.sleepsBeforePoll) expected.push_back(Sl(100));
        expected = expected + Trace{R(0xFFFF), Sl(1), R(0xFFFF)};
        if (c.readsVersion) expected = expected + Trace{R(0xFEFF), Sl(1), R(0xFEFF)};
        EXPECT_EQ(t, expected) << Describe(t);
        EXPECT_EQ(count(t, R(0xFEFF)) > 0, c.readsVersion);
        EXPECT_EQ(r.dev->FpgaVersion(), c.readsVersion ? 0x0301 : 0);
        EXPECT_EQ(r.dev->hrusb, S_OK);
    }
}

TEST_F(ModelTest, ACameraThatNeverGetsReadyFailsAfterItsLimit) {
    for (const OpenCase& c : kOpen) {
        SCOPED_TRACE(c.model);
        Rig& r = make(Model(c.model));
        r.cam->setReg(0xFFFF, static_cast<std::uint16_t>(c.readyCode + 1));
        const std::uint64_t t0 = vclock.now();
        EXPECT_EQ(r.dev->DevOpenUSB(), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
        EXPECT_GE(vclock.now() - t0, c.limitMs);
        EXPECT_LE(vclock.now() - t0, c.limitMs + 200);
        // The failure stays: a second open sends nothing and answers it again.
        trace.clear();
        EXPECT_EQ(r.dev->DevOpenUSB(), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
        EXPECT_TRUE(trace.take().empty());
    }
}

TEST_F(ModelTest, UpdateFirmwareEndsThePollAfterTheFirstRead) {
    for (const char* model : {"CKelp1CV3", "CKelp1C", "CKelp2C"}) {
        SCOPED_TRACE(model);
        Rig& r = make(Model(model));
        r.cam->setReg(0xFFFF, 0);
        r.link->updateFw = true;
        trace.clear();
        EXPECT_EQ(r.dev->DevOpenUSB(), S_OK);
        // One register read is two requests with a 1 ms pause.
        EXPECT_EQ(count(trace.take(), R(0xFFFF)), 2u);
    }
}

TEST_F(ModelTest, AFailedReadyReadCountsAsNotReady) {
    Rig& r = make(Model("CKelp1CV3"));
    // Every read fails: the poll must not take a value it never received for the ready code.
    r.cam->failControl(0x0A, plat::kErrorGenFailure, 0xFFFFFFFFu);
    EXPECT_EQ(r.dev->DevOpenUSB(), HRESULT_FROM_WIN32(plat::kErrorGenFailure));
}

} // namespace
