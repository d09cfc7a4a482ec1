/*
 * Carries results from camera callbacks to page windows as posted messages, so the callbacks
 * return without waiting for the page. One registry, guarded by one mutex, lists the live pages
 * and the histogram blocks still on their way to each. PostHistogram adds a block to its page's
 * list, TakeHistogramBlock removes it when the message arrives, and UnregisterPageWindow frees
 * what is left. A page must therefore be registered before a histogram can reach it.
 */
#include "pages/gui/page_messages.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace pages {

std::atomic<long> g_histogramBlocks{0};

namespace {

// The live pages and the histogram blocks posted to each and not yet taken. A block is posted under the
// lock and only to a registered page, so that unregistering finds every block that can still be queued.
struct LivePage {
    HWND window;
    std::vector<HistogramBlock*> blocks;
};
std::mutex g_pagesLock;
std::vector<LivePage>& LivePages() {
    static std::vector<LivePage> pages;
    return pages;
}
// Call with g_pagesLock held, and drop the returned pointer before releasing it: registering or
// unregistering a page can move the vector's entries.
LivePage* FindLocked(HWND window) {
    for (LivePage& p : LivePages())
        if (p.window == window) return &p;
    return nullptr;
}

} // namespace

void HistogramBlockFree::operator()(HistogramBlock* block) const {
    if (!block) return;
    delete block;
    --g_histogramBlocks;
}

BOOL PostHistogram(const float* luma, const float* red, const float* green, const float* blue, void* ctx) {
    const HWND window = static_cast<HWND>(ctx);
    if (!window || !IsWindow(window) || !luma || !red || !green || !blue) return FALSE;
    // Until release() below, this pointer owns the block, so each early return frees it and lowers
    // the count again.
    HistogramBlockPtr block(new (std::nothrow) HistogramBlock);
    if (!block) return FALSE;
    ++g_histogramBlocks;
    const float* sources[4] = {luma, red, green, blue};
    for (int i = 0; i < 4; ++i)
        std::memcpy(block->values[i], sources[i], sizeof block->values[i]);
    try {
        std::lock_guard<std::mutex> lock(g_pagesLock);
        LivePage* page = FindLocked(window);
        if (!page) return FALSE;
        // Listed before posting, with the lock held across both. The page may receive the message
        // at once, but its TakeHistogramBlock waits for the lock and then finds the entry. Holding
        // the lock also means that the last entry is still this one if the post fails.
        page->blocks.push_back(block.get());
        if (!PostMessageW(window, WM_PAGE_RESULT, reinterpret_cast<WPARAM>(block.get()), 0)) {
            page->blocks.pop_back();
            return FALSE;
        }
    } catch (...) {
        return FALSE; // no memory for the page's list: nothing was posted
    }
    block.release(); // the page's now
    return TRUE;
}

HistogramBlockPtr TakeHistogramBlock(HWND page, WPARAM wp) {
    auto* const block = reinterpret_cast<HistogramBlock*>(wp);
    if (!block) return nullptr;
    std::lock_guard<std::mutex> lock(g_pagesLock);
    LivePage* live = FindLocked(page);
    if (!live) return nullptr;
    // The pointer from the message is only compared, not dereferenced, until it is found in this
    // page's list. A second take of the same value, or a zero `wp` as WhiteBalanceGainCallback
    // posts, gives null.
    const auto it = std::find(live->blocks.begin(), live->blocks.end(), block);
    if (it == live->blocks.end()) return nullptr;
    live->blocks.erase(it);
    return HistogramBlockPtr(block);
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
    if (!FindLocked(page)) LivePages().push_back({page, {}});
}

void UnregisterPageWindow(HWND page) {
    std::vector<HistogramBlock*> untaken;
    {
        std::lock_guard<std::mutex> lock(g_pagesLock);
        auto& pages = LivePages();
        const auto it =
            std::find_if(pages.begin(), pages.end(), [&](const LivePage& p) { return p.window == page; });
        if (it == pages.end()) return;
        // Once the entry is gone, a message still queued finds no page in TakeHistogramBlock, so
        // freeing these blocks outside the lock cannot race with a take.
        untaken.swap(it->blocks);
        pages.erase(it);
    }
    for (HistogramBlock* block : untaken)
        HistogramBlockFree()(block);
}

bool IsPageWindow(HWND window) {
    std::lock_guard<std::mutex> lock(g_pagesLock);
    return FindLocked(window) != nullptr;
}

BOOL CALLBACK BroadcastToPagesProc(HWND window, LPARAM message) {
    if (IsPageWindow(window)) PostMessageW(window, static_cast<UINT>(message), 0, 0);
    // TRUE keeps EnumChildWindows going, also after a window that is not a page.
    return TRUE;
}

BOOL CALLBACK RefreshPageProc(HWND window, LPARAM) {
    return BroadcastToPagesProc(window, WM_PAGE_REFRESH);
}

void PostToPagesOfFrame(HWND page, UINT message) {
    const HWND frame = GetAncestor(page, GA_ROOT);
    if (!frame) return;
    // EnumChildWindows visits descendants but not the window it is given, so a page that is its
    // own root has to be posted to directly.
    if (frame == page) {
        BroadcastToPagesProc(page, message);
        return;
    }
    EnumChildWindows(frame, message == WM_PAGE_REFRESH ? RefreshPageProc : BroadcastToPagesProc,
                     static_cast<LPARAM>(message));
}

} // namespace pages
