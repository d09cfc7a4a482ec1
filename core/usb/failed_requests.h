// The requests a sequence sends on the calling thread, watched for failures: a sequence whose steps answer
// nothing of their own (or whose answers it drops) still answers what its requests did.
#pragma once

#include "core/usb/usb_device.h"

class FailedRequestWatch {
  public:
    FailedRequestWatch() : start_(CUsb::FailedRequestsOnThread()) {}
    // True once a request sent on this thread since the watch began has failed.
    bool Failed() const { return CUsb::FailedRequestsOnThread() != start_; }
    // `hr` when it is a failure or no request failed, else the failure of the last request that did.
    HRESULT Result(HRESULT hr) const { return FAILED(hr) || !Failed() ? hr : CUsb::LastFailureOnThread(); }

  private:
    std::uint32_t start_;
};
