/*
 * Adapts a loaded producer's GenTL port into an aravis device, so that aravis can build and use a
 * node map over it. PortDevice is a GObject subclass of ArvDevice. Its class overrides send
 * aravis's memory and register calls to the port's read and write function pointers, and return
 * the stored description text and node map. CreateArvPortDevice is the only entry point: it fills
 * in the access and the text, then builds the node map over the device itself, so feature accesses
 * come back through ReadMemory and WriteMemory.
 */
#include "tests/product/support/ArvPortDevice.h"

#include <cstring>

namespace QtlProductTest {
namespace {

// Instance layout: the parent struct must come first for the GObject casts to work.
struct PortDevice {
  ArvDevice parent;
  ArvPortAccess access;
  // Held through a pointer because GObject allocates instances without running C++ constructors;
  // init allocates the string and finalize deletes it.
  std::string* xml;
  ArvGc* genicam;
};

struct PortDeviceClass {
  ArvDeviceClass parent_class;
};

GType port_device_get_type();
#define QTL_PORT_DEVICE(object) (G_TYPE_CHECK_INSTANCE_CAST((object), port_device_get_type(), PortDevice))

// Generates port_device_get_type and port_device_parent_class, and requires the port_device_init
// and port_device_class_init defined below.
G_DEFINE_TYPE(PortDevice, port_device, ARV_TYPE_DEVICE)

void port_device_init(PortDevice* self) {
  self->access = ArvPortAccess();
  self->xml = new std::string();
  self->genicam = nullptr;
}

void port_device_finalize(GObject* object) {
  PortDevice* self = QTL_PORT_DEVICE(object);
  // Drops the node map before the text it was built from is deleted, then chains to ArvDevice's
  // finalize.
  g_clear_object(&self->genicam);
  delete self->xml;
  self->xml = nullptr;
  G_OBJECT_CLASS(port_device_parent_class)->finalize(object);
}

const char* GetGenicamXml(ArvDevice* device, size_t* size) {
  PortDevice* self = QTL_PORT_DEVICE(device);
  *size = self->xml->size();
  return self->xml->c_str();
}

ArvGc* GetGenicam(ArvDevice* device) { return QTL_PORT_DEVICE(device)->genicam; }

void SetError(GError** error, GC_ERROR rc, const char* what) {
  g_set_error(error, ARV_DEVICE_ERROR, ARV_DEVICE_ERROR_PROTOCOL_ERROR, "%s failed with GenTL error %d", what, rc);
}

gboolean ReadMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
  PortDevice* self = QTL_PORT_DEVICE(device);
  // done is in-out: the requested length goes in and the transferred count comes back, so a short
  // transfer fails even when rc is GC_ERR_SUCCESS.
  size_t done = size;
  const GC_ERROR rc = self->access.read(self->access.port, address, buffer, &done);
  if (rc != GC_ERR_SUCCESS || done != size) {
    SetError(error, rc, "GCReadPort");
    return FALSE;
  }
  return TRUE;
}

gboolean WriteMemory(ArvDevice* device, guint64 address, guint32 size, void* buffer, GError** error) {
  PortDevice* self = QTL_PORT_DEVICE(device);
  size_t done = size;
  const GC_ERROR rc = self->access.write(self->access.port, address, buffer, &done);
  if (rc != GC_ERR_SUCCESS || done != size) {
    SetError(error, rc, "GCWritePort");
    return FALSE;
  }
  return TRUE;
}

// A register access is a 4-byte memory transfer at the same address.
gboolean ReadRegister(ArvDevice* device, guint64 address, guint32* value, GError** error) {
  return ReadMemory(device, address, sizeof *value, value, error);
}

gboolean WriteRegister(ArvDevice* device, guint64 address, guint32 value, GError** error) {
  return WriteMemory(device, address, sizeof value, &value, error);
}

void port_device_class_init(PortDeviceClass* klass) {
  GObjectClass* objectClass = G_OBJECT_CLASS(klass);
  ArvDeviceClass* deviceClass = ARV_DEVICE_CLASS(klass);
  objectClass->finalize = port_device_finalize;
  deviceClass->get_genicam_xml = GetGenicamXml;
  deviceClass->get_genicam = GetGenicam;
  deviceClass->read_memory = ReadMemory;
  deviceClass->write_memory = WriteMemory;
  deviceClass->read_register = ReadRegister;
  deviceClass->write_register = WriteRegister;
}

}  // namespace

ArvDevice* CreateArvPortDevice(const ArvPortAccess& access, const std::string& xml) {
  auto* self = static_cast<PortDevice*>(g_object_new(port_device_get_type(), nullptr));
  self->access = access;
  *self->xml = xml;
  // Built over this device, so node map reads reach the port through ReadMemory.
  self->genicam = arv_gc_new(ARV_DEVICE(self), self->xml->data(), self->xml->size());
  if (self->genicam == nullptr) {
    // The unref runs port_device_finalize, which frees the text.
    g_object_unref(self);
    return nullptr;
  }
  return ARV_DEVICE(self);
}

}  // namespace QtlProductTest
