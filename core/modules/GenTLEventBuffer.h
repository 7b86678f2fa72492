#pragma once
// What the new-buffer event needs of a buffer module. The buffer class derives
// from it next to its GenTLHandle base; the event reaches it from the raw
// BUFFER_HANDLE (the address of that GenTLHandle part) by a cross cast.
// Both operations take the buffer's own handle lock; the event calls them with
// its queue mutex held, so the order is always event mutex, then buffer lock.

namespace GenTLCore {

class GenTLEventBuffer {
 public:
  virtual ~GenTLEventBuffer() = default;

  // Sets or clears the queued flag. The event clears it for every buffer it
  // hands to the consumer or discards.
  virtual void SetQueued(bool queued) = 0;

  // Takes over the data and fill information of `source`, cut to this
  // buffer's room (overwrite-oldest buffer handling).
  virtual void CopyContentFrom(GenTLEventBuffer& source) = 0;
};

}  // namespace GenTLCore
