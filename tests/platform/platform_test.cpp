/*
 * Checks the platform layer piece by piece: text conversion, error codes, events, threads, thread
 * priorities, the registry and the host queries. Most cases build their own objects and stand
 * alone, while the registry cases share a fixture that clears one test key before and after each
 * of them. Off Windows that fixture also points the registry at a hive file of its own, which some
 * cases write or read directly. Clocks and host overrides reach beyond the objects of a case, so
 * they are put back before it ends.
 */
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/text.h"
#include "platform/thread_priority.h"
#include "platform/types.h"
#include "tests/support/watchdog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

TEST(Text, Utf8RoundTripKeepsEveryPlane) {
    const std::string s = "K\xC3\xA4mera \xE6\x98\x9F \xF0\x9F\x94\xAD";
    const plat::wstring16 w = plat::toWide(s);
    // Seven units for the first word and its blank, one for the star, one for the next blank and
    // two for the telescope make 11.
    EXPECT_EQ(w.size(), 11u); // the telescope is a surrogate pair
    EXPECT_EQ(plat::toUtf8(w), s);
}

TEST(Text, BrokenUtf8BecomesReplacementCharacter) {
    // The lone 0xC3 opens a two-byte sequence that the string ends before completing; it becomes
    // one unit of its own and is not dropped.
    const plat::wstring16 w = plat::toWide("a\xC3");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[1], static_cast<plat::wchar16>(0xFFFD));
}

TEST(Text, CopyIsBoundedAndTerminated) {
    // The buffer starts without a zero, so the terminator found later must come from the copy. Of
    // six characters three fit beside it, and the answer is the 3 copied, not the 6 offered.
    plat::wchar16 buf[4] = {1, 1, 1, 1};
    EXPECT_EQ(plat::wideCopy(buf, 4, LVX_W("abcdef")), 3u);
    EXPECT_EQ(buf[3], 0);
    EXPECT_EQ(plat::wideLength(buf, 4), 3u);
}

TEST(Types, Win32ErrorsBecomeHresults) {
    // ERROR_GEN_FAILURE is 31, or 0x1F, which lands in the low 16 bits under the failure bit and
    // the Win32 facility 7.
    EXPECT_EQ(static_cast<std::uint32_t>(HRESULT_FROM_WIN32(ERROR_GEN_FAILURE)), 0x8007001Fu);
    // Zero has to stay plain success; adding the failure bit and facility to it would turn it into
    // an error.
    EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
}

TEST(Event, AutoResetIsConsumedManualResetStays) {
    // The first argument chooses manual reset and the second the starting state, so both events
    // begin set.
    plat::Event autoEv(false, true), manualEv(true, true);
    EXPECT_TRUE(autoEv.wait(0));
    EXPECT_FALSE(autoEv.wait(0));
    EXPECT_TRUE(manualEv.wait(0));
    EXPECT_TRUE(manualEv.wait(0));
}

TEST(Event, WaitAnyAnswersLowestSignalledIndex) {
    plat::Event a, b(true), c;
    b.set();
    c.set();
    plat::Event* evs[] = {&a, &b, &c};
    // Both b and c are set, and the lower index wins. The two waits answered by b must leave the
    // auto-reset c untouched, because it still has to answer once after b is reset and then be
    // used up.
    EXPECT_EQ(plat::waitAny(evs, 3, 0), plat::kWaitObject0 + 1);
    EXPECT_EQ(plat::waitAny(evs, 3, 0), plat::kWaitObject0 + 1); // manual reset stays set
    b.reset();
    EXPECT_EQ(plat::waitAny(evs, 3, 0), plat::kWaitObject0 + 2);
    EXPECT_EQ(plat::waitAny(evs, 3, 0), plat::kWaitTimeout);
}

