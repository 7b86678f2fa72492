/* Compiled by the C compiler as a test: our GenTL header is valid C, and the
 * packed records have the sizes consumers rely on. */
#include "api/GenTL.h"

_Static_assert(sizeof(PORT_REGISTER_STACK_ENTRY) == 24, "stack entry");
_Static_assert(sizeof(SINGLE_CHUNK_DATA) == 24, "chunk record");
_Static_assert(sizeof(DS_BUFFER_INFO_STACKED) == 28, "buffer info stacked");
_Static_assert(sizeof(DS_BUFFER_PART_INFO_STACKED) == 32, "part info stacked");
_Static_assert(sizeof(EVENT_NEW_BUFFER_DATA) == 16, "new buffer data");
_Static_assert(offsetof(DS_BUFFER_INFO_STACKED, iResult) == 24, "result offset");
_Static_assert(offsetof(DS_BUFFER_PART_INFO_STACKED, pBuffer) == 16, "part buffer offset");
_Static_assert(GC_ERR_BUSY == -1022 && GC_ERR_AMBIGUOUS == -1023, "error codes");

int check_pointer_types(void) {
  PGCInitLib init = &GCInitLib;
  PDSGetBufferSegmentInfo seg = &DSGetBufferSegmentInfo;
  return init != 0 && seg != 0;
}
