// An output pin that delivers media samples to the connected pin's IMemInputPin through an allocator the two
// pins agree on.
#pragma once

#include "dshow_base/base_pin.h"

namespace dsb {

class CBaseOutputPin : public CBasePin {
  public:
    CBaseOutputPin(const wchar_t* objectName, CBaseFilter* filter, CCritSec* lock, HRESULT* hr,
                   const wchar_t* pinName);
    ~CBaseOutputPin() override;

    HRESULT CheckConnect(IPin* pin) override;
    HRESULT CompleteConnect(IPin* receivePin) override;
    HRESULT BreakConnect() override;
    HRESULT Active() override;
    HRESULT Inactive() override;

    // Sets the count and size of buffers on the allocator the connection uses.
    virtual HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* request) = 0;

    HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* stop,
                              DWORD flags);
    HRESULT Deliver(IMediaSample* sample);
    HRESULT DeliverEndOfStream();

  private:
    HRESULT DecideAllocator(IMemInputPin* input);
    HRESULT TryAllocator(IMemInputPin* input, IMemAllocator* alloc, ALLOCATOR_PROPERTIES props);

    IMemInputPin* m_input = nullptr;
    IMemAllocator* m_allocator = nullptr;
};

} // namespace dsb
