// The branding in force while no product branding is installed: empty
// texts, false switches, zero numbers, empty lists and one zeroed digest.
#pragma once

#include "core/GenTLBranding.h"

namespace GenTLCore {

class DefaultBranding : public GenTLBranding {
 public:
  // The process-wide instance (created on first use).
  static DefaultBranding& Instance();

  // An empty transport-layer type and the false switches below are the plain neutral answers. No
  // product-specific behaviour is switched on while no branding is installed.
  std::string GetTLType() const override { return {}; }
  bool SupportsMultiPartBuffers() const override { return false; }
  bool SupportsFlowsAndCompositeBuffers() const override { return false; }
  bool SyncStreamThreadScheduling() const override { return false; }
  bool SupportsDeviceEventThreadScheduling() const override { return false; }
  uint32_t GetInterfaceTLVersionMajor() const override { return 0; }
  uint32_t GetInterfaceTLVersionMinor() const override { return 0; }
  // Both environment-variable names are empty, so a lookup that uses them names no variable.
  std::string GetLoggingEnvVarName() const override { return {}; }
  std::string GetLogLevelEnvVarName() const override { return {}; }
  std::string GetVendor() const override { return {}; }
  std::string GetModel() const override { return {}; }
  std::string GetVersion() const override { return {}; }
  std::string GetIdPrefix() const override { return {}; }
  // Returning empty here, and from the other identifier and display-name hooks, is the answer
  // GenTLBranding defines for letting the framework build the ID or name itself. The parameters
  // are therefore left unnamed.
  std::string GetDevicePortId(const std::string&, const std::string&,
                              const std::string&) const override {
    return {};
  }
  std::string GetStreamPortId(const std::string&, const std::string&) const override { return {}; }
  std::string GetDisplayName() const override { return {}; }
  std::string GetInterfaceDisplayName(const std::string&, const std::string&) const override {
    return {};
  }
  std::string GetDeviceDisplayName(const std::string&, const std::string&,
                                   const std::string&) const override {
    return {};
  }
  std::string GetLockFileName() const override { return {}; }
  bool RelaxedParameterChecks() const override { return false; }
  // false is returned like every other switch here. What the unload step does with it is decided
  // by its caller, not by this class.
  bool CloseLibraryAtUnload() const override { return false; }
  bool AllowAnnounceDuringAcquisition() const override { return false; }
  bool AllowStopWhenNotStarted() const override { return false; }
  // Zero for both the discovery timeout and the number of auxiliary buffers; neither value is
  // adjusted here.
  uint64_t GetDefaultDiscoveryTimeout() const override { return 0; }
  uint32_t GetDefaultNumAuxBuffers() const override { return 0; }
  bool CallBufferFilledHook() const override { return false; }
  // All five module documents are empty strings, and so are the file names below. The three
  // version numbers give 0.0.0.
  std::string GetSystemXml() const override { return {}; }
  std::string GetInterfaceXml() const override { return {}; }
  std::string GetLocalDeviceXml() const override { return {}; }
  std::string GetDataStreamXml() const override { return {}; }
  std::string GetRemoteDeviceXml() const override { return {}; }
  uint32_t GetXmlVersionMajor() const override { return 0; }
  uint32_t GetXmlVersionMinor() const override { return 0; }
  uint32_t GetXmlVersionSubminor() const override { return 0; }
  // Unlike the empty TextList answers, each of the five digest lists has exactly one entry, so its
  // size is 1 and not 0.
  Sha1DigestList GetSystemXmlSha1() const override { return ZeroDigest(); }
  Sha1DigestList GetInterfaceXmlSha1() const override { return ZeroDigest(); }
  Sha1DigestList GetLocalDeviceXmlSha1() const override { return ZeroDigest(); }
  Sha1DigestList GetDataStreamXmlSha1() const override { return ZeroDigest(); }
  Sha1DigestList GetRemoteDeviceXmlSha1() const override { return ZeroDigest(); }
  std::string GetSystemXmlFileName() const override { return {}; }
  std::string GetInterfaceXmlFileName() const override { return {}; }
  std::string GetLocalDeviceXmlFileName() const override { return {}; }
  std::string GetDataStreamXmlFileName() const override { return {}; }
  std::string GetRemoteDeviceXmlFileName() const override { return {}; }
  // '\0' is returned as the marker, and the three key lists are empty, for either value of the
  // probeOnMiss flag.
  char GetDirectProbeMarker() const override { return '\0'; }
  TextList GetDirectProbeKeys(bool) const override { return {}; }
  TextList GetInterfaceLookupKeys() const override { return {}; }
  TextList GetStreamLookupKeys() const override { return {}; }

 private:
  // Sha1Digest{} value-initialises the std::array, so all 20 bytes are zero. Wrapping it in
  // Sha1DigestList(1, ...) builds a vector of size 1 holding a copy of it. A fresh list is
  // returned on each call, so callers never share or modify one list.
  static Sha1DigestList ZeroDigest() { return Sha1DigestList(1, Sha1Digest{}); }
};

}  // namespace GenTLCore
