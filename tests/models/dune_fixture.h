// Set-up of the tests of the Kelp3, Kelp4 and Dune models: a simulated camera of their board and the device
// part on a standalone pipeline link, on the model tests' virtual time and trace.
#pragma once

#include "models/dune_board/dune_board.h"
#include "sim/boards/dune_board.h"
#include "tests/models/model_fixture.h"

namespace mtest {

// One catalog row. The name must begin with one of the six class names, since makeDune picks the
// device class by that prefix; the camera test only opens and closes rows with usb3 false.
struct DuneCase {
    const char* name;
    std::uint16_t pid;
    dune::Group group;
    bool mono;
    bool usb3;
};
// Order matters: kDuneUsb3 picks the even indexes, so each USB 3.0 row stands directly before its
// USB 2.0 row.
inline const DuneCase kDuneModels[] = {
    {"CKelp3C", 0x12b7, dune::Group::Kelp3, false, true},
    {"CKelp3C USB2", 0x12b8, dune::Group::Kelp3, false, false},
    {"CKelp3M", 0x12bf, dune::Group::Kelp3, true, true},
    {"CKelp3M USB2", 0x12c0, dune::Group::Kelp3, true, false},
    {"CKelp4C", 0x12bb, dune::Group::Kelp4C, false, true},
    {"CKelp4C USB2", 0x12bc, dune::Group::Kelp4C, false, false},
    {"CDune1C", 0x12e0, dune::Group::Dune1, false, true},
    {"CDune1C USB2", 0x12e1, dune::Group::Dune1, false, false},
    {"CDune1M", 0x12e2, dune::Group::Dune1, true, true},
    {"CDune1M USB2", 0x12e3, dune::Group::Dune1, true, false},
    {"CDune2C", 0x12e4, dune::Group::Dune2C, false, true},
    {"CDune2C USB2", 0x12e5, dune::Group::Dune2C, false, false},
};
// The USB 3.0 row of each of the six models.
inline const DuneCase* const kDuneUsb3[] = {&kDuneModels[0], &kDuneModels[2], &kDuneModels[4],
                                            &kDuneModels[6], &kDuneModels[8], &kDuneModels[10]};
// The match is on the whole name; an unknown one throws, so a misspelt name cannot run another
// model's case.
inline const DuneCase& DuneModel(const char* name) {
    for (const DuneCase& m : kDuneModels)
        if (std::string(m.name) == name) return m;
    throw std::runtime_error(name);
}

// The device part holds on to the link it was built with, so dev is declared after link and
// destroyed before it. The camera is a plain pointer the rig does not own.
struct DuneRig {
    const DuneCase* model = nullptr;
    const ModelInfo* info = nullptr;
    sim::SimCamera* cam = nullptr;
    std::shared_ptr<sim::DuneBoard> board;
    std::unique_ptr<StandalonePipeline> link;
    std::unique_ptr<CDuneBoard> dev;
};

// The helpers build on each other: makeDune constructs, openedDune also opens, startedDune also
// starts. The last two clear the trace, leaving a test only the events of its own calls.
class DuneTest : public ModelTest {
  protected:
    DuneRig& makeDune(const DuneCase& m) {
        auto r = std::make_unique<DuneRig>();
        r->model = &m;
        r->info = FindModelByProductId(m.pid)->info;
        r->cam = &sim::AddDuneCamera(host, m.pid, &r->board);
        r->cam->setTraceSink([this](const TraceEvent& e) { trace.add(e); });
        r->link = std::make_unique<StandalonePipeline>(r->info);
        const plat::wstring16 id = r->cam->id();
        const std::string n = m.name;
        CDuneBoard* d = nullptr;
        // Matching at position 0 lets "CKelp3C USB2" create the same class as "CKelp3C"; no prefix
        // begins another, so at most one branch runs.
        if (n.rfind("CKelp3C", 0) == 0)
            d = new CKelp3C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
        if (n.rfind("CKelp3M", 0) == 0)
            d = new CKelp3M(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
        if (n.rfind("CKelp4C", 0) == 0)
            d = new CKelp4C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
        if (n.rfind("CDune1C", 0) == 0)
            d = new CDune1C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
        if (n.rfind("CDune1M", 0) == 0)
            d = new CDune1M(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
        if (n.rfind("CDune2C", 0) == 0)
            d = new CDune2C(r->info, id.c_str(), *r->link, r->link->ResolutionIndexByte());
        r->dev.reset(d);
        // The link must exist first because the device's constructor takes it; only then can the
        // link be given the device.
        r->link->Attach(d);
        dunes_.push_back(std::move(r));
        return *dunes_.back();
    }
    DuneRig& openedDune(const DuneCase& m) {
        DuneRig& r = makeDune(m);
        // EXPECT rather than ASSERT, which cannot be used in a function that returns a value.
        EXPECT_EQ(r.dev->DevOpenUSB(), S_OK);
        trace.clear();
        return r;
    }
    DuneRig& startedDune(const DuneCase& m, int resolution = 0) {
        DuneRig& r = openedDune(m);
        EXPECT_EQ(r.dev->StartCamera(resolution), S_OK);
        trace.clear();
        return r;
    }
    void TearDown() override {
        for (auto& r : dunes_)
            r->dev.reset();
    }

    // Held by pointer so that a returned DuneRig& stays valid when a further rig makes the vector
    // grow.
    std::vector<std::unique_ptr<DuneRig>> dunes_;
};

// A bridge write in trace notation: page `page` address `a` := d.
inline TraceEvent B(std::uint8_t page, std::uint8_t a, std::uint8_t d) {
    // B(5, 0xA8, 0x29) becomes register 0x1005 with value 0xA829.
    return W(static_cast<std::uint16_t>(0x1000 + page), static_cast<std::uint16_t>((a << 8) | d));
}
// The same pair inside a bulk register write.
inline TraceEvent BB(std::uint8_t page, std::uint8_t a, std::uint8_t d) {
    return {TraceEvent::Write, 0xDA, static_cast<std::uint16_t>(0x1000 + page),
            static_cast<std::uint16_t>((a << 8) | d)};
}
inline TraceEvent WB(std::uint16_t reg, std::uint16_t value) {
    return {TraceEvent::Write, 0xDA, reg, value};
}
// The start of a bulk register write of `pairs` pairs.
inline TraceEvent Bulk(std::uint16_t pairs) {
    // The count must equal the BB and WB events that follow: Bulk(7) precedes two BB and five WB.
    return {TraceEvent::Request, 0xDA, 0, pairs};
}

} // namespace mtest
