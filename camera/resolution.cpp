// Preview resolution and region of interest: the resolution index and sizes, the final size after binning
// and rotation, and the region with its restart.
#include "camera/base_impl.h"
#include "camera/engine_internal.h"

#include "core/catalog/model_info.h"
#include "core/config/implcfg.h"
#include "core/runtime/log.h"
#include "core/usb/usb_device.h"
#include "platform/clock.h"

#include <algorithm>

namespace {

using engine::FindResolution;

} // namespace

// ---- resolution ----
// First preview entry whose width and height match (a 0 matches anything; both 0 match nothing).
int engine::FindResolution(const ModelInfo* m, std::int32_t w, std::int32_t h) {
    if (!m || (w == 0 && h == 0)) return -1;
    for (std::uint32_t i = 0; i < m->previewCount && i < kModelMaxResolutions; ++i) {
        const bool wOk = w == 0 || m->res[i].width == static_cast<std::uint32_t>(w);
        const bool hOk = h == 0 || m->res[i].height == static_cast<std::uint32_t>(h);
        if (wOk && hOk) return static_cast<int>(i);
    }
    return -1;
}

HRESULT BaseImpl::put_eSize(std::uint32_t index) {
    if (!model || index >= model->previewCount) return E_INVALIDARG;
    // On the camera's own threads a stream runs. The threads are looked at under the control mutex, which a
    // stop holds while it joins them.
    if (OnOwnThread()) return E_UNEXPECTED;
    const ControlLock c(session.Control(), helper);
    if (session.Started() || session.WorkerMade(StreamSession::Worker::Grabber) ||
        session.WorkerMade(StreamSession::Worker::Fill) ||
        session.WorkerMade(StreamSession::Worker::Callback))
        return E_UNEXPECTED;
    if (index == previewIndex) return S_OK;
    if (device) {
        // The region and the window read for it belong to the old resolution: the next frame read takes the
        // whole new one.
        std::lock_guard<std::mutex> g(device->deviceMutex);
        device->pendingRoi = RECT{};
        device->requestedRoi = RECT{};
        device->appliedRoi = RECT{};
        device->roiPending = 0;
    }
    previewIndex = index;
    return S_OK;
}

HRESULT BaseImpl::get_eSize(std::uint32_t* index) {
    if (!index) return E_POINTER;
    *index = previewIndex;
    return S_OK;
}

HRESULT BaseImpl::get_Resolution(std::uint32_t index, std::int32_t* width, std::int32_t* height) {
    if (!model || index >= model->previewCount || index >= kModelMaxResolutions) return E_INVALIDARG;
    if (width) *width = static_cast<std::int32_t>(model->res[index].width);
    if (height) *height = static_cast<std::int32_t>(model->res[index].height);
    return S_OK;
}

HRESULT BaseImpl::get_ResolutionRatio(std::uint32_t index, std::int32_t* numerator,
                                      std::int32_t* denominator) {
    if (!model || index >= model->previewCount || !resolutions) return E_INVALIDARG;
    if (numerator) *numerator = static_cast<std::int32_t>(resolutions[index].ratioNumerator);
    if (denominator) *denominator = static_cast<std::int32_t>(resolutions[index].ratioDenominator);
    return S_OK;
}

HRESULT BaseImpl::get_Size(std::int32_t* width, std::int32_t* height) {
    std::uint32_t index = 0;
    const HRESULT hr = get_eSize(&index);
    return FAILED(hr) ? hr : get_Resolution(index, width, height);
}

HRESULT BaseImpl::put_Size(std::int32_t width, std::int32_t height) {
    const int i = FindResolution(model, width, height);
    return i < 0 ? E_INVALIDARG : put_eSize(static_cast<std::uint32_t>(i));
}

HRESULT BaseImpl::get_FinalSize(std::int32_t* width, std::int32_t* height) {
    if (!width || !height) return E_POINTER;
    std::uint32_t x = 0, y = 0, w = 0, h = 0;
    if (FAILED(get_Roi(&x, &y, &w, &h))) {
        std::int32_t sw = 0, sh = 0;
        const HRESULT hr = get_Size(&sw, &sh);
        if (FAILED(hr)) return hr;
        w = static_cast<std::uint32_t>(sw);
        h = static_cast<std::uint32_t>(sh);
    }
    const std::uint32_t k = device ? std::max<std::uint32_t>(device->binning & 0x7F, 1) : 1;
    w /= k;
    h /= k;
    w -= w & 1;
    h -= h & 1;
    bool turned;
    {
        // The turn is read from the pipeline context, which only the contexts' lock keeps alive here.
        const ContextGuard held(helper);
        turned = helper && helper->IsRotated90();
    }
    // Raw output is delivered unturned.
    if (turned && Layout(0).Turns()) std::swap(w, h);
    *width = static_cast<std::int32_t>(w);
    *height = static_cast<std::int32_t>(h);
    return S_OK;
}

