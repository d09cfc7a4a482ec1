// Calling a row's factory: a row whose driver is missing fails cleanly with a log line.
#include "core/catalog/model_table.h"
#include "core/runtime/log.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

namespace {

// Routes the log to a file of its own for one test and gives back what was written.
class LogCapture {
  public:
    // The old flags and file are saved in the initialiser list, before the body replaces them. The
    // object's address goes into the file name, so two captures alive at once don't share a file.
    explicit LogCapture(std::uint32_t flags) : savedFlags_(g_optionFlags), savedFile_(g_logFile) {
        path_ = lvxtest::TempPath("lumivex-catalog",
                                  std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".log");
        // "w+" lets text() read back through the same handle. If opening fails, g_logFile becomes
        // null, so tests check ok() before they log or read.
        file_ = std::fopen(path_.string().c_str(), "w+");
        g_logFile = file_;
        g_optionFlags = flags;
    }
    ~LogCapture() {
        g_optionFlags = savedFlags_;
        // The global gets its old file back before this one is closed, so it never points to a
        // closed handle.
        g_logFile = savedFile_;
        if (file_) std::fclose(file_);
        // Windows won't delete an open file, hence the close first; the error_code overload keeps
        // a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove(path_, ec);
    }
    bool ok() const { return file_ != nullptr; }
    std::string text() {
        std::string s;
        // C requires a flush or a reposition between writing and reading on one stream, and the
        // rewind makes the read start at the first line.
        std::fflush(file_);
        std::rewind(file_);
        char buf[512];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0)
            s.append(buf, n);
        return s;
    }

  private:
    std::uint32_t savedFlags_;
    std::FILE* savedFile_;
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

// Stand-ins for a camera object and a store: only their addresses travel.
char g_fakeCamera;
char g_fakeStore;
BaseImpl* const kFakeCamera = reinterpret_cast<BaseImpl*>(&g_fakeCamera);
Implcfg* const kFakeStore = reinterpret_cast<Implcfg*>(&g_fakeStore);

struct FactoryCall {
    int count = 0;
    const plat::wchar16* id = nullptr;
    Implcfg* store = nullptr;
    const ModelInfo* info = nullptr;
} g_call;

// Notes its arguments in g_call and returns a known address, so a test can see that both pass
// through CallModelFactory unchanged.
BaseImpl* RecordingFactory(const plat::wchar16* id, Implcfg* store, const ModelInfo* info) {
    ++g_call.count;
    g_call.id = id;
    g_call.store = store;
    g_call.info = info;
    return kFakeCamera;
}

// A one-row declaration with the values of expected row 0, cut to a single preview size. A null
// factory makes it a row without a driver.
ModelDeclaration Declare(ModelFactory factory) {
    ModelDeclaration d{};
    d.name = LVX_W("Arvo1C");
    d.flags = 0x836b24c9;
    d.previewCount = 1;
    d.res[0] = {4640, 3506};
    d.pid[0] = 0x11ea;
    d.factory = factory;
    d.factoryName = "ImplKelp1CV3::Create";
    return d;
}

TEST(CatalogFactory, ARowWithoutADriverGivesNullAndLogs) {
    auto cat = std::make_unique<ModelCatalog>();
    ASSERT_TRUE(cat->Register(Declare(nullptr)));
    LogCapture log(FLAG_LOG_ERROR);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(CallModelFactory(cat->rows[0], LVX_W("0-11ea"), kFakeStore), nullptr);
    const std::string text = log.text();
    // The search starts at the "]" that ends the log prefix, so what the prefix contains doesn't
    // matter.
    EXPECT_NE(text.find("]CallModelFactory: no driver for Arvo1C, product id 0x11ea\n"), std::string::npos)
        << text;
}

TEST(CatalogFactory, NothingIsLoggedWhenErrorsAreNotLogged) {
    auto cat = std::make_unique<ModelCatalog>();
    ASSERT_TRUE(cat->Register(Declare(nullptr)));
    LogCapture log(0);
    ASSERT_TRUE(log.ok());
    EXPECT_EQ(CallModelFactory(cat->rows[0], LVX_W("0-11ea"), kFakeStore), nullptr);
    EXPECT_EQ(log.text(), "");
}

TEST(CatalogFactory, AnEmptyRowGivesNull) {
    LogCapture log(FLAG_LOG_ERROR);
    ASSERT_TRUE(log.ok());
    const ModelTableEntry empty{};
    EXPECT_EQ(CallModelFactory(empty, LVX_W("0-0000"), kFakeStore), nullptr);
    EXPECT_NE(log.text().find("CallModelFactory: no driver for (empty row)"), std::string::npos);
}

TEST(CatalogFactory, ARowWithADriverCallsItWithTheRowsRecord) {
    auto cat = std::make_unique<ModelCatalog>();
    ASSERT_TRUE(cat->Register(Declare(&RecordingFactory)));
    // g_call outlives a test, so the count must start from zero here.
    g_call = {};
    // Kept in a variable because the check below compares addresses, and two equal literals need
    // not share one.
    const plat::wchar16* id = LVX_W("0-11ea");
    EXPECT_EQ(CallModelFactory(cat->rows[0], id, kFakeStore), kFakeCamera);
    EXPECT_EQ(g_call.count, 1);
    EXPECT_EQ(g_call.id, id);
    EXPECT_EQ(g_call.store, kFakeStore);
    // The factory must receive the catalog's own record, not a copy.
    EXPECT_EQ(g_call.info, &cat->info[0]);
}

TEST(CatalogFactory, EveryModuleRowHasItsDriver) {
    for (const ModelTableEntry& row : RegisteredModelRows())
        EXPECT_NE(row.factory, nullptr) << ModelFactoryName(ModelRowIndex(&row));
}

} // namespace
