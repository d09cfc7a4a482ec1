// The order of the renders on a camera's pipeline context. A render (the frame driver, its band workers, the
// frame's snapshot of the parameters, the still's render) uses state the context keeps for one frame at a
// time, so two renders never run at once. The stream's delivery thread renders every frame; another thread
// renders only for the application's pulls (pullaximage, pullaxstill), and only while it holds the camera's
// pull mutex, which pullaximage holds for its frame anyway. So no lock is added to a frame: the delivery side
// raises its flag and looks at the caller's, the caller raises its own and waits for the delivery's to fall.
// The flags are sequentially consistent, so of two sides that raise theirs at the same moment at least one
// sees the other's: the delivery side then gives way and waits until the caller has rendered.
//
// Neither side holds its turn across a frame read or a callback of the application, so each wait lasts at
// most one render. A thread in its turn never asks for it again: the pulls refuse to start on a thread whose
// render called the application back (HeldHere).
#pragma once

#include "platform/locks.h"
#include "platform/sync.h"
#include "platform/thread_annotations.h"

#include <atomic>
#include <thread>

class RenderTurn {
  public:
    // The delivery thread's turn for one render.
    class Delivery {
      public:
        explicit Delivery(RenderTurn& turn) : turn_(turn) { turn_.EnterDelivery(); }
        ~Delivery() { turn_.LeaveDelivery(); }
        Delivery(const Delivery&) = delete;
        Delivery& operator=(const Delivery&) = delete;

      private:
        RenderTurn& turn_;
    };
    // Another thread's turn for one render; the thread holds the camera's pull mutex (`pull`), so callers
    // come one at a time.
    class Caller {
      public:
        Caller(RenderTurn& turn, [[maybe_unused]] plat::Mutex& pull) REQUIRES(pull) : turn_(turn) {
            turn_.EnterCaller();
        }
        ~Caller() { turn_.LeaveCaller(); }
        Caller(const Caller&) = delete;
        Caller& operator=(const Caller&) = delete;

      private:
        RenderTurn& turn_;
    };

    // True on the thread that renders now.
    bool HeldHere() const { return holder_.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

  private:
    void EnterDelivery() {
        for (;;) {
            delivery_.store(true);
            if (!caller_.load()) break;
            delivery_.store(false);
            deliveryLeft_.set();
            callerLeft_.wait(plat::kInfinite);
        }
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void LeaveDelivery() {
        holder_.store(std::thread::id{}, std::memory_order_relaxed);
        delivery_.store(false);
        if (caller_.load()) deliveryLeft_.set();
    }
    void EnterCaller() {
        caller_.store(true);
        while (delivery_.load())
            deliveryLeft_.wait(plat::kInfinite);
        holder_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    void LeaveCaller() {
        holder_.store(std::thread::id{}, std::memory_order_relaxed);
        caller_.store(false);
        callerLeft_.set();
    }

    std::atomic<bool> delivery_{false}, caller_{false};
    // The thread in its turn; read only to ask whether it is the reader itself, so ordered by nothing.
    std::atomic<std::thread::id> holder_{};
    // Auto-reset: a set that finds no waiter is kept for the next wait, so no wake-up is lost; a stale one
    // only makes its side look at the flags once more.
    plat::Event deliveryLeft_{false, false}, callerLeft_{false, false};
};
