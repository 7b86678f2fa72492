#pragma once
// An aravis device whose register space is a GenTL port of a loaded
// producer: aravis builds its node map from a module description and reads
// and writes the features through GCReadPort and GCWritePort. Lets an
// independent GenApi implementation check our descriptions against our
// registers.

#include <arv.h>

#include <string>

#include "api/GenTL.h"

namespace QtlProductTest {

struct ArvPortAccess {
  PORT_HANDLE port = nullptr;
  GC_ERROR (*read)(PORT_HANDLE, uint64_t, void*, size_t*) = nullptr;
  GC_ERROR (*write)(PORT_HANDLE, uint64_t, const void*, size_t*) = nullptr;
};

// A new device (release with g_object_unref) over the port, with the node
// map built from `xml`; null when aravis cannot build it.
ArvDevice* CreateArvPortDevice(const ArvPortAccess& access, const std::string& xml);

}  // namespace QtlProductTest
