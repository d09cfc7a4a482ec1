// The trigger the engine carries out for a camera without a trigger of its own. Its sensor exposes on while
// the engine waits for a trigger, so the frame that comes first after one may hold light from before it.
// Where the device can start its sensor's exposure afresh at the trigger (and no frame was being read then),
// the frames that come after it were all exposed after it: each goes on, the first one exposure after the
// trigger. Elsewhere a trigger lets through the first frame whose exposure began at or after it: the frame
// under way when it came is given up, and so is every frame that ends sooner than one exposure after it. The
// exposure is the one in force when the frame ends, so that a changed exposure applies to the frame under
// way.
#pragma once

#include <atomic>
#include <cstdint>

class HostTrigger {
  public:
    // A trigger at tick `now` (milliseconds); `restarted`: the sensor began a new exposure at it, and no
    // frame of the one before was being read. From any thread.
    void Fire(std::uint32_t now, bool restarted) {
        std::uint64_t cur = word_.load();
        for (;;) {
            const std::uint64_t number = (cur >> 33) + 1;
            const std::uint64_t next = number << 33 | std::uint64_t{restarted ? 1u : 0u} << 32 | now;
            if (word_.compare_exchange_weak(cur, next)) return;
        }
    }

    // The grabber's side: which frames of the last trigger go to the application.
    class Gate {
      public:
        // True when the frame that ended at tick `now`, with an exposure of `exposureUs` in force, may go on.
        bool Pass(const HostTrigger& trigger, std::uint32_t now, std::uint32_t exposureUs) {
            const std::uint64_t word = trigger.word_.load();
            const auto number = static_cast<std::uint32_t>(word >> 33);
            if (number != number_) {
                number_ = number;
                const bool restarted = (word >> 32 & 1) != 0;
                underWay_ = !restarted;
                open_ = restarted;
            }
            if (open_) return true;
            const std::uint32_t exposureMs = exposureUs / 1000 + (exposureUs % 1000 != 0 ? 1 : 0);
            const bool exposedAfter =
                static_cast<std::int32_t>(now - static_cast<std::uint32_t>(word) - exposureMs) >= 0;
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
    // The number of the last trigger above bit 33, whether it restarted the exposure in bit 32, and its tick
    // in the low half.
    std::atomic<std::uint64_t> word_{0};
};
