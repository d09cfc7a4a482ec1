#include "pages/gui/page_messages.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace pages {

std::atomic<long> g_histogramBlocks{0};

namespace {

std::mutex g_pagesLock;
std::vector<HWND>& LivePages() {
    static std::vector<HWND> pages;
    return pages;
}

} // namespace

void FreeHistogramBlock(HistogramBlock* block) {
    if (!block) return;
    delete block;
    --g_histogramBlocks;
}

void DrainHistogramBlocks(HWND window) {
    MSG msg;
    while (PeekMessageW(&msg, window, WM_PAGE_RESULT, WM_PAGE_RESULT, PM_REMOVE))
        FreeHistogramBlock(reinterpret_cast<HistogramBlock*>(msg.wParam));
}

BOOL PostHistogram(const float* luma, const float* red, const float* green, const float* blue, void* ctx) {
    const HWND window = static_cast<HWND>(ctx);
    if (!window || !IsWindow(window) || !luma || !red || !green || !blue) return FALSE;
    auto* block = new (std::nothrow) HistogramBlock;
    if (!block) return FALSE;
    ++g_histogramBlocks;
    const float* sources[4] = {luma, red, green, blue};
    for (int i = 0; i < 4; ++i)
        std::memcpy(block->values[i], sources[i], sizeof block->values[i]);
    const BOOL posted = PostMessageW(window, WM_PAGE_RESULT, reinterpret_cast<WPARAM>(block), 0);
    if (!posted) FreeHistogramBlock(block);
    return posted;
}

void HistogramCallback(const float* luma, const float* red, const float* green, const float* blue,
                       void* ctx) {
    PostHistogram(luma, red, green, blue, ctx);
}

void HistogramNotifyCallback(void* ctx) {
    const HWND window = static_cast<HWND>(ctx);
    if (window && IsWindow(window)) PostMessageW(window, WM_PAGE_NOTIFY, 0, 0);
}

void WhiteBalanceGainCallback(const std::int32_t*, void* ctx) {
    const HWND window = static_cast<HWND>(ctx);
    if (window && IsWindow(window)) PostMessageW(window, WM_PAGE_RESULT, 0, 0);
}

void RegisterPageWindow(HWND page) {
    std::lock_guard<std::mutex> lock(g_pagesLock);
    LivePages().push_back(page);
}

void UnregisterPageWindow(HWND page) {
    std::lock_guard<std::mutex> lock(g_pagesLock);
    auto& pages = LivePages();
    pages.erase(std::remove(pages.begin(), pages.end(), page), pages.end());
}

bool IsPageWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_pagesLock);
    const auto& pages = LivePages();
    return std::find(pages.begin(), pages.end(), window) != pages.end();
}

BOOL CALLBACK BroadcastToPagesProc(HWND window, LPARAM message) {
    if (IsPageWindow(window)) PostMessageW(window, static_cast<UINT>(message), 0, 0);
    return TRUE;
}

BOOL CALLBACK RefreshPageProc(HWND window, LPARAM) {
    return BroadcastToPagesProc(window, WM_PAGE_REFRESH);
}

void PostToPagesOfFrame(HWND page, UINT message) {
    const HWND frame = GetAncestor(page, GA_ROOT);
    if (!frame) return;
    if (frame == page) {
        BroadcastToPagesProc(page, message);
        return;
    }
    EnumChildWindows(frame, message == WM_PAGE_REFRESH ? RefreshPageProc : BroadcastToPagesProc,
                     static_cast<LPARAM>(message));
}

} // namespace pages
