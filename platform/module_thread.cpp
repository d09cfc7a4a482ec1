/*
 * Runs a function on a thread of its own and tracks it through handle_, which is set only once the
 * thread exists, so a non-null handle_ is what started() reports. On Windows start() hands the
 * body over in a heap-allocated Start, which the thread frees itself. join() and abandon() both
 * end by clearing handle_, so calling either again does nothing. The destructor does not wait, so
 * a body may outlive its ModuleThread and must not depend on it.
 */
#include "platform/module_thread.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <thread>
#endif

namespace plat {

#ifdef _WIN32

namespace {

struct Start {
    std::function<void()> body;
    HMODULE pinned; // the module reference the thread drops when it ends; null in a program
};

DWORD WINAPI threadEntry(void* param) {
    auto* start = static_cast<Start*>(param);
    start->body();
    const HMODULE pinned = start->pinned;
    // Destroys the body and its captures while the module is still pinned, since their destructors
    // may be module code; pinned was copied out first because start is gone after this.
    delete start;
    if (pinned) FreeLibraryAndExitThread(pinned, 0); // never returns into the module
    return 0;
}

// Takes a reference to the module that holds this code, unless that module is the program itself.
HMODULE pinThisModule() {
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&threadEntry), &self) ||
        self == GetModuleHandleW(nullptr))
        return nullptr;
    HMODULE pinned = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&threadEntry),
                       &pinned);
    return pinned;
}

} // namespace

struct ModuleThread::Handle {
    HANDLE thread = nullptr;
};

bool ModuleThread::start(std::function<void()> body) {
    abandon();
    std::unique_ptr<Handle> handle;
    Start* s = nullptr;
    try {
        handle = std::make_unique<Handle>();
        s = new Start{std::move(body), nullptr};
    } catch (...) {
        return false;
    }
    // Pinned before CreateThread because the new thread may run to its end before that call
    // returns. Once the thread exists, s belongs to it and must not be touched here.
    s->pinned = pinThisModule();
    handle->thread = CreateThread(nullptr, 0, &threadEntry, s, 0, nullptr);
    if (!handle->thread) {
        // No thread will run threadEntry, so the reference and s are released here instead.
        if (s->pinned) FreeLibrary(s->pinned);
        delete s;
        return false;
    }
    handle_ = std::move(handle);
    return true;
}

void ModuleThread::join() {
    if (!handle_) return;
    WaitForSingleObject(handle_->thread, INFINITE);
    CloseHandle(handle_->thread);
    handle_.reset();
}

void ModuleThread::abandon() {
    if (!handle_) return;
    CloseHandle(handle_->thread);
    handle_.reset();
}

#else

struct ModuleThread::Handle {
    std::thread thread;
};

bool ModuleThread::start(std::function<void()> body) {
    abandon();
    auto h = std::make_unique<Handle>();
    try {
        h->thread = std::thread(std::move(body));
    } catch (...) {
        return false;
    }
    handle_ = std::move(h);
    return true;
}

void ModuleThread::join() {
    if (!handle_) return;
    if (handle_->thread.joinable()) handle_->thread.join();
    handle_.reset();
}

void ModuleThread::abandon() {
    if (!handle_) return;
    // Destroying a std::thread that is still joinable calls std::terminate, so it is detached
    // before the reset.
    if (handle_->thread.joinable()) handle_->thread.detach();
    handle_.reset();
}

#endif

ModuleThread::ModuleThread() = default;
ModuleThread::~ModuleThread() {
    abandon();
}

bool ModuleThread::started() const {
    return handle_ != nullptr;
}

} // namespace plat
