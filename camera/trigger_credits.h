// The frames the engine's software trigger still allows the grabber to read. A trigger replaces the count
// (a new round); the grabber takes a credit only while one is left, and a credit it could not use goes back
// only into the round it came from, so that `trigger(n)` grabs exactly n frames whatever came before it.
#pragma once

#include <atomic>
#include <cstdint>

class TriggerCredits {
  public:
    // The count that runs without end (trigger 0xFFFF).
    static constexpr std::uint32_t kEndless = 0x7FFFFFFF;

    // Starts a new round with n credits (0: none).
    void Replace(std::uint32_t n) {
        const std::uint32_t count = n < kEndless ? n : kEndless;
        std::uint64_t cur = word_.load();
        while (!word_.compare_exchange_weak(cur, Pack(RoundOf(cur) + 1, count))) {
        }
    }
    // Takes one credit when one is left; `round` tells which round it came from.
    bool Take(std::uint32_t& round) {
        std::uint64_t cur = word_.load();
        while (LeftOf(cur) > 0) {
            if (word_.compare_exchange_weak(cur, Pack(RoundOf(cur), LeftOf(cur) - 1))) {
                round = RoundOf(cur);
                return true;
            }
        }
        return false;
    }
    // A credit of `round` that bought no frame; dropped when a trigger has replaced the count since.
    void GiveBack(std::uint32_t round) {
        std::uint64_t cur = word_.load();
        while (RoundOf(cur) == round && LeftOf(cur) < kEndless) {
            if (word_.compare_exchange_weak(cur, Pack(round, LeftOf(cur) + 1))) return;
        }
    }
    std::uint32_t Left() const { return LeftOf(word_.load()); }

  private:
    static std::uint64_t Pack(std::uint32_t round, std::uint32_t left) {
        return std::uint64_t{round} << 32 | left;
    }
    static std::uint32_t RoundOf(std::uint64_t word) { return static_cast<std::uint32_t>(word >> 32); }
    static std::uint32_t LeftOf(std::uint64_t word) { return static_cast<std::uint32_t>(word); }

    std::atomic<std::uint64_t> word_{0}; // the round in the high half, the credits left in the low half
};