TEST(Event, TimeoutsRunOnVirtualTime) {
    plat::VirtualClock vc(1000);
    plat::ScopedClock scope(vc);
    plat::Event ev;
    std::atomic<bool> done{false};
    std::thread waiter([&] {
        EXPECT_FALSE(ev.wait(60000));
        done = true;
    });
    lvxtest::Watchdog dog("the waiter's virtual timeout");
    // The clock moves in steps because the waiter may not have begun its wait yet, and time that
    // passes before then does not count. From 1000, a wait of 60000 cannot end before 61000, so at
    // least six steps are needed.
    while (!done) {
        vc.advance(10000);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    waiter.join();
    EXPECT_GE(vc.now(), 61000u);
}

TEST(Event, SetFromAnotherThreadWakesWaitAny) {
    plat::Event a, b;
    plat::Event* evs[] = {&a, &b};
    std::thread t([&] { b.set(); });
    // The order of the two threads does not matter: if b is set before this wait begins, it stays
    // set until the wait consumes it.
    EXPECT_EQ(plat::waitAny(evs, 2, plat::kInfinite), plat::kWaitObject0 + 1);
    t.join();
}

// An event that follows two others reads as set while either is, a wait on it ends when one of them is set
// on another thread, and neither followed event is consumed by it.
TEST(Event, FollowerEndsOnEitherFollowedAndConsumesNeither) {
    plat::Event own(true, false), stop(true, false), abortAuto(false, false);
    own.follow(&stop, &abortAuto);
    EXPECT_FALSE(own.isSet());
    abortAuto.set();
    EXPECT_TRUE(own.isSet());
    EXPECT_TRUE(own.wait(0));
    plat::Event* evs[] = {&own};
    EXPECT_EQ(plat::waitAny(evs, 1, 0), plat::kWaitObject0);
    EXPECT_TRUE(abortAuto.wait(0)); // still set: the follower's waits took nothing from it
    // The wait just above consumed the auto-reset event itself, and the follower, whose own state
    // was never set, reads as unset again at once.
    EXPECT_FALSE(own.isSet());
    std::thread t([&] { stop.set(); });
    EXPECT_EQ(plat::waitAny(evs, 1, plat::kInfinite), plat::kWaitObject0);
    t.join();
    // The manual-reset stop is still set here, so the follower can read as unset only if following
    // has really ended.
    own.follow(nullptr);
    EXPECT_FALSE(own.isSet());
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResumeInOrder) {
    std::vector<int> order;
    std::mutex m;
    plat::Thread t1, t2;
    ASSERT_TRUE(t1.create([&] {
        std::lock_guard<std::mutex> g(m);
        order.push_back(1);
    }));
    ASSERT_TRUE(t2.create([&] {
        std::lock_guard<std::mutex> g(m);
        order.push_back(2);
    }));
    EXPECT_NE(t1.id(), 0u);
    EXPECT_NE(t1.id(), t2.id());
    // Gives a thread that wrongly started at once the time to add its number before the list is
    // checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    {
        std::lock_guard<std::mutex> g(m);
        EXPECT_TRUE(order.empty());
    }
    t1.resume();
    // The first thread is joined before the second is resumed; with both running, the lock would
    // keep the list whole but not its order.
    lvxtest::Join(t1, "the first resumed thread to end");
    t2.resume();
    lvxtest::Join(t2, "the second resumed thread to end");
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(Thread, IsCurrentOnlyInsideTheThread) {
    plat::Thread t;
    std::atomic<bool> inside{false};
    // Passing false starts the thread at once, with no resume needed.
    ASSERT_TRUE(t.create([&] { inside = t.isCurrent(); }, false));
    t.join();
    EXPECT_TRUE(inside);
    EXPECT_FALSE(t.isCurrent());
}

TEST(Thread, PriorityLevelsOfARunningThreadRoundTrip) {
    plat::Thread t;
    plat::Event release{true, false};
    // The thread has to stay alive while its priority is set and read by id, so it blocks until
    // release is set.
    ASSERT_TRUE(t.create([&] { release.wait(); }, false));
    const std::uint32_t id = t.id();
    for (int level : {1, 2, 3, 0}) {
        EXPECT_TRUE(plat::setThreadPriority(id, level)) << level;
        EXPECT_EQ(plat::threadPriority(id), level);
    }
    // A level outside the four changes nothing.
    ASSERT_TRUE(plat::setThreadPriority(id, 2));
    // The level is 2 at this point, so a refused call that still clamped or stored its argument
    // would show in the read that follows.
    for (int level : {-1, 4, 99})
        EXPECT_FALSE(plat::setThreadPriority(id, level)) << level;
    EXPECT_EQ(plat::threadPriority(id), 2);
    EXPECT_FALSE(plat::setThreadPriority(0, 1));
    // No thread has id 0, and the answer of -1 cannot be mistaken for one of the levels 0 to 3.
    EXPECT_EQ(plat::threadPriority(0), -1);
    plat::setThreadPriority(id, 0);
    release.set();
    lvxtest::Join(t, "the released thread to end");
}

// Each case starts and ends without the test key. On Windows that key lies in the user's real
// registry, so the cases keep to it; elsewhere the whole registry is a temporary hive file.
class Registry : public ::testing::Test {
protected:
    void SetUp() override {
#ifndef _WIN32
        // The process id keeps test programs running side by side out of each other's hive. The
        // variable has to be set before the delete below, which is the first registry call of the
        // case.
        path_ = std::filesystem::temp_directory_path() / ("lvx-reg-" + std::to_string(::getpid()) + ".hive");
        ::setenv("LUMIVEX_REGISTRY", path_.c_str(), 1);
#endif
        // Clears what a run that broke off before its TearDown may have left behind.
        plat::regDeleteTree(plat::RegRoot::CurrentUser, LVX_W("Software\\LumivexTest"));
    }
    void TearDown() override {
        plat::regDeleteTree(plat::RegRoot::CurrentUser, LVX_W("Software\\LumivexTest"));
#ifndef _WIN32
        std::filesystem::remove(path_);
#endif
    }
    std::filesystem::path path_;
};

TEST_F(Registry, ValuesRoundTripWithTheirTypes) {
    EXPECT_EQ(plat::RegKey::open(plat::RegRoot::CurrentUser, LVX_W("Software\\LumivexTest\\Cam")), nullptr);
    auto k = plat::RegKey::open(plat::RegRoot::CurrentUser, LVX_W("Software\\LumivexTest\\Cam"), true);
    ASSERT_NE(k, nullptr);
    const std::uint32_t dw = 0x12345678;
    ASSERT_TRUE(k->set(LVX_W("Expo"), plat::kRegDword, &dw, 4));
    const std::uint8_t bin[] = {0, 1, 0xFF};
    ASSERT_TRUE(k->set(LVX_W("Blob"), plat::kRegBinary, bin, 3));
    // The path differs in case from the one created and must still find the key. Opened without
    // the third argument, this handle can only read, which is why its set is refused further down.
    auto r = plat::RegKey::open(plat::RegRoot::CurrentUser, LVX_W("software\\lumivextest\\cam"));
    ASSERT_NE(r, nullptr);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    ASSERT_TRUE(r->query(LVX_W("expo"), type, data));
    EXPECT_EQ(type, plat::kRegDword);
    ASSERT_EQ(data.size(), 4u);
    std::uint32_t back = 0;
    std::memcpy(&back, data.data(), 4);
    EXPECT_EQ(back, dw);
    ASSERT_TRUE(r->query(LVX_W("Blob"), type, data));
    EXPECT_EQ(type, plat::kRegBinary);
    EXPECT_EQ(data, (std::vector<std::uint8_t>{0, 1, 0xFF}));
    EXPECT_FALSE(r->query(LVX_W("Missing"), type, data));
    EXPECT_EQ(r->valueNames().size(), 2u);
    EXPECT_FALSE(r->set(LVX_W("ReadOnly"), plat::kRegDword, &dw, 4));
    EXPECT_TRUE(k->remove(LVX_W("Expo")));
    // The value was removed through the other handle, so this one must not answer from a copy
    // taken when it was opened.
    EXPECT_FALSE(r->query(LVX_W("Expo"), type, data));
}

#ifndef _WIN32
// A hive line that does not parse is reported once with its line number, never taken for a value, and kept
// when the hive is written again; a hive that cannot be read is never written.
TEST_F(Registry, LinesThatDoNotParseAreReportedAndKept) {
    {
        std::ofstream out(path_);
        out << "HKLM\tSYSTEM\tLogLevel\t4\t03000000\n"
            << "HKLM\tSYSTEM\tSlowGrab\tdword\t05000000\n"  // type is not a number
            << "HKLM SYSTEM FrontEnd 4 08000000\n"              // blanks instead of tabs
            << "HKXX\tSYSTEM\tBackEnd\t4\t0800000\n";        // unknown root, odd digits
    }
    testing::internal::CaptureStderr();
    auto k = plat::RegKey::open(plat::RegRoot::LocalMachine, LVX_W("SYSTEM"), true);
    ASSERT_NE(k, nullptr);
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
    EXPECT_TRUE(k->query(LVX_W("LogLevel"), type, data));
    EXPECT_FALSE(k->query(LVX_W("SlowGrab"), type, data));
    EXPECT_FALSE(k->query(LVX_W("FrontEnd"), type, data));
    const std::uint32_t v = 7;
    // A successful set makes the hive be written again, which is the moment the unparsed lines
    // could be lost.
    ASSERT_TRUE(k->set(LVX_W("RealTime"), plat::kRegDword, &v, 4));
    EXPECT_FALSE(k->query(LVX_W("SlowGrab"), type, data));  // reported once only
    const std::string err = testing::internal::GetCapturedStderr();
    for (const char* line : {" line 2 ", " line 3 ", " line 4 "}) {
        const auto at = err.find(line);
        ASSERT_NE(at, std::string::npos) << err;
        EXPECT_EQ(err.find(line, at + 1), std::string::npos) << err;
    }
    EXPECT_EQ(err.find(" line 1 "), std::string::npos);
    std::ifstream in(path_);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The file is read directly and compared as text, because a query would not show whether tabs,
    // blanks and odd fields were kept as they were.
    EXPECT_NE(text.find("HKLM\tSYSTEM\tSlowGrab\tdword\t05000000\n"), std::string::npos);
    EXPECT_NE(text.find("HKLM SYSTEM FrontEnd 4 08000000\n"), std::string::npos);
    EXPECT_NE(text.find("RealTime"), std::string::npos);
}

TEST_F(Registry, AHiveThatCannotBeReadIsNeverWritten) {
    // A folder in the hive's place makes reading fail even for a user whom file permissions would
    // not stop.
    std::filesystem::create_directory(path_);  // exists, but is no file to read
    testing::internal::CaptureStderr();
    EXPECT_EQ(plat::RegKey::open(plat::RegRoot::CurrentUser, LVX_W("Software\\LumivexTest"), true), nullptr);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read"), std::string::npos) << err;
    EXPECT_TRUE(std::filesystem::is_directory(path_));
    // The folder goes before TearDown, whose delete of the test key would otherwise meet the
    // unreadable hive again.
    std::filesystem::remove(path_);
}
#endif

TEST(Host, CpuidOverrideIsSeen) {
    // Leaf 0 answers 7 and other leaves 0, while the second argument, 6, is what xcr0 then
    // returns.
    plat::setCpuidOverride([](std::uint32_t leaf, std::uint32_t) { return plat::CpuidRegs{leaf == 0 ? 7u : 0u, 0, 0, 0}; },
                           6);
    EXPECT_EQ(plat::cpuid(0, 0).eax, 7u);
    EXPECT_EQ(plat::xcr0(), 6u);
    plat::setCpuidOverride({}, 0);
    EXPECT_GE(plat::cpuid(0, 0).eax, 1u);
}

TEST(Host, ModulePathNamesAnExistingFile) {
    const plat::wstring16 p = plat::modulePath();
    ASSERT_FALSE(p.empty());
    EXPECT_TRUE(plat::fileExists(p));
    const plat::wstring16 fake = LVX_W("/nowhere/lumivex.ax");
    plat::setModulePathOverride(&fake);
    // The override is returned as given, though no such file needs to exist.
    EXPECT_EQ(plat::modulePath(), fake);
    plat::setModulePathOverride(nullptr);
}

} // namespace
