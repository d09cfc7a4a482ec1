// The preset page's list model against a camera's preset list: rows and buttons, every operation, refused
// renames and imports, and a refused write that leaves the page with the camera's list.
#include "pages/model/preset_list_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using pages::PresetListModel;

plat::wstring16 W(const char* s) {
    return plat::toWide(s);
}

PresetRecord Named(const char* name, std::uint8_t speed = 1) {
    PresetRecord r{};
    plat::wideCopy(r.name, PresetRecord::kNameChars, W(name));
    r.speed = speed;
    r.binning = 1;
    return r;
}

// A record named `name` whose name field carries `after` behind its terminator, as a preset file or a list
// another program gave the camera can: only the units before the terminator are the name.
PresetRecord NamedWithBytesAfter(const char* name, const char* after) {
    PresetRecord r = Named(name);
    const plat::wstring16 tail = W(after);
    std::copy(tail.begin(), tail.end(), r.name + plat::wideLength(r.name, PresetRecord::kNameChars) + 1);
    return r;
}

#define LVX_FAKE_SLOT(iface, kind, result, type, name, params, args)                                         \
    type name params override {                                                                              \
        LVX_SLOT_NONE_##result                                                                               \
    }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
struct PresetNothing : IVelkorPreset {
    LVX_SLOTS_IVelkorPreset(LVX_FAKE_SLOT)
};
#pragma GCC diagnostic pop
#undef LVX_FAKE_SLOT

// A camera's preset list as the camera keeps it: SavePreset refuses empty and repeated names, put_Presets
// can be made to fail.
struct FakePresets final : PresetNothing {
    std::vector<PresetRecord> list;
    plat::wstring16 key = W("Kelp1C");
    int putAnswer = 0;
    int puts = 0;
    std::vector<std::int32_t> loads, overwrites;

    HRESULT QueryInterface(const GUID&, void**) override { return E_NOINTERFACE; }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    std::int32_t get_PresetCount() override { return static_cast<std::int32_t>(list.size()); }
    HRESULT get_PresetModelName(plat::wchar16* name) override {
        plat::wideCopy(name, 64, key);
        return S_OK;
    }
    HRESULT get_Preset(std::uint32_t i, PresetRecord* r) override {
        if (i >= list.size()) return E_INVALIDARG;
        *r = list[i];
        return S_OK;
    }
    std::int32_t SavePreset(const plat::wchar16* name) override {
        if (!name[0]) return PRESET_E_EMPTY_NAME;
        for (const auto& r : list)
            if (plat::wstring16(r.name) == name) return PRESET_E_SAME_NAME;
        PresetRecord r = Named("");
        plat::wideCopy(r.name, PresetRecord::kNameChars, name);
        list.push_back(r);
        return 0;
    }
    std::int32_t LoadPreset(std::int32_t i) override { return loads.push_back(i), 0; }
    std::int32_t OverwritePreset(std::uint32_t i) override {
        overwrites.push_back(static_cast<std::int32_t>(i));
        list.at(i).speed = 9;
        return 0;
    }
    std::int32_t put_Presets(const PresetRecord* records, std::uint32_t count) override {
        ++puts;
        if (putAnswer < 0) return putAnswer;
        list.assign(records, records + count);
        return 0;
    }
};

std::vector<plat::wstring16> Names(const PresetListModel& m) {
    std::vector<plat::wstring16> out;
    for (std::size_t r = 1; r <= m.Count(); ++r)
        out.push_back(m.NameOfRow(static_cast<int>(r)));
    return out;
}

fs::path TempFile(const char* name) {
    return fs::temp_directory_path() / ("lvx-presetpage-" + std::to_string(::getpid()) + "-" + name);
}

