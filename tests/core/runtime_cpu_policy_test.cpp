/*
 * Drives the CPU policy through a fake power scheme, a chosen processor count and stepped clocks.
 * Policy 1 changes settings of the active power scheme while a camera holds the policy, and policy
 * 2 runs usage threads for that time. Most tests set up the fake, call start, then take and
 * release with cpu_policy_hold and look at the user count, the recorded writes, the threads or the
 * log. The count in g_cpuPolicyUsers links these parts: the first take acts, the last release
 * undoes it, and the threads stop when it reaches zero. The later tests feed the busy calculation
 * and the spin directly with made-up samples.
 */
#include "runtime_fixture.h"

#include "core/runtime/cpu_policy.h"
#include "core/runtime/log.h"
#include "core/runtime/module_globals.h"
#include "platform/clock.h"
#include "tests/support/watchdog.h"

#include <chrono>
#include <thread>

namespace {

using namespace runtime_test;

// The tests compare these with the setting field of a recorded write to tell which of the three
// settings was written.
constexpr std::uint32_t kScaling = 0x6C2993B0, kDemote = 0x4B92D758, kPromote = 0x7B224883;

// Waits for something the threads do on their own.
template <class Done> void waitFor(Done done) {
    // The loop has no limit of its own; a condition that never comes true is left to the watchdog,
    // which lives until the function returns.
    lvxtest::Watchdog dog("the policy threads' work");
    while (!done())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class CpuPolicy : public RuntimeTest {
  protected:
    // Switches and overrides go in before ReinitDll, which works out the policy and the thread
    // count from them. A test may call this again to go on under another policy.
    void start(std::uint32_t policy, std::uint32_t cpus, std::uint32_t logLevel = 2) {
        setSwitch(LVX_W("CpuPolicy"), policy);
        setSwitch(LVX_W("LogLevel"), logLevel);
        plat::setProcessorCountOverride(cpus);
        plat::setPowerSchemeOverride(&power_);
        ReinitDll();
    }
    // Settings of the fake scheme: AC then DC, scaling, demote, promote.
    void setValues(std::uint32_t acS, std::uint32_t acD, std::uint32_t acP, std::uint32_t dcS,
                   std::uint32_t dcD, std::uint32_t dcP) {
        // Fills values[s][i] with s 0 for AC and 1 for DC, and i 0 to 2 for scaling, demote and
        // promote. Only the value changes; readability, type and size stay as they were.
        const std::uint32_t v[2][3] = {{acS, acD, acP}, {dcS, dcD, dcP}};
        for (int s = 0; s < 2; ++s)
            for (int i = 0; i < 3; ++i)
                power_.values[s][i].value = v[s][i];
    }
    FakePowerScheme power_;
};

// The expected counts are a quarter of the processors, rounded down and capped at four: 3 gives 0,
// 15 gives 3, 64 gives 4.
TEST_F(CpuPolicy, UsageThreadCountFollowsProcessors) {
    const struct {
        std::uint32_t cpus, threads;
    } cases[] = {{1, 0}, {2, 0}, {3, 0}, {4, 1}, {8, 2}, {15, 3}, {16, 4}, {32, 4}, {64, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cpus);
        // The first three rows expect the same log line, so one left from the row before would
        // pass for the new one.
        clearDebug();
        start(2, c.cpus);
        EXPECT_EQ(g_cpuUsageThreads, c.threads);
        EXPECT_GT(g_perfFrequency, 0);
        EXPECT_TRUE(debugHas("] InitDll: num cpu usage thread, " + std::to_string(c.threads) + "\n"));
    }
}

TEST_F(CpuPolicy, LogLinesNeedTheExtendedLevel) {
    start(2, 8, 1); // error lines only
    EXPECT_EQ(g_cpuUsageThreads, 2u);
    EXPECT_FALSE(debugHas("num cpu usage thread"));
}

// Two processors give a thread count of 0, and then a take is not even counted as a user.
TEST_F(CpuPolicy, FewProcessorsNeverStartThreads) {
    start(2, 2);
    cpu_policy_hold(true, 0);
    EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
    EXPECT_EQ(CpuUsageThreadsHeld(), 0u);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
}

// The second pair of calls shows that the load is done once and not repeated at each first take.
TEST_F(CpuPolicy, PowerFunctionsAreLoadedAtTheFirstTakeNotAtStartUp) {
    start(1, 8);
    EXPECT_EQ(power_.loadCalls, 0);
    EXPECT_EQ(g_cpuPolicy, 1);
    cpu_policy_hold(true, 0);
    cpu_policy_hold(false, 0);
    cpu_policy_hold(true, 0);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(power_.loadCalls, 1);
    EXPECT_EQ(g_cpuPolicy, 1);
}

// Start-up leaves policy 1 in place; the failure shows only at the first take. That same take
// switches to policy 2, works out the thread count and starts the threads, so the camera is not
// left without a policy.
TEST_F(CpuPolicy, MissingPowerFunctionsFallBackToUsageThreads) {
    power_.loads = false;
    start(1, 8, 3);
    EXPECT_EQ(g_cpuPolicy, 1);
    cpu_policy_hold(true, 0);
    EXPECT_EQ(g_cpuPolicy, 2);
    EXPECT_EQ(g_cpuUsageThreads, 2u);
    EXPECT_TRUE(debugHas("] InitDll: failed to init powrprof, force cpu policy to usage\n"));
    EXPECT_TRUE(debugHas("] InitDll: num cpu usage thread, 2\n"));
    EXPECT_EQ(CpuUsageThreadsHeld(), 2u);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(CpuUsageThreadsHeld(), 0u);
    EXPECT_TRUE(power_.writes.empty());
}

#ifndef _WIN32
// No fake scheme is installed here, so the fallback comes during ReinitDll and not at a take.
// Exactly two lines are expected, the failure before the count that follows from it.
TEST_F(CpuPolicy, SystemWithoutPowerSchemesFallsBackAtStartUp) {
    setSwitch(LVX_W("LogLevel"), 3);
    plat::setProcessorCountOverride(32);
    ReinitDll(); // CpuPolicy absent: policy 1, and this system has no power schemes
    EXPECT_EQ(g_cpuPolicy, 2);
    EXPECT_EQ(g_cpuUsageThreads, 4u);
    const auto lines = debugLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("] InitDll: failed to init powrprof, force cpu policy to usage\n"),
              std::string::npos);
    EXPECT_NE(lines[1].find("] InitDll: num cpu usage thread, 4\n"), std::string::npos);
}
#endif

// kModelFlagNoCpuPolicy keeps a model out of both policies, kModelFlagNoCpuUsage only out of the
// usage threads, and policy 0 acts for no one.
TEST_F(CpuPolicy, ModelFlagsChooseWhoTakesThePolicy) {
    const struct {
        std::uint32_t policy;
        std::uint64_t flags;
        bool acts;
    } cases[] = {
        {1, 0, true},
        {1, kModelFlagNoCpuUsage, true},
        {1, kModelFlagNoCpuPolicy, false},
        {1, kModelFlagNoCpuPolicy | kModelFlagNoCpuUsage, false},
        {2, 0, true},
        {2, kModelFlagNoCpuUsage, false},
        {2, kModelFlagNoCpuPolicy, false},
        {0, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "policy " << c.policy << " flags 0x" << std::hex << c.flags);
        power_.writes.clear();
        // All six values differ from the wanted 0, 100 and 100, so a take that acts makes six
        // writes and its release six more, 12 in all. They are set again for each row because a
        // row should not depend on what the one before wrote.
        setValues(1, 50, 50, 1, 50, 50);
        start(c.policy, 8);
        cpu_policy_hold(true, c.flags);
        EXPECT_EQ(g_cpuPolicyUsers.load(), c.acts ? 1 : 0);
        if (c.policy == 1) {
            EXPECT_EQ(power_.writes.size(), c.acts ? 6u : 0u);
        }
        if (c.policy == 2) {
            EXPECT_EQ(CpuUsageThreadsHeld(), c.acts ? 2u : 0u);
        }
        cpu_policy_hold(false, c.flags);
        EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
        EXPECT_EQ(CpuUsageThreadsHeld(), 0u);
        if (c.policy == 1) {
            EXPECT_EQ(power_.writes.size(), c.acts ? 12u : 0u);
        }
        // Clears the module's state so that the next row's start does not build on this one.
        ResetModuleState();
    }
}

// These are the very values the policy wants, so there is nothing to save, write or apply, though
// start and stop are still logged.
TEST_F(CpuPolicy, SettingsAlreadyInPlaceAreNeitherWrittenNorRestored) {
    setValues(0, 100, 100, 0, 100, 100);
    start(1, 8);
    cpu_policy_hold(true, 0);
    cpu_policy_hold(false, 0);
    EXPECT_TRUE(power_.writes.empty());
    EXPECT_TRUE(power_.applied.empty());
    EXPECT_TRUE(debugHas("] start_cpu_powrprof\n"));
    EXPECT_TRUE(debugHas("] stop_cpu_powrprof\n"));
}

// Two of the six settings are off: AC scaling is 1 instead of 0 and DC demote is 40 instead of
// 100. The take corrects just these, AC first, and applies the scheme once; the release writes
// back 1 and 40 in the same order and applies it again.
TEST_F(CpuPolicy, OnlyChangedSettingsAreWrittenAndRestored) {
    setValues(1, 100, 100, 0, 40, 100);
    start(1, 8);
    cpu_policy_hold(true, 0);
    ASSERT_EQ(power_.writes.size(), 2u);
    EXPECT_TRUE(power_.writes[0].ac);
    EXPECT_EQ(power_.writes[0].setting, kScaling);
    EXPECT_EQ(power_.writes[0].value, 0u);
    EXPECT_FALSE(power_.writes[1].ac);
    EXPECT_EQ(power_.writes[1].setting, kDemote);
    EXPECT_EQ(power_.writes[1].value, 100u);
    ASSERT_EQ(power_.applied.size(), 1u);
    EXPECT_EQ(power_.applied[0].Data1, 0xA1u);
    EXPECT_EQ(g_powerSaved.scheme.Data1, 0xA1u);

    cpu_policy_hold(false, 0);
    ASSERT_EQ(power_.writes.size(), 4u);
    EXPECT_TRUE(power_.writes[2].ac);
    EXPECT_EQ(power_.writes[2].setting, kScaling);
    EXPECT_EQ(power_.writes[2].value, 1u);
    EXPECT_FALSE(power_.writes[3].ac);
    EXPECT_EQ(power_.writes[3].setting, kDemote);
    EXPECT_EQ(power_.writes[3].value, 40u);
    EXPECT_EQ(power_.applied.size(), 2u);
    for (const auto& w : power_.writes)
        EXPECT_EQ(w.scheme.Data1, 0xA1u);
}

// A setting whose old value could not be read properly cannot be restored later, so it must not be
// written either. All three AC reads are spoiled, which leaves three DC writes at the take and
// three at the release.
TEST_F(CpuPolicy, ReadsThatDoNotCountLeaveTheSettingAlone) {
    setValues(1, 50, 50, 1, 50, 50);
    power_.values[0][0].readable = false;        // AC scaling: the read fails
    power_.values[0][1].type = plat::kRegBinary; // AC demote: another type
    power_.values[0][2].size = 8;                // AC promote: another size
    start(1, 8);
    cpu_policy_hold(true, 0);
    ASSERT_EQ(power_.writes.size(), 3u);
    for (const auto& w : power_.writes)
        EXPECT_FALSE(w.ac);
    EXPECT_EQ(power_.writes[2].setting, kPromote);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(power_.writes.size(), 6u);
}

TEST_F(CpuPolicy, NoActiveSchemeChangesNothing) {
    power_.hasActive = false;
    setValues(1, 50, 50, 1, 50, 50);
    start(1, 8);
    cpu_policy_hold(true, 0);
    cpu_policy_hold(false, 0);
    EXPECT_TRUE(power_.writes.empty());
    EXPECT_TRUE(power_.applied.empty());
}

// Only AC scaling and AC demote differ, hence two writes. The second take must not save the
// settings again, or the values already changed would be restored in place of the original ones.
TEST_F(CpuPolicy, TwoCamerasRestoreOnlyAtTheLastRelease) {
    setValues(1, 50, 100, 0, 100, 100);
    start(1, 8);
    cpu_policy_hold(true, 0);
    cpu_policy_hold(true, 0);
    EXPECT_EQ(power_.writes.size(), 2u);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(power_.writes.size(), 2u); // the second camera still streams
    EXPECT_EQ(power_.applied.size(), 1u);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(power_.writes.size(), 4u);
    EXPECT_EQ(power_.applied.size(), 2u);
}

TEST_F(CpuPolicy, SchemeSwitchedByTheUserIsNotReapplied) {
    setValues(1, 100, 100, 0, 100, 100);
    start(1, 8);
    cpu_policy_hold(true, 0);
    // The active scheme changes while the policy is held. The release still repairs the scheme it
    // altered, but applying that one would undo the switch.
    power_.active = GUID{0xB2, 0, 0, {0}};
    cpu_policy_hold(false, 0);
    ASSERT_EQ(power_.writes.size(), 2u);
    EXPECT_EQ(power_.writes[1].scheme.Data1, 0xA1u); // saved value written into the kept scheme
    EXPECT_EQ(power_.writes[1].value, 1u);
    EXPECT_EQ(power_.applied.size(), 1u); // only the apply of the take
}

TEST_F(CpuPolicy, UsageThreadsRunFromFirstTakeToLastRelease) {
    start(2, 8);
    for (int run = 0; run < 3; ++run) {
        SCOPED_TRACE(run);
        cpu_policy_hold(true, 0);
        cpu_policy_hold(true, 0);
        EXPECT_EQ(CpuUsageThreadsHeld(), 2u);
        // Held threads are counted at the take, but each reports itself running only once it gets
        // going, so this number needs a wait. After the last release none is needed.
        waitFor([] { return CpuUsageThreadsRunning() == 2; });
        cpu_policy_hold(false, 0);
        EXPECT_EQ(CpuUsageThreadsHeld(), 2u); // the second camera still streams
        EXPECT_EQ(CpuUsageThreadsRunning(), 2u);
        cpu_policy_hold(false, 0);
        EXPECT_EQ(CpuUsageThreadsHeld(), 0u);
        EXPECT_EQ(CpuUsageThreadsRunning(), 0u); // the last release waits for them
    }
    // Three runs of two threads give six lines each way, with one cleanup per run.
    EXPECT_EQ(debugCount("] thread_cpu_usage: <--\n"), 6u);
    EXPECT_EQ(debugCount("] thread_cpu_usage: -->\n"), 6u);
    EXPECT_EQ(debugCount("] cleanup_cpu_usage\n"), 3u);
}

// A release without a take must leave the count at 0. At -1, the next take would only bring it
// back to 0 and the policy would not start.
TEST_F(CpuPolicy, UnpairedReleaseDoesNotUnbalanceTheCount) {
    start(2, 8);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
    cpu_policy_hold(true, 0);
    EXPECT_EQ(CpuUsageThreadsHeld(), 2u);
    cpu_policy_hold(false, 0);
    EXPECT_EQ(CpuUsageThreadsHeld(), 0u);

    setValues(1, 100, 100, 0, 100, 100);
    start(1, 8);
    cpu_policy_hold(false, 0);
    EXPECT_TRUE(power_.writes.empty());
    // One write, for AC scaling, shows that this counted as a first take under the power policy as
    // well.
    cpu_policy_hold(true, 0);
    EXPECT_EQ(power_.writes.size(), 1u);
}

// A ticket stands for at most one user however often it is taken or released: three takes on two
// tickets count 2, and two releases of a leave the 1 of b.
TEST_F(CpuPolicy, TicketPairsTakeAndReleaseAcrossRestarts) {
    start(2, 8);
    {
        CpuPolicyTicket a, b;
        a.take(0);
        a.take(0); // a restart that takes again
        b.take(0);
        EXPECT_EQ(g_cpuPolicyUsers.load(), 2);
        a.release();
        a.release();
        EXPECT_EQ(g_cpuPolicyUsers.load(), 1);
        EXPECT_EQ(CpuUsageThreadsHeld(), 2u);
    } // b releases when it goes
    EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
    EXPECT_EQ(CpuUsageThreadsHeld(), 0u);
}

TEST_F(CpuPolicy, DetachLetsTheThreadsEndWithoutWaiting) {
    for (bool processEnding : {false, true}) {
        SCOPED_TRACE(processEnding);
        start(2, 8);
        cpu_policy_hold(true, 0);
        // Both threads must be running before the detach; otherwise the later wait for 0 could be
        // met before they had even begun.
        waitFor([] { return CpuUsageThreadsRunning() == 2; });
        UninitDll(processEnding);
        EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
        EXPECT_EQ(CpuUsageThreadsHeld(), 0u);
        waitFor([] { return CpuUsageThreadsRunning() == 0; }); // they end on their own
        cpu_policy_hold(false, 0);                             // the camera's late release changes nothing
        EXPECT_EQ(g_cpuPolicyUsers.load(), 0);
    }
}

// With the power policy, the detach does not reset the count, so the camera's own release still
// finds its user there.
TEST_F(CpuPolicy, DetachWithOtherPoliciesLeavesUsersAlone) {
    start(1, 8);
    cpu_policy_hold(true, 0);
    UninitDll(false);
    EXPECT_EQ(g_cpuPolicyUsers.load(), 1);
    cpu_policy_hold(false, 0);
}

// The total is kernel plus user, since kernel time includes idle time, and the result is (total -
// idle) * 100 / total, rounded down. With 1000, 1000 and 1601 that is 39900 / 2000 = 19. A total
// of 0 or an idle time above the total gives 0.
TEST(CpuBusy, PercentBetweenTwoSamples) {
    const struct {
        std::uint64_t dKernel, dUser, dIdle;
        std::uint32_t percent;
    } cases[] = {
        {100, 100, 100, 50}, {300, 100, 0, 100},     {1000, 1000, 1600, 20},
        {1000, 0, 999, 0},   {1000, 1000, 1601, 19}, {100, 0, 100, 0},
        {0, 0, 0, 0},        {0, 0, 5, 0},           {10, 0, 50, 0}, // idle beyond the total (bad counters)
    };
    for (const auto& c : cases) {
        // The starting counters differ from each other and from zero, so a calculation using
        // absolute values instead of differences would fail.
        const plat::SystemTimes oldest{5000, 7000, 3000};
        const plat::SystemTimes newest{5000 + c.dKernel, 7000 + c.dUser, 3000 + c.dIdle};
        EXPECT_EQ(CpuBusyPercent(oldest, newest), c.percent) << c.dKernel << " " << c.dUser << " " << c.dIdle;
    }
    // Counters that went backwards.
    EXPECT_EQ(CpuBusyPercent({5000, 7000, 3000}, {4000, 7000, 3000}), 0u);
    // Kernel and user together still grow by 3000 here, with no idle time; one counter running
    // backwards is enough to give 0 instead of 100.
    EXPECT_EQ(CpuBusyPercent({5000, 7000, 3000}, {9000, 6000, 3000}), 0u);
}

TEST(CpuBusy, RingComparesNewestWithOldestOfFifty) {
    CpuUsageRing ring;
    const auto sample = [](std::uint64_t i) {
        // The first sample's idle time is 0, off the line of the others, to reveal whether it is
        // the one compared. If it still were at #51, the result would be (10000 - 7650) * 100 /
        // 10000 = 23 and not 25.
        return plat::SystemTimes{100 * i, 100 * i, i == 1 ? 0 : 150 * i};
    };
    for (std::uint64_t i = 1; i <= 49; ++i)
        EXPECT_FALSE(ring.add(sample(i)).has_value()) << i;
    // #1 {100,100,0} to #50 {5000,5000,7500}: (9800 - 7500) * 100 / 9800 = 23.47
    EXPECT_EQ(ring.add(sample(50)), std::optional<std::uint32_t>(23));
    // #2 {200,200,300} to #51 {5100,5100,7650}: (9800 - 7350) * 100 / 9800 = 25
    EXPECT_EQ(ring.add(sample(51)), std::optional<std::uint32_t>(25));
}

// A clock whose performance counter moves one count per read and which counts Sleep(0) calls.
class SteppingClock final : public plat::Clock {
  public:
    std::uint32_t tickCount() override { return 0; }
    // Reading the time is what moves it, so a spin ends after a fixed number of reads, whatever
    // the speed of the machine.
    std::int64_t perfCounter() override { return ++counter; }
    std::int64_t perfFrequency() override { return 10000; } // 10 counts per millisecond
    void sleep(std::uint32_t) override { ++sleeps; }
    std::int64_t counter = 0;
    int sleeps = 0;
};

TEST_F(CpuPolicy, SpinLastsOneMillisecondOfCounts) {
    SteppingClock clock;
    plat::ScopedClock scope(clock);
    g_perfFrequency = 10000;
    // The spin looks at this count, so a user is set by hand; a real take would also start
    // threads.
    g_cpuPolicyUsers = 1;
    cpu_usage_spin(true);
    // The start reads 1. Reads 2 to 11 are 1 to 10 counts later and each allows a turn, while read
    // 12 is 11 counts later and ends the spin.
    EXPECT_EQ(clock.counter, 12); // start, then reads until more than 10 counts passed
    EXPECT_EQ(clock.sleeps, 10);
    clock.counter = clock.sleeps = 0;
    cpu_usage_spin(false);
    EXPECT_EQ(clock.counter, 12);
    EXPECT_EQ(clock.sleeps, 0);
    g_cpuPolicyUsers = 0;
    clock.counter = 0;
    cpu_usage_spin(true); // released: no turn at all
    EXPECT_EQ(clock.sleeps, 0);
}

// The limit is 20 percent busy: an idle step of 160 out of 200 gives exactly 20 and yields, while
// 161 gives 19 after rounding down and does not.
TEST_F(CpuPolicy, ThreadYieldsOnlyWhileTheMachineIsBusy) {
    const struct {
        std::uint64_t idleStep; // per sample, against kernel + user = 200
        int sleeps;
    } cases[] = {{100, 100}, {160, 100}, {161, 0}, {180, 0}, {200, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.idleStep);
        SteppingClock clock;
        plat::ScopedClock scope(clock);
        setSwitch(LVX_W("LogLevel"), 2);
        ReinitDll();
        clearDebug();
        // Set after ReinitDll because start-up fills in the frequency itself.
        g_perfFrequency = 10000;
        g_cpuPolicyUsers = 1;
        int samples = 0;
        plat::setSystemTimesOverride([&](plat::SystemTimes& t) {
            ++samples;
            // The counters are running totals, so any two samples of a row give the same
            // percentage.
            t = {100u * samples, 100u * samples, c.idleStep * samples};
            if (samples == 60) g_cpuPolicyUsers = 0; // the last camera stops
            return true;
        });
        // Samples 50 to 59 decide: 10 spins of 10 turns when busy. (On a thread of its own: the body lowers
        // its thread's priority.)
        std::thread usage(&thread_cpu_usage);
        lvxtest::Join(usage, "the CPU usage thread to end");
        // The join comes first, so the counts written on the other thread can be read here without
        // a lock.
        EXPECT_EQ(samples, 60);
        EXPECT_EQ(clock.sleeps, c.sleeps);
        const auto lines = debugLines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("] thread_cpu_usage: <--\n"), std::string::npos);
        EXPECT_NE(lines[1].find("] thread_cpu_usage: -->\n"), std::string::npos);
        // The override refers to samples and c, which end with this round, so it is removed before
        // they go.
        plat::setSystemTimesOverride({});
    }
}

} // namespace
