#pragma once
// The data stream module: the object behind a DS handle. This declares the
// operations the producer front calls; the transport layer implements them.
// The buffer queries take the raw buffer handle as the consumer gave it;
// the stream resolves it among its own announced buffers.

#include <cstddef>
#include <cstdint>
#include <string>

#include "api/GenTL.h"
#include "core/modules/CountedPtr.h"
#include "core/modules/GenTLModule.h"

namespace GenTLCore {

class GenTLBuffer;

class GenTLDataStream : public GenTLModule {
public:
  ~GenTLDataStream() override = default;

  // Whether the stream answers a direct-probe key and value (DevOpenDataStream
  // with a direct-probe ID).
  virtual bool MatchesProbe(const std::string& /*key*/, const std::string& /*value*/) { return false; }

  virtual GC_ERROR FlushQueue(ACQ_QUEUE_TYPE iOperation) = 0;
  virtual GC_ERROR StartAcquisition(ACQ_START_FLAGS iStartFlags, uint64_t iNumToAcquire) = 0;
  virtual GC_ERROR StopAcquisition(ACQ_STOP_FLAGS iStopFlags) = 0;
  virtual GC_ERROR GetStreamInfo(STREAM_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                        void* pBuffer, size_t* piSize) = 0;
  virtual GC_ERROR GetBufferID(uint32_t iIndex, BUFFER_HANDLE* phBuffer) = 0;
  virtual GC_ERROR GetNumFlows(uint32_t* piNumFlows) = 0;
  virtual GC_ERROR GetFlowInfo(uint32_t iFlowIndex, FLOW_INFO_CMD iInfoCmd,
                                      INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;

  virtual GC_ERROR QueueBuffer(BUFFER_HANDLE hBuffer) = 0;
  virtual GC_ERROR GetBufferInfo(BUFFER_HANDLE hBuffer, BUFFER_INFO_CMD iInfoCmd,
                                        INFO_DATATYPE* piType, void* pBuffer, size_t* piSize) = 0;
  virtual GC_ERROR GetBufferChunkData(BUFFER_HANDLE hBuffer, SINGLE_CHUNK_DATA* pChunkData,
                                             size_t* piNumChunks) = 0;
  virtual GC_ERROR GetNumBufferParts(BUFFER_HANDLE hBuffer, uint32_t* piNumParts) = 0;
  virtual GC_ERROR GetBufferPartInfo(BUFFER_HANDLE hBuffer, uint32_t iPartIndex,
                                            BUFFER_PART_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                            void* pBuffer, size_t* piSize) = 0;
  virtual GC_ERROR GetBufferInfoStacked(BUFFER_HANDLE hBuffer, DS_BUFFER_INFO_STACKED* pInfoStacked,
                                               size_t iNumInfos) = 0;
  virtual GC_ERROR GetBufferPartInfoStacked(BUFFER_HANDLE hBuffer,
                                                   DS_BUFFER_PART_INFO_STACKED* pInfoStacked,
                                                   size_t iNumInfos) = 0;
  virtual GC_ERROR GetNumBufferSegments(BUFFER_HANDLE hBuffer, uint32_t* piNumSegments) = 0;
  virtual GC_ERROR GetBufferSegmentInfo(BUFFER_HANDLE hBuffer, uint32_t iSegmentIndex,
                                               SEGMENT_INFO_CMD iInfoCmd, INFO_DATATYPE* piType,
                                               void* pBuffer, size_t* piSize) = 0;

  // On 0 `buffer` holds the new buffer module, already announced in this
  // stream; the caller enters it into the pool under the stream handle.
  virtual GC_ERROR AnnounceBuffer(void* pBuffer, size_t iSize, void* pPrivate,
                                         CountedPtr<GenTLBuffer>& buffer) = 0;
  virtual GC_ERROR AllocAndAnnounceBuffer(size_t iSize, void* pPrivate, CountedPtr<GenTLBuffer>& buffer) = 0;
  virtual GC_ERROR AnnounceCompositeBuffer(size_t iNumSegments, void** ppSegments, size_t* piSizes,
                                                  void* pPrivate, CountedPtr<GenTLBuffer>& buffer) = 0;
  // Takes a just-announced, not yet queued buffer out of the stream again
  // (the handle pool refused it).
  virtual void UnannounceBuffer(const CountedPtr<GenTLBuffer>& buffer) = 0;
  // On 0 the buffer is no longer announced; *pBuffer and *pPrivate (when
  // not null) hold its memory and the consumer's pointer.
  virtual GC_ERROR RevokeBuffer(const CountedPtr<GenTLBuffer>& buffer, void** pBuffer, void** pPrivate) = 0;
};

}  // namespace GenTLCore
