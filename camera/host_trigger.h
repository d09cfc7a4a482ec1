// The trigger the engine carries out for a camera without a trigger of its own. Its sensor exposes on while
// the engine waits for a trigger, so the frame that comes first after one holds light from before it. A
// trigger therefore lets through the first frame whose exposure began at or after it: the frame under way
// when it came is given up, and so is every frame that ends sooner than one exposure after it. That costs at
// most one more frame; the frame then holds the moment the application triggered on.
#pragma once

#include <atomic>
#include <cstdint>

class HostTrigger {
  public:
    // A trigger at tick `now` (milliseconds) with an exposure of `exposureUs` in force; from any thread.
    void Fire(std::uint32_t now, std::uint32_t exposureUs) {
        const std::uint32_t exposedBy = now + exposureUs / 1000 + (exposureUs % 1000 != 0 ? 1 : 0);
        std::uint64_t cur = word_.load();
        while (!word_.compare_exchange_weak(cur, ((cur >> 32) + 1) << 32 | exposedBy)) {
        }
    }

    // The grabber's side: which frames of the last trigger go to the application.
    class Gate {
      public:
        // True when the frame that ended at tick `now` may go on: the trigger's first frame has come.
        bool Pass(const HostTrigger& trigger, std::uint32_t now) {
            const std::uint64_t word = trigger.word_.load();
            const auto number = static_cast<std::uint32_t>(word >> 32);
            if (number != number_) {
                number_ = number;
                underWay_ = true;
                open_ = false;
            }
            if (open_) return true;
            const bool exposedAfter = static_cast<std::int32_t>(now - static_cast<std::uint32_t>(word)) >= 0;
            if (underWay_ || !exposedAfter) {
                underWay_ = false;
                return false;
            }
            open_ = true;
            return true;
        }

      private:
        std::uint32_t number_ = 0; // of the trigger the state below belongs to
        bool underWay_ = true;     // the frame under way at the trigger is still to come
        bool open_ = false;        // the trigger's first frame has gone on; the rest of its count follows
    };

  private:
    // The number of the last trigger in the high half; in the low half the tick by which a frame exposed
    // wholly after it can have ended.
    std::atomic<std::uint64_t> word_{0};
};
