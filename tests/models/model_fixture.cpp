/*
 * Builds a simulated camera with its device part on a standalone link, and turns recorded traces
 * into text and comparisons. The three builders are layered: started calls opened, which calls
 * make, and the outer two clear the trace so a test sees only what follows. Camera events go to
 * the same recorder as the clock's sleeps, which keeps both in one order.
 */
#include "tests/models/model_fixture.h"

#include <cstdio>

namespace mtest {

std::string Describe(const TraceEvent& e) {
    char b[64];
    switch (e.kind) {
    case TraceEvent::Write:
        std::snprintf(b, sizeof b, "W%s %04X=%04X", e.request == 0x0D ? "(0D)" : "", e.reg, e.value);
        break;
    case TraceEvent::Sensor:
        std::snprintf(b, sizeof b, "S %04X=%04X", e.reg, e.value);
        break;
    case TraceEvent::Read:
        std::snprintf(b, sizeof b, "R %04X", e.reg);
        break;
    case TraceEvent::Sleep:
        std::snprintf(b, sizeof b, "Sleep %u", e.value);
        break;
    default:
        // Here reg holds wIndex and value holds wValue, so P(0x01, 0x000F, 1) prints as "Req 01
        // i=000F v=0001".
        std::snprintf(b, sizeof b, "Req %02X i=%04X v=%04X", e.request, e.reg, e.value);
        break;
    }
    return b;
}

std::string Describe(const std::vector<TraceEvent>& t) {
    std::string s;
    for (const TraceEvent& e : t)
        s += Describe(e) + "\n";
    return s;
}

Rig& ModelTest::make(const ModelCase& model, std::uint16_t fpgaVersion) {
    // The rig keeps a reference to the model, so the ModelCase must outlive it, as the entries of
    // kModels do.
    auto rig = std::make_unique<Rig>(model, FindModelByProductId(model.pid)->info);
    // A version of 0 selects 0x300 for Kelp1V3 and 0x102 for Kelp2, but is passed on unchanged for
    // Kelp1Old.
    switch (model.line) {
    case Line::Kelp1V3:
        rig->cam = &sim::AddKelp1Camera(host, model.pid, true, model.mono, fpgaVersion ? fpgaVersion : 0x300,
                                        &rig->kelp1Board);
        break;
    case Line::Kelp1Old:
        rig->cam = &sim::AddKelp1Camera(host, model.pid, false, model.mono, fpgaVersion, &rig->kelp1Board);
        break;
    case Line::Kelp2:
        rig->cam = &sim::AddKelp2Camera(host, model.pid, model.mono, fpgaVersion ? fpgaVersion : 0x102,
                                        &rig->kelp2Board);
        break;
    }
    rig->cam->setTraceSink([this](const TraceEvent& e) { trace.add(e); });
    rig->link = std::make_unique<StandalonePipeline>(rig->info);
    const std::string name = model.name;
    const plat::wstring16 id = rig->cam->id();
    CSonyModel* dev = nullptr;
    if (name.rfind("CKelp1CV3", 0) == 0)
        dev = new CKelp1CV3(rig->info, id.c_str(), *rig->link, rig->link->ResolutionIndexByte());
    if (name.rfind("CKelp1MV3", 0) == 0)
        dev = new CKelp1MV3(rig->info, id.c_str(), *rig->link, rig->link->ResolutionIndexByte());
    // Compared whole because "CKelp1C" is also a prefix of "CKelp1CV3"; a prefix test would
    // replace the device built above.
    if (name == "CKelp1C" || name == "CKelp1C USB2")
        dev = new CKelp1C(rig->info, id.c_str(), *rig->link, rig->link->ResolutionIndexByte());
    if (name == "CKelp1M" || name == "CKelp1M USB2")
        dev = new CKelp1M(rig->info, id.c_str(), *rig->link, rig->link->ResolutionIndexByte());
    if (name.rfind("CKelp2C", 0) == 0)
        dev = new CKelp2C(rig->info, id.c_str(), *rig->link, rig->link->ResolutionIndexByte());
    if (name.rfind("CKelp2M", 0) == 0)
        dev = new CKelp2M(rig->info, id.c_str(), *rig->link, rig->link->ResolutionIndexByte());
    rig->dev.reset(dev);
    rig->link->Attach(dev);
    // The vector holds pointers, so a returned Rig& stays valid when a later make grows it.
    rigs_.push_back(std::move(rig));
    return *rigs_.back();
}

Rig& ModelTest::opened(const ModelCase& model, std::uint16_t fpgaVersion) {
    Rig& r = make(model, fpgaVersion);
    // A failed open is recorded but does not stop the test, and the rig is still returned.
    EXPECT_EQ(r.dev->DevOpenUSB(), S_OK);
    trace.clear();
    return r;
}

Rig& ModelTest::started(const ModelCase& model, int resolution, std::uint16_t fpgaVersion) {
    Rig& r = opened(model, fpgaVersion);
    EXPECT_EQ(r.dev->StartCamera(resolution), S_OK);
    trace.clear();
    return r;
}

::testing::AssertionResult InOrder(const std::vector<TraceEvent>& trace,
                                   const std::vector<TraceEvent>& expected) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        while (at < trace.size() && !(trace[at] == expected[i]))
            ++at;
        if (at == trace.size())
            return ::testing::AssertionFailure()
                   << "event " << i << " (" << Describe(expected[i]) << ") not found in order; trace:\n"
                   << Describe(trace);
        // Step past the match so one event cannot satisfy two expectations: {B, B} against {A, B,
        // A} fails at event 1.
        ++at;
    }
    return ::testing::AssertionSuccess();
}

std::vector<TraceEvent> Only(const std::vector<TraceEvent>& trace,
                             std::initializer_list<std::uint16_t> regs) {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : trace) {
        // Requests also fill reg, with wIndex, so the kind is checked before the register.
        if (e.kind != TraceEvent::Write && e.kind != TraceEvent::Sensor) continue;
        for (std::uint16_t r : regs)
            if (e.reg == r) {
                out.push_back(e);
                // Stops a register listed twice from adding the event twice.
                break;
            }
    }
    return out;
}

} // namespace mtest
