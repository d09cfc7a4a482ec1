// An output pin with its own streaming thread: the filter's state changes reach the thread as commands,
// and the thread fills and delivers samples between them.
#pragma once

#include "dshow/base/am_thread.h"
#include "dshow/base/output_pin.h"

namespace dsb {

class CSource;

class CSourceStream : public CAMThread, public CBaseOutputPin {
  public:
    enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };

    CSourceStream(const wchar_t* objectName, HRESULT* hr, CSource* filter, const wchar_t* pinName);
    ~CSourceStream() override;

    HRESULT Active() override;
    HRESULT Inactive() override;

  protected:
    virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
    virtual HRESULT OnThreadCreate() { return S_OK; }
    virtual HRESULT OnThreadDestroy() { return S_OK; }
    virtual HRESULT OnThreadStartPlay() { return S_OK; }
    // Fills and delivers samples until a command asks it to stop.
    virtual HRESULT DoBufferProcessingLoop();

    DWORD ThreadProc() override;

    CSource* m_pFilter;
};

} // namespace dsb