TEST(PresetButtons, StatesBySelectionRowAndCount) {
    struct Case {
        int s, r;
        std::size_t n;
        bool load, edit, move, exp;
    } cases[] = {
        {0, -1, 0, false, false, false, false}, // only "Factory Settings": nothing to export
        {1, 0, 0, true, false, false, false},   // factory row: load only
        {1, 0, 3, true, false, false, true},    {1, 1, 1, true, true, false, true},
        {1, 2, 2, true, true, true, true},      {0, -1, 2, false, false, false, true},
        {2, 1, 2, false, false, false, true},
    };
    for (const auto& c : cases) {
        const auto b = pages::PresetButtonStates(c.s, c.r, c.n);
        EXPECT_EQ(b.load, c.load) << c.s << " " << c.r << " " << c.n;
        EXPECT_EQ(b.overwrite, c.edit);
        EXPECT_EQ(b.rename, c.edit);
        EXPECT_EQ(b.remove, c.edit);
        EXPECT_EQ(b.up, c.move);
        EXPECT_EQ(b.down, c.move);
        EXPECT_EQ(b.exportFile, c.exp);
    }
}

TEST(PresetList, RowsSaveLoadOverwrite) {
    FakePresets cam;
    PresetListModel m;
    m.Connect(&cam);
    EXPECT_EQ(m.Count(), 0u);
    EXPECT_EQ(PresetListModel::IndexText(0), W("1"));
    EXPECT_EQ(m.Save(W("night")), 0);
    EXPECT_EQ(m.Save(W("moon")), 0);
    EXPECT_EQ(m.Save(W("night")), PRESET_E_SAME_NAME);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("night"), W("moon")}));
    EXPECT_EQ(PresetListModel::IndexText(2), W("3"));
    // Names longer than a record holds are cut to 127 characters.
    EXPECT_EQ(m.Save(plat::wstring16(200, u'x')), 0);
    EXPECT_EQ(m.NameOfRow(3).size(), 127u);
    EXPECT_EQ(m.Load(0), 0); // the factory row loads index -1
    EXPECT_EQ(m.Load(2), 0);
    EXPECT_EQ(cam.loads, (std::vector<std::int32_t>{-1, 1}));
    EXPECT_EQ(m.Overwrite(0), 0); // the factory row is not a preset
    EXPECT_EQ(m.Overwrite(1), 0);
    EXPECT_EQ(cam.overwrites, (std::vector<std::int32_t>{0}));
    EXPECT_EQ(m.List()[0].speed, 9); // the list was read again
}

TEST(PresetList, MovesAndRemovalSelectTheMovedRow) {
    FakePresets cam;
    cam.list = {Named("a"), Named("b"), Named("c")};
    PresetListModel m;
    m.Connect(&cam);
    int select = 0;
    EXPECT_EQ(m.Up(1, &select), 0); // the first preset cannot move up
    EXPECT_EQ(select, 1);
    EXPECT_EQ(cam.puts, 0);
    EXPECT_EQ(m.Down(3, &select), 0); // nor the last one down
    EXPECT_EQ(cam.puts, 0);
    EXPECT_EQ(m.Up(3, &select), 0);
    EXPECT_EQ(select, 2);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("a"), W("c"), W("b")}));
    EXPECT_EQ(m.Down(1, &select), 0);
    EXPECT_EQ(select, 2);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("c"), W("a"), W("b")}));
    EXPECT_EQ(m.Remove(2, &select), 0);
    EXPECT_EQ(select, -1);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("c"), W("b")}));
    EXPECT_EQ(m.Remove(1, &select), 0);
    EXPECT_EQ(m.Remove(1, &select), 0);
    EXPECT_EQ(cam.list.size(), 0u); // the empty list reaches the camera as well
    EXPECT_EQ(cam.puts, 5);
}

TEST(PresetList, RenameRefusesCollisionsAndEmptyNames) {
    FakePresets cam;
    cam.list = {Named("a"), Named("b")};
    PresetListModel m;
    m.Connect(&cam);
    EXPECT_EQ(m.Rename(2, W("a")), PRESET_E_SAME_NAME);
    EXPECT_EQ(m.Rename(2, W("")), PRESET_E_EMPTY_NAME);
    EXPECT_EQ(cam.puts, 0);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("a"), W("b")}));
    EXPECT_EQ(m.Rename(2, W("b")), 0); // its own name again
    EXPECT_EQ(m.Rename(2, W("z")), 0);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("a"), W("z")}));
    EXPECT_EQ(plat::wstring16(cam.list[1].name), W("z"));
}

