// The exported GenTL functions. Until the service object exists every call
// answers that the library is not initialised; GCInitLib reports a general
// error. Nothing here can throw.
#include "api/GenTL.h"

extern "C" {

GC_API GCGetInfo(TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCGetLastError(GC_ERROR*, char*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCInitLib(void) { return GC_ERR_ERROR; }
GC_API GCCloseLib(void) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCReadPort(PORT_HANDLE, uint64_t, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCWritePort(PORT_HANDLE, uint64_t, const void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCGetPortURL(PORT_HANDLE, char*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCGetPortInfo(PORT_HANDLE, PORT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCRegisterEvent(EVENTSRC_HANDLE, EVENT_TYPE, EVENT_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCUnregisterEvent(EVENTSRC_HANDLE, EVENT_TYPE) { return GC_ERR_NOT_INITIALIZED; }
GC_API EventGetData(EVENT_HANDLE, void*, size_t*, uint64_t) { return GC_ERR_NOT_INITIALIZED; }
GC_API EventGetDataInfo(EVENT_HANDLE, const void*, size_t, EVENT_DATA_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API EventGetInfo(EVENT_HANDLE, EVENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API EventFlush(EVENT_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API EventKill(EVENT_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLOpen(TL_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLClose(TL_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLGetInfo(TL_HANDLE, TL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLGetNumInterfaces(TL_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLGetInterfaceID(TL_HANDLE, uint32_t, char*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLGetInterfaceInfo(TL_HANDLE, const char*, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLOpenInterface(TL_HANDLE, const char*, IF_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API TLUpdateInterfaceList(TL_HANDLE, bool8_t*, uint64_t) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFClose(IF_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFGetInfo(IF_HANDLE, INTERFACE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFGetNumDevices(IF_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFGetDeviceID(IF_HANDLE, uint32_t, char*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFUpdateDeviceList(IF_HANDLE, bool8_t*, uint64_t) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFGetDeviceInfo(IF_HANDLE, const char*, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFOpenDevice(IF_HANDLE, const char*, DEVICE_ACCESS_FLAGS, DEV_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevGetPort(DEV_HANDLE, PORT_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevGetNumDataStreams(DEV_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevGetDataStreamID(DEV_HANDLE, uint32_t, char*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevOpenDataStream(DEV_HANDLE, const char*, DS_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevGetInfo(DEV_HANDLE, DEVICE_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevClose(DEV_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSAnnounceBuffer(DS_HANDLE, void*, size_t, void*, BUFFER_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSAllocAndAnnounceBuffer(DS_HANDLE, size_t, void*, BUFFER_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSFlushQueue(DS_HANDLE, ACQ_QUEUE_TYPE) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSStartAcquisition(DS_HANDLE, ACQ_START_FLAGS, uint64_t) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSStopAcquisition(DS_HANDLE, ACQ_STOP_FLAGS) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetInfo(DS_HANDLE, STREAM_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferID(DS_HANDLE, uint32_t, BUFFER_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSClose(DS_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSRevokeBuffer(DS_HANDLE, BUFFER_HANDLE, void**, void**) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSQueueBuffer(DS_HANDLE, BUFFER_HANDLE) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferInfo(DS_HANDLE, BUFFER_HANDLE, BUFFER_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCGetNumPortURLs(PORT_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCGetPortURLInfo(PORT_HANDLE, uint32_t, URL_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCReadPortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API GCWritePortStacked(PORT_HANDLE, PORT_REGISTER_STACK_ENTRY*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferChunkData(DS_HANDLE, BUFFER_HANDLE, SINGLE_CHUNK_DATA*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API IFGetParentTL(IF_HANDLE, TL_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DevGetParentIF(DEV_HANDLE, IF_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetParentDev(DS_HANDLE, DEV_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetNumBufferParts(DS_HANDLE, BUFFER_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferPartInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, BUFFER_PART_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSAnnounceCompositeBuffer(DS_HANDLE, size_t, void**, size_t*, void*, BUFFER_HANDLE*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_INFO_STACKED*, size_t) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferPartInfoStacked(DS_HANDLE, BUFFER_HANDLE, DS_BUFFER_PART_INFO_STACKED*, size_t) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetNumFlows(DS_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetFlowInfo(DS_HANDLE, uint32_t, FLOW_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetNumBufferSegments(DS_HANDLE, BUFFER_HANDLE, uint32_t*) { return GC_ERR_NOT_INITIALIZED; }
GC_API DSGetBufferSegmentInfo(DS_HANDLE, BUFFER_HANDLE, uint32_t, SEGMENT_INFO_CMD, INFO_DATATYPE*, void*, size_t*) { return GC_ERR_NOT_INITIALIZED; }

}  // extern "C"
