// How camera threads and other pages reach a page: private window messages, the callbacks the pages hand
// to the camera (they only test the window and post), and the broadcast to the pages of one property frame.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace pages {

constexpr UINT WM_EDIT_ENTER_1 = 1034;
constexpr UINT WM_EDIT_ENTER_2 = 1035;
constexpr UINT WM_PAGE_RESULT = 2025;
constexpr UINT WM_PAGE_NOTIFY = 2026;
constexpr UINT WM_PAGE_REFRESH = 42840;
constexpr UINT WM_PAGE_BITDEPTH = 42848;

// A histogram handed to a page: luma, red, green and blue, 256 floats each (4096 bytes).
struct HistogramBlock {
    float values[4][256];
};
static_assert(sizeof(HistogramBlock) == 4096);
// Blocks allocated and not yet freed (for tests).
extern std::atomic<long> g_histogramBlocks;
struct HistogramBlockFree {
    void operator()(HistogramBlock* block) const;
};
using HistogramBlockPtr = std::unique_ptr<HistogramBlock, HistogramBlockFree>;

// Copies the arrays into a new block and posts WM_PAGE_RESULT with it to the window `ctx`, when that is a
// live page window. A posted block belongs to the page window until the page takes it
// (TakeHistogramBlock), and is freed with the window's registration when it never does (the window
// destroyed with the message queued, or a page that does not read histograms). When there is no page, no
// memory or the post fails, nothing stays allocated.
BOOL PostHistogram(const float* luma, const float* red, const float* green, const float* blue, void* ctx);
// The block of a WM_PAGE_RESULT message received by `page`: the block, now the caller's, when `wp` is a
// block posted to that page and not yet taken; else null.
HistogramBlockPtr TakeHistogramBlock(HWND page, WPARAM wp);
void HistogramCallback(const float* luma, const float* red, const float* green, const float* blue, void* ctx);
void HistogramNotifyCallback(void* ctx);
void WhiteBalanceGainCallback(const std::int32_t gain[3], void* ctx);

// Live page windows of this module, on the thread that owns them. Unregistering (when the window is
// destroyed) frees the histogram blocks posted to it and not taken; no block is posted to it afterwards.
void RegisterPageWindow(HWND page);
void UnregisterPageWindow(HWND page);
bool IsPageWindow(HWND window);

// EnumChildWindows callbacks: post the message (the parameter, or WM_PAGE_REFRESH) to the window when it is
// one of this module's live pages; other windows are left alone.
BOOL CALLBACK BroadcastToPagesProc(HWND window, LPARAM message);
BOOL CALLBACK RefreshPageProc(HWND window, LPARAM unused);
// Posts `message` to every live page below the top-level window that holds `page` (the property frame, or
// the host's window when it embeds the pages itself), `page` included. Windows of other programs and
// other frames never receive it.
void PostToPagesOfFrame(HWND page, UINT message);

} // namespace pages