// The camera's list and a preset file may carry bytes after a name's terminator: the row shows the name
// before it, and a rename or an import that repeats that name is refused.
TEST(PresetList, NamesEndAtTheirTerminator) {
    FakePresets cam;
    cam.list = {NamedWithBytesAfter("a", "junk"), Named("b")};
    PresetListModel m;
    m.Connect(&cam);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("a"), W("b")}));
    EXPECT_EQ(m.Rename(2, W("a")), PRESET_E_SAME_NAME);
    EXPECT_EQ(cam.puts, 0);
    EXPECT_EQ(m.Rename(1, W("a")), 0); // its own name again

    const fs::path file = TempFile("after-the-end.pgt");
    const plat::wstring16 path = W(file.string().c_str());
    const auto import = [&](const PresetList& list) {
        std::uint32_t size = 0;
        std::uint8_t* block = PresetSerialize(list, cam.key.c_str(), &size);
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        std::fwrite(block, 1, size, f);
        std::fclose(f);
        std::free(block);
        return m.Import(path);
    };
    const int puts = cam.puts;
    EXPECT_EQ(import({Named("x"), NamedWithBytesAfter("x", "y")}), PRESET_E_SAME_NAME);
    EXPECT_EQ(cam.puts, puts);
    EXPECT_EQ(import({NamedWithBytesAfter("x", "1"), NamedWithBytesAfter("y", "1")}), PRESET_OK);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("x"), W("y")}));
    fs::remove(file);
}

// A camera that refuses the new list: the page goes on showing the camera's list, not its own edit.
TEST(PresetList, RefusedWriteLeavesTheCamerasList) {
    FakePresets cam;
    cam.list = {Named("a"), Named("b")};
    PresetListModel m;
    m.Connect(&cam);
    cam.putAnswer = PRESET_E_GENERIC;
    int select = 0;
    EXPECT_EQ(m.Rename(1, W("x")), PRESET_E_GENERIC);
    EXPECT_EQ(m.Remove(1, &select), PRESET_E_GENERIC);
    EXPECT_EQ(m.Down(1, &select), PRESET_E_GENERIC);
    EXPECT_EQ(select, 1); // the row stays selected
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("a"), W("b")}));
}

TEST(PresetList, ExportThenImportRoundTrips) {
    FakePresets cam;
    cam.list = {Named("a", 3), Named("b", 4)};
    PresetListModel m;
    m.Connect(&cam);
    const fs::path file = TempFile("round.pgt");
    const plat::wstring16 path = W(file.string().c_str());
    EXPECT_EQ(m.Export(path), 0);
    EXPECT_EQ(fs::file_size(file), 148u + 2 * 480u);
    int select = 0;
    m.Remove(1, &select);
    m.Remove(1, &select);
    EXPECT_EQ(cam.list.size(), 0u);
    EXPECT_EQ(m.Import(path), 0);
    ASSERT_EQ(cam.list.size(), 2u);
    EXPECT_EQ(cam.list[1].speed, 4);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("a"), W("b")}));
    // Another model's file, a damaged one, none at all: refused, nothing changes.
    cam.key = W("Dune1M");
    PresetListModel other;
    other.Connect(&cam);
    EXPECT_EQ(other.Import(path), PRESET_E_MODEL);
    cam.key = W("Kelp1C@WBRGB");
    other.Connect(&cam);
    EXPECT_EQ(other.Import(path), PRESET_E_MODE);
    EXPECT_EQ(m.Import(W("/nonexistent/x.pgt")), PRESET_E_OPEN);
    {
        std::FILE* f = std::fopen(file.string().c_str(), "r+b");
        std::fseek(f, 200, SEEK_SET);
        std::fputc(0x55, f);
        std::fclose(f);
    }
    EXPECT_EQ(m.Import(path), PRESET_E_FORMAT);
    EXPECT_EQ(cam.list.size(), 2u);
    // A file that cannot be written.
    EXPECT_EQ(m.Export(W("/nonexistent/dir/x.pgt")), PRESET_E_OPEN);
    fs::remove(file);
}

