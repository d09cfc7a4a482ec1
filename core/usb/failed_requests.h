// The requests a sequence sends on the calling thread, watched for failures: a sequence whose steps answer
// nothing of their own (or whose answers it drops) still answers what its requests did.
#pragma once

#include "core/usb/usb_device.h"

class FailedRequestWatch {
  public:
    FailedRequestWatch() : start_(CUsb::FailedRequestsOnThread()) {}
    // True once a request sent on this thread since the watch began has failed.
    bool Failed() const { return CUsb::FailedRequestsOnThread() != start_; }
    // `hr` when no request failed. Once one did: `hr` when it is a failure of its own, else (a success, or
    // the bare E_FAIL of a step that saw its request fail) the failure of the last request that failed.
    HRESULT Result(HRESULT hr) const {
        if (!Failed()) return hr;
        return FAILED(hr) && hr != E_FAIL ? hr : CUsb::LastFailureOnThread();
    }

  private:
    std::uint32_t start_;
};

// A write made on a thread whose caller hears nothing of it (the stream's own): made once more when any of
// its requests failed. S_OK, or the failure of the second try.
template <class Write> HRESULT WrittenOnceMore(Write&& write) {
    HRESULT hr = S_OK;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const FailedRequestWatch watch;
        write();
        hr = watch.Result(S_OK);
        if (SUCCEEDED(hr)) break;
    }
    return hr;
}

// A change that stores its value before its requests go out (a step may read it back) is done or not done:
// when the change or any of its requests failed, `undo` puts back what was there, so that a getter answers
// what the device has and the same change tried again is sent again.
template <class Change, class Undo> HRESULT DoneOrUndone(Change&& change, Undo&& undo) {
    const FailedRequestWatch watch;
    const HRESULT hr = watch.Result(change());
    if (FAILED(hr)) undo();
    return hr;
}
