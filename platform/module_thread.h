// A thread that keeps the module holding this code loaded for as long as it runs. It takes a reference to the
// module when it starts and drops it as its very last act (FreeLibraryAndExitThread on Windows), so the
// module can never be unloaded under it, and the module's unload never has to wait for it (a wait that could
// not end: a thread's exit needs the loader lock that the unloading thread holds). In a program (not a
// loaded module) it is an ordinary thread.
#pragma once

#include <functional>
#include <memory>

namespace plat {

class ModuleThread {
  public:
    ModuleThread();
    ~ModuleThread(); // abandons a thread that was neither joined nor abandoned
    ModuleThread(const ModuleThread&) = delete;
    ModuleThread& operator=(const ModuleThread&) = delete;

    // Starts `body` at once; false when the thread cannot be created.
    bool start(std::function<void()> body);
    bool started() const;
    // Waits for the thread to end and forgets it. Never call this from a module entry point.
    void join();
    // Forgets the thread without waiting (it ends on its own).
    void abandon();

  private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

} // namespace plat