// Imported records are outside input: sound containers whose records hold impossible fields or repeated
// names are refused whole.
TEST(PresetList, ImportedRecordsAreRangeChecked) {
    struct Case {
        const char* what;
        void (*spoil)(PresetRecord&);
    } cases[] = {
        {"empty name", [](PresetRecord& r) { r.name[0] = 0; }},
        {"unterminated name", [](PresetRecord& r) { std::fill(std::begin(r.name), std::end(r.name), u'n'); }},
        {"skip", [](PresetRecord& r) { r.skip = 2; }},
        {"tec", [](PresetRecord& r) { r.tec = 7; }},
        {"light frequency", [](PresetRecord& r) { r.lightFrequency = 3; }},
        {"binning", [](PresetRecord& r) { r.binning = 0x89; }},
        {"cooler target", [](PresetRecord& r) { r.tecTarget = -301; }},
        {"bandwidth", [](PresetRecord& r) { r.bandwidth = 101; }},
        {"denoise", [](PresetRecord& r) { r.denoise = 200; }},
        {"sharpening", [](PresetRecord& r) { r.usmStrength = 501; }},
        {"radius", [](PresetRecord& r) { r.usmRadius = 11; }},
        {"policy", [](PresetRecord& r) { r.setAePolicy(4); }},
    };
    FakePresets cam;
    cam.list = {Named("keep")};
    PresetListModel m;
    m.Connect(&cam);
    const fs::path file = TempFile("spoilt.pgt");
    const plat::wstring16 path = W(file.string().c_str());
    for (const auto& c : cases) {
        PresetRecord r = Named("x");
        EXPECT_EQ(pages::PresetRecordProblem(r), nullptr);
        c.spoil(r);
        EXPECT_NE(pages::PresetRecordProblem(r), nullptr) << c.what;
        std::uint32_t size = 0;
        std::uint8_t* block = PresetSerialize({Named("ok"), r}, cam.key.c_str(), &size);
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        std::fwrite(block, 1, size, f);
        std::fclose(f);
        std::free(block);
        EXPECT_EQ(m.Import(path), PRESET_E_FORMAT) << c.what;
    }
    EXPECT_EQ(pages::CheckImportedPresets({Named("a"), Named("b"), Named("a")}), PRESET_E_SAME_NAME);
    // Fields that older layouts leave 0 are fine.
    PresetRecord old = Named("old");
    old.binning = 0;
    old.usmRadius = 0;
    old.bandwidth = 0;
    EXPECT_EQ(pages::PresetRecordProblem(old), nullptr);
    EXPECT_EQ(cam.puts, 0);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("keep")}));
    fs::remove(file);
}

