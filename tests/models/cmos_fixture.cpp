/*
 * Builds the simulated camera, pipeline link and device object that a model test drives, and
 * offers lookups over the case tables, the trace and a frame. Set-up is layered: start calls open,
 * which calls make, and both outer steps clear the shared trace so that a test sees just the
 * traffic it causes itself.
 */
#include "tests/models/cmos_fixture.h"

#include "core/catalog/model_table.h"
#include "sim/boards/model_boards.h"

#include <stdexcept>
#include <string>

namespace ctest {

const CmosCase& Case(const char* name) {
    for (const CmosCase& m : kDialectModels)
        if (std::string(m.name) == name) return m;
    for (const CmosCase& m : kSonyModels)
        if (std::string(m.name) == name) return m;
    throw std::runtime_error(name);
}

// Later matches overwrite earlier ones. The request is compared too, because sensor registers and
// board words may share a number.
long Last(const std::vector<TraceEvent>& trace, std::uint16_t reg, std::uint8_t request) {
    long v = -1;
    for (const TraceEvent& e : trace)
        if (e.kind == TraceEvent::Write && e.request == request && e.reg == reg) v = e.value;
    return v;
}

::testing::AssertionResult FirstRowIsPattern(const FrameSlot& slot, std::uint32_t width, std::uint32_t height,
                                             std::uint8_t format, std::uint32_t bayer) {
    sim::FrameFormat f;
    f.width = width;
    f.height = height;
    f.bits = format ? 12 : 8;
    f.bytesPerSample = format ? 2 : 1;
    f.bayer = bayer;
    // For a width of 1280 this samples columns 0, 7, 640 and 1279; the width must be at least 8 to
    // keep column 7 inside the row.
    for (std::uint32_t x : {0u, 7u, width / 2, width - 1}) {
        const std::uint32_t v =
            format ? reinterpret_cast<const std::uint16_t*>(slot.buffer)[x] : slot.buffer[x];
        if (v != sim::PatternSample(f, x, 0))
            return ::testing::AssertionFailure()
                   << "column " << x << ": " << v << " for " << sim::PatternSample(f, x, 0);
    }
    return ::testing::AssertionSuccess();
}

CmosRig& CmosTest::make(const CmosCase& m) {
    auto rig = std::make_unique<CmosRig>();
    rig->model = &m;
    rig->info = FindModelByProductId(m.pid)->info;
    rig->cam = sim::AddModelCamera(host, m.pid, m.revision);
    // Installed before the device is constructed; rigs made in the same test append to one trace.
    rig->cam->setTraceSink([this](const TraceEvent& e) { trace.add(e); });
    rig->link = std::make_unique<CmosLink>(rig->info);
    const plat::wstring16 id = rig->cam->id();
    CmosLink& l = *rig->link;
    // Points into the link, so the link must outlive the device; CmosRig declares it first and
    // therefore destroys it last.
    std::uint8_t* res = l.ResolutionIndexByte();
    CCmosModel* dev = nullptr;
    switch (m.kind) {
    case Kind::Ulmo1M:
        dev = new CUlmo1M(rig->info, id.c_str(), l, res);
        break;
    case Kind::Ulmo1MV3:
        dev = new CUlmo1MV3(rig->info, id.c_str(), l, res);
        break;
    case Kind::Ulmo1C:
        dev = new CUlmo1C(rig->info, id.c_str(), l, res);
        break;
    case Kind::Ulmo1CV2:
        dev = new CUlmo1CV2(rig->info, id.c_str(), l, res);
        break;
    case Kind::Ulmo1CV3:
        dev = new CUlmo1CV3(rig->info, id.c_str(), l, res);
        break;
    case Kind::Yarrow1M:
        dev = new CYarrow1M(rig->info, id.c_str(), l, res);
        break;
    case Kind::Yarrow1C:
        dev = new CYarrow1C(rig->info, id.c_str(), l, res);
        break;
    case Kind::Yarrow2M:
        dev = new CYarrow2M(rig->info, id.c_str(), l, res);
        break;
    case Kind::Yarrow2C:
        dev = new CYarrow2C(rig->info, id.c_str(), l, res);
        break;
    case Kind::Yarrow1CX:
        dev = new CYarrow1CX(rig->info, id.c_str(), l, res, l);
        break;
    }
    rig->dev.reset(dev);
    // Copies defaults out of the device's spec, so it has to follow construction, and a new Kind
    // needs its own case above.
    l.Attach(dev);
    // The vector owns pointers, so returned references survive later growth.
    cmos_.push_back(std::move(rig));
    return *cmos_.back();
}

CmosRig& CmosTest::open(const CmosCase& m) {
    CmosRig& r = make(m);
    EXPECT_EQ(r.dev->DevOpenUSB(), S_OK);
    trace.clear();
    return r;
}

CmosRig& CmosTest::start(const CmosCase& m, int resolution, std::uint8_t format) {
    CmosRig& r = open(m);
    // Set before StartCamera, since the link's Is16BitFormat derives its answer from this field.
    r.link->pixelFormat = format;
    EXPECT_EQ(r.dev->StartCamera(resolution), S_OK);
    trace.clear();
    return r;
}

} // namespace ctest
