/*
 * Builds the simulated board, the pipeline link and the device object that a Sorrel model test
 * runs against, and picks register writes out of recorded traces. A rig grows in steps: `rig`
 * constructs it unopened, `openRig` opens the device, and `startRig` sets the pixel format before
 * starting it. The last two clear the trace, so a test sees just the traffic it causes. The boards
 * of one test share that trace, and `sorrels_` owns the rigs.
 */
#include "tests/models/sorrel_fixture.h"

#include <stdexcept>
#include <string>

namespace stest {

const SorrelCase& Sorrel(const char* name) {
    for (const SorrelCase& m : kSorrels)
        if (std::string(m.name) == name) return m;
    throw std::runtime_error(name);
}

// The product ID must be in the model table, since the looked-up row is dereferenced unchecked.
// The link comes before the device, whose constructor takes it, and is attached to the finished
// device afterwards.
SorrelRig& SorrelTest::rig(const SorrelCase& model) {
    auto r = std::make_unique<SorrelRig>();
    r->model = &model;
    r->info = FindModelByProductId(model.pid)->info;
    r->cam = &sim::AddSorrelCamera(host, model.pid, model.family, model.mono, model.ready, &r->board);
    r->cam->setTraceSink([this](const TraceEvent& e) { trace.add(e); });
    r->link = std::make_unique<StandalonePipeline>(r->info);
    r->skip = std::make_unique<StandaloneSkip>(r->link->ResolutionIndexByte());
    const plat::wstring16 id = r->cam->id();
    const std::string name = model.name;
    // Whole names are compared, so "CSorrel1C" does not also match "CSorrel1CV2"; the " USB2" row
    // builds the same class with its own `info`.
    auto is = [&name](const char* stem) { return name == stem || name == std::string(stem) + " USB2"; };
    CSorrel* dev = nullptr;
    if (is("CSorrel1CV2"))
        dev = new CSorrel1CV2(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel1MV2"))
        dev = new CSorrel1MV2(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel1M")) dev = new CSorrel1M(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel1C")) dev = new CSorrel1C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel2C"))
        dev = new CSorrel2C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte(), *r->skip);
    if (is("CSorrel3C")) dev = new CSorrel3C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel4M")) dev = new CSorrel4M(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel4C")) dev = new CSorrel4C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel5M")) dev = new CSorrel5M(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (is("CSorrel5C")) dev = new CSorrel5C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
    if (!dev) throw std::runtime_error(name);
    r->dev.reset(dev);
    r->link->Attach(dev);
    // The vector holds pointers, so references returned earlier stay valid when it grows.
    sorrels_.push_back(std::move(r));
    return *sorrels_.back();
}

SorrelRig& SorrelTest::openRig(const SorrelCase& model) {
    SorrelRig& r = rig(model);
    EXPECT_EQ(r.dev->DevOpenUSB(), S_OK);
    trace.clear();
    return r;
}

SorrelRig& SorrelTest::startRig(const SorrelCase& model, int resolution, std::uint8_t format) {
    SorrelRig& r = openRig(model);
    r.link->SetPixelFormat(format);
    EXPECT_EQ(r.dev->StartCamera(resolution), S_OK);
    trace.clear();
    return r;
}

std::vector<TraceEvent> Writes(const std::vector<TraceEvent>& trace) {
    std::vector<TraceEvent> out;
    for (const TraceEvent& e : trace)
        if (e.kind == TraceEvent::Write || e.kind == TraceEvent::Sensor) out.push_back(e);
    return out;
}

long LastWrite(const std::vector<TraceEvent>& trace, TraceEvent::Kind kind, std::uint16_t reg) {
    long v = -1;
    for (const TraceEvent& e : trace)
        if (e.kind == kind && e.reg == reg) v = e.value;
    return v;
}

} // namespace stest
