/*
 * Answers the GenTL buffer-info, part and chunk queries for a buffer that holds a GenDC container.
 * Every refusal goes through Fail, which records the code and text with SetLastError and returns
 * the same code, so the returned error and the recorded last error always match. Only the frame
 * Id, image-present, payload-type and pixel-endianness queries succeed. The frame Id is the one
 * piece of per-buffer state, held in the header's atomic and read or copied here.
 */
#include "product/GenTLBufferOV.h"

#include "core/TLLogMessage.h"
#include "core/TLSControl.h"

namespace GenTLCore::Virel {
namespace {

// Records first, then returns, so any query can refuse in a single return statement.
GC_ERROR Fail(GC_ERROR code, const char* text) {
  SetLastError(code, text);
  return code;
}

// One message for all fourteen per-part queries, whatever part index they get; GetNumParts has its
// own text.
GC_ERROR NoPart() { return Fail(GC_ERR_NO_DATA, "GetBufferPartInfo: buffer does not contain multi-part payload"); }

}  // namespace

GenTLBufferOV::GenTLBufferOV(void* address, uint64_t size, void* userPointer, bool auxiliary,
                             const CountedPtr<StreamTag>& tag)
    : GenTLBuffer(address, size, userPointer, auxiliary, tag) {}

// The auxiliary flag is ignored here; only the blocks, the user pointer and the tag reach the base
// constructor.
GenTLBufferOV::GenTLBufferOV(const std::vector<BufferBlock>& blocks, void* userPointer, bool,
                             const CountedPtr<StreamTag>& tag)
    : GenTLBuffer(blocks, userPointer, tag) {}

// NOT_AVAILABLE rather than NO_DATA: the device gives no timestamp at all. The GenDC refusals
// below use NO_DATA because their values are in the container's descriptor.
GC_ERROR GenTLBufferOV::GetTimestampNs(uint64_t&) {
  return Fail(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device");
}
GC_ERROR GenTLBufferOV::GetTimestamp(uint64_t&) {
  return Fail(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: timestamps not supported by the device");
}
GC_ERROR GenTLBufferOV::GetWidth(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: width should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetHeight(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: height should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetXOffset(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: x-offset should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetYOffset(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: y-offset should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetXPadding(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: x-padding should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetYPadding(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: y-padding should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetDeliveredImageHeight(size_t&) {
  return Fail(GC_ERR_NO_DATA,
              "GetBufferInfo: delivered-height should be queried from GenDC descriptor for GenDC payload");
}
// Reads the value stored by SetFrameId. It is 0 before the first fill, and also when the stream
// could not read the frame's Id, so a 0 alone does not tell these two cases apart.
GC_ERROR GenTLBufferOV::GetFrameId(uint64_t& value) {
  value = FrameId();
  return GC_ERR_SUCCESS;
}
// Succeeds with false, unlike the image-geometry queries, which fail with NO_DATA.
GC_ERROR GenTLBufferOV::GetImagePresent(bool& value) {
  value = false;
  return GC_ERR_SUCCESS;
}
GC_ERROR GenTLBufferOV::GetImageOffset(size_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: image offset query not supported  for multi-part and GenDC payloads");
}
// Logs at LogLevelAlways on every call, so a consumer that asks this for each buffer writes one
// log line per buffer.
GC_ERROR GenTLBufferOV::GetPayloadType(uint32_t& value) {
  value = PAYLOAD_TYPE_GENDC;
  QTL_LOG("TLErr", LogLevelAlways) << "[Buffer] Payload Type : " << value << std::endl;
  return GC_ERR_SUCCESS;
}
GC_ERROR GenTLBufferOV::GetPixelFormat(uint64_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: pixel format should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetPixelFormatNamespace(uint32_t&) {
  return Fail(GC_ERR_NO_DATA,
              "GetBufferInfo: pixel format namespace should be queried from GenDC descriptor for GenDC payload");
}
GC_ERROR GenTLBufferOV::GetDeliveredChunkPayloadSize(size_t&) {
  return Fail(GC_ERR_NO_DATA,
              "GetBufferInfo: chunk payload size query not applicable for GenDC payload, find chunk location based "
              "on the GenDC descriptor info.");
}
GC_ERROR GenTLBufferOV::GetChunkLayoutId(uint64_t&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: chunk layout ID not supported by the device");
}
GC_ERROR GenTLBufferOV::GetFileName(std::string&) {
  return Fail(GC_ERR_NOT_AVAILABLE, "GetBufferInfo: file payload not supported by this implementation");
}
// Fixed, not read from the container: every buffer reports little-endian.
GC_ERROR GenTLBufferOV::GetPixelEndianness(int32_t& value) {
  value = PIXELENDIANNESS_LITTLE;
  return GC_ERR_SUCCESS;
}
GC_ERROR GenTLBufferOV::GetContainsChunkData(bool&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferInfo: chunk-data should be handled fully by the consumer for GenDC payloads");
}

// Takes a pointer, unlike the other queries; it is never written, so the caller's count keeps
// whatever it held.
GC_ERROR GenTLBufferOV::GetNumParts(uint32_t*) {
  return Fail(GC_ERR_NO_DATA, "GetNumBufferParts: buffer does not contain multi-part payload");
}
GC_ERROR GenTLBufferOV::GetPartBase(uint32_t, void*&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartDataSize(uint32_t, size_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartDataType(uint32_t, uint32_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartDataFormat(uint32_t, uint64_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartDataFormatNamespace(uint32_t, uint64_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartWidth(uint32_t, size_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartHeight(uint32_t, size_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartXOffset(uint32_t, size_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartYOffset(uint32_t, size_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartXPadding(uint32_t, size_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartSourceId(uint32_t, uint64_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartRegionId(uint32_t, uint64_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartDataPurposeId(uint32_t, uint64_t&) { return NoPart(); }
GC_ERROR GenTLBufferOV::GetPartDeliveredImageHeight(uint32_t, size_t&) { return NoPart(); }

// Only the frame Id is carried over, and only from another GenTLBufferOV. For any other source,
// dynamic_cast yields null and this buffer keeps its own Id.
void GenTLBufferOV::CopyCustomFill(GenTLBuffer& source) {
  if (auto* own = dynamic_cast<GenTLBufferOV*>(&source)) SetFrameId(own->FrameId());
}

// Refuses with the same text as GetContainsChunkData, so both chunk paths tell the consumer to
// locate chunks in the container itself.
GC_ERROR GenTLBufferOV::GetChunkList(std::vector<SINGLE_CHUNK_DATA>&) {
  return Fail(GC_ERR_NO_DATA, "GetBufferChunkData: chunk-data should be handled fully by the consumer for GenDC payloads");
}

}  // namespace GenTLCore::Virel
