#pragma once
// The buffer module: the object behind a buffer handle. This declares the
// operations that the framework outside the data stream calls; the
// transport layer implements them.

#include "core/modules/GenTLModule.h"

namespace GenTLCore {

class GenTLBuffer : public GenTLModule {
public:
  ~GenTLBuffer() override = default;

  // Under the buffer's handle lock: sets or clears the queued flag (setting
  // it clears the fill state); either way the buffer is no longer in the
  // acquisition engine.
  virtual void SetQueued(bool queued) = 0;
  // Under this buffer's handle lock: takes over the source's data and fill
  // information, cut to this buffer's room.
  virtual void CopyContentFrom(GenTLBuffer& source) = 0;
};

}  // namespace GenTLCore