// Which fault an imported list answers: the first record, in the file's order, that is refused or repeats an
// earlier name decides.
TEST(PresetList, ImportCheckAnswersTheFirstFaultInOrder) {
    PresetRecord bad = Named("a");
    bad.skip = 2;
    PresetRecord badZ = Named("z");
    badZ.skip = 2;
    const struct {
        const char* what;
        PresetList list;
        int answer;
    } cases[] = {
        {"none", {}, PRESET_OK},
        {"one", {Named("a")}, PRESET_OK},
        {"a name and its prefix", {Named("ab"), Named("abc"), Named("a")}, PRESET_OK},
        {"repeat, then a refused record", {Named("a"), Named("b"), Named("a"), badZ}, PRESET_E_SAME_NAME},
        {"refused record, then a repeat", {Named("a"), badZ, Named("b"), Named("b")}, PRESET_E_FORMAT},
        {"refused record repeating a name", {Named("x"), Named("a"), bad}, PRESET_E_FORMAT},
        {"refused first", {badZ, Named("a"), Named("a")}, PRESET_E_FORMAT},
        {"the first repeated last", {Named("a"), Named("b"), Named("c"), Named("a")}, PRESET_E_SAME_NAME},
        {"a repeat with bytes after its end",
         {Named("a"), Named("b"), NamedWithBytesAfter("a", "zz")},
         PRESET_E_SAME_NAME},
        {"a repeat, other bytes after each end",
         {NamedWithBytesAfter("a", "x"), Named("b"), NamedWithBytesAfter("a", "yy")},
         PRESET_E_SAME_NAME},
        {"a name and the bytes after another's end", {Named("ab"), NamedWithBytesAfter("a", "b")}, PRESET_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pages::CheckImportedPresets(c.list), c.answer) << c.what;
}

// As many records as a preset file of the largest size read holds, each named with the longest name a record
// keeps: 122 shared characters, then five digits of its own (the numbers in a scrambled order).
PresetList ListAtTheFileCap() {
    const std::size_t count = (kPresetMaxFileSize - kPresetContainerOverhead) / kPresetRecordSize;
    PresetList list(count, Named(""));
    const std::string prefix(pages::kPresetNameMaxChars - 5, 'p');
    for (std::size_t i = 0; i < count; ++i) {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%05zu", i * 7919 % count); // 7919 is prime to the count
        plat::wideCopy(list[i].name, PresetRecord::kNameChars, W((prefix + digits).c_str()));
    }
    return list;
}

// A list as large as a file holds, of names that differ only in their last characters, is checked at once on
// the page's thread: comparing each name with every earlier one would take minutes here.
TEST(PresetList, ImportCheckOfAListAtTheFileCap) {
    PresetList list = ListAtTheFileCap();
    ASSERT_EQ(list.size(), 34952u);
    ASSERT_EQ(plat::wideLength(list.back().name, PresetRecord::kNameChars), pages::kPresetNameMaxChars);
    EXPECT_EQ(pages::CheckImportedPresets(list), PRESET_OK);
    // The last record takes the name of the one before it: the only repeat, at the end.
    std::copy(std::begin(list[list.size() - 2].name), std::end(list[list.size() - 2].name), list.back().name);
    EXPECT_EQ(pages::CheckImportedPresets(list), PRESET_E_SAME_NAME);
    list.back().tec = 2; // refused before its name counts
    EXPECT_EQ(pages::CheckImportedPresets(list), PRESET_E_FORMAT);
}

// The whole import of a file at the cap: read, checked, handed to the camera and read back.
TEST(PresetList, ImportOfAFileAtTheCap) {
    FakePresets cam;
    cam.list = {Named("keep")};
    PresetListModel m;
    m.Connect(&cam);
    PresetList list = ListAtTheFileCap();
    const fs::path file = TempFile("cap.pgt");
    const plat::wstring16 path = W(file.string().c_str());
    const auto write = [&] {
        std::uint32_t size = 0;
        std::uint8_t* block = PresetSerialize(list, cam.key.c_str(), &size);
        ASSERT_NE(block, nullptr);
        ASSERT_LE(size, kPresetMaxFileSize);
        std::FILE* f = std::fopen(file.string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::fwrite(block, 1, size, f), size);
        std::fclose(f);
        std::free(block);
    };
    // The last record repeats the first one's name: refused whole, nothing reaches the camera.
    std::copy(std::begin(list[0].name), std::end(list[0].name), list.back().name);
    write();
    EXPECT_EQ(m.Import(path), PRESET_E_SAME_NAME);
    EXPECT_EQ(cam.puts, 0);
    EXPECT_EQ(Names(m), (std::vector<plat::wstring16>{W("keep")}));
    list.back().name[3] = u'q'; // now a name of its own
    write();
    EXPECT_EQ(m.Import(path), PRESET_OK);
    ASSERT_EQ(m.Count(), list.size());
    EXPECT_EQ(cam.list.size(), list.size());
    for (const std::size_t i : {std::size_t{0}, list.size() / 2, list.size() - 1})
        EXPECT_EQ(m.NameOfRow(static_cast<int>(i + 1)), plat::wstring16(list[i].name)) << i;
    fs::remove(file);
}

} // namespace