// ---- region of interest ----
HRESULT BaseImpl::put_Roi(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
    if (LogInfo()) LogPrint("%s: %u, %u, %u, %u", "put_Roi", x, y, w, h);
    if (!model || previewIndex >= model->previewCount || !device) return E_UNEXPECTED;
    const std::uint64_t W = model->res[previewIndex].width, H = model->res[previewIndex].height;
    if ((x | y | w | h) & 1) return E_INVALIDARG;
    const bool none = x == 0 && y == 0 && w == 0;
    if (none) {
        if (h != 0) return E_INVALIDARG;
    } else if (w < 16 || h < 16 || x >= W || y >= H || w > W || h > H || std::uint64_t{x} + w > W ||
               std::uint64_t{y} + h > H) {
        return E_INVALIDARG;
    }
    RECT next{};
    if (!none && !(x == 0 && y == 0 && w == W && h == H)) {
        const bool flip = helper && helper->upsideDown.load();
        const auto X = static_cast<std::int32_t>(x), Y = static_cast<std::int32_t>(y);
        const auto Wd = static_cast<std::int32_t>(w), Ht = static_cast<std::int32_t>(h);
        const auto HH = static_cast<std::int32_t>(H);
        next = flip ? RECT{X, HH - Y - Ht, X + Wd, HH - Y} : RECT{X, Y, X + Wd, Y + Ht};
    }
    if (OnOwnThread()) return RPC_E_WRONG_THREAD;
    if (DeviceGone()) return kDeviceGone;
    RECT old;
    {
        std::lock_guard<std::mutex> g(device->deviceMutex);
        old = device->pendingRoi;
        if (old.left == next.left && old.top == next.top && old.right == next.right &&
            old.bottom == next.bottom)
            return S_OK;
    }
    auto change = [&]() -> HRESULT {
        device->SetPendingRoi(next); // announces the change to the device
        // The control lock's, taken again for the analysis.
        const ContextGuard held(helper);
        if (helper) {
            helper->PL_SetDfcStatus(-1);
            helper->PL_SetFfcStatus(-1);
        }
        return S_OK;
    };
    // The region goes back when its announcement failed, or its write on the grabber's first read; that write
    // is made before the call returns (but for a trigger it still awaits) and answers the call. A stream
    // whose region write failed has ended and said so; the next start writes the old region again.
    const auto putBack = [&] { device->SetPendingRoi(old); };
    const ControlLock g(session.Control(), helper);
    const HRESULT hr = RestartWithin(change, true, putBack);
    if (FAILED(hr) || !session.Started()) return hr;
    const HRESULT written = AwaitRoiWrite();
    if (FAILED(written)) {
        putBack();
        return written;
    }
    return hr;
}

HRESULT BaseImpl::get_Roi(std::uint32_t* x, std::uint32_t* y, std::uint32_t* w, std::uint32_t* h) {
    if (!model || previewIndex >= model->previewCount || !device) return E_UNEXPECTED;
    const std::int32_t W = static_cast<std::int32_t>(model->res[previewIndex].width);
    const std::int32_t H = static_cast<std::int32_t>(model->res[previewIndex].height);
    RECT r;
    {
        std::lock_guard<std::mutex> g(device->deviceMutex);
        r = device->pendingRoi;
    }
    if (r.left == 0 && r.top == 0 && r.right == 0 && r.bottom == 0) r = {0, 0, W, H};
    const bool flip = helper && helper->upsideDown.load();
    if (x) *x = static_cast<std::uint32_t>(r.left);
    if (y) *y = static_cast<std::uint32_t>(flip ? H - r.bottom : r.top);
    if (w) *w = static_cast<std::uint32_t>(r.right - r.left);
    if (h) *h = static_cast<std::uint32_t>(r.bottom - r.top);
    return S_OK;
}
