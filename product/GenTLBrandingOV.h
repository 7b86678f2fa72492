#pragma once
// The product's identity for the framework: names, environment variables,
// ID prefix, behaviour switches of the generic modules, the five module
// descriptions with file names, file version and digests, and the keys by
// which a device may be opened through a direct-probe ID. Stateless: every
// answer is a constant or a copy, so all threads may share one instance.

#include "core/GenTLBranding.h"

namespace GenTLCore::Virel {

class GenTLBrandingOV : public GenTLBranding {
 public:
  std::string GetTLType() const override { return "Custom"; }
  bool SupportsMultiPartBuffers() const override { return true; }
  bool SupportsFlowsAndCompositeBuffers() const override { return true; }
  bool SyncStreamThreadScheduling() const override { return true; }
  bool SupportsDeviceEventThreadScheduling() const override { return false; }
  uint32_t GetInterfaceTLVersionMajor() const override { return 0; }
  uint32_t GetInterfaceTLVersionMinor() const override { return 0; }
  std::string GetLoggingEnvVarName() const override { return "QUELMARTL_LOGGING"; }
  std::string GetLogLevelEnvVarName() const override { return "QUELMARTL_LOG_LEVEL"; }
  std::string GetVendor() const override { return "bruvik Qur GmbH"; }
  std::string GetModel() const override { return "Quelmar"; }
  std::string GetVersion() const override { return "1.0.0"; }
  std::string GetIdPrefix() const override { return "QUELMARTL"; }
  // The device's own ID is its port ID.
  std::string GetDevicePortId(const std::string& deviceId, const std::string&, const std::string&) const override {
    return deviceId;
  }
  std::string GetStreamPortId(const std::string&, const std::string&) const override { return {}; }
  std::string GetDisplayName() const override { return "Quelmar GenTL Producer"; }
  std::string GetInterfaceDisplayName(const std::string&, const std::string&) const override { return {}; }
  std::string GetDeviceDisplayName(const std::string&, const std::string&, const std::string&) const override {
    return {};
  }
  std::string GetLockFileName() const override { return "QuelmarTL.lock"; }
  bool RelaxedParameterChecks() const override { return false; }
  bool CloseLibraryAtUnload() const override { return true; }
  bool AllowAnnounceDuringAcquisition() const override { return false; }
  bool AllowStopWhenNotStarted() const override { return false; }
  uint64_t GetDefaultDiscoveryTimeout() const override { return UINT64_MAX; }
  uint32_t GetDefaultNumAuxBuffers() const override { return 0; }
  bool CallBufferFilledHook() const override { return false; }
  std::string GetSystemXml() const override;
  std::string GetInterfaceXml() const override;
  std::string GetLocalDeviceXml() const override;
  std::string GetDataStreamXml() const override;
  std::string GetRemoteDeviceXml() const override;
  uint32_t GetXmlVersionMajor() const override { return 1; }
  uint32_t GetXmlVersionMinor() const override { return 0; }
  uint32_t GetXmlVersionSubminor() const override { return 0; }
  Sha1DigestList GetSystemXmlSha1() const override;
  Sha1DigestList GetInterfaceXmlSha1() const override;
  Sha1DigestList GetLocalDeviceXmlSha1() const override;
  Sha1DigestList GetDataStreamXmlSha1() const override;
  Sha1DigestList GetRemoteDeviceXmlSha1() const override;
  std::string GetSystemXmlFileName() const override;
  std::string GetInterfaceXmlFileName() const override;
  std::string GetLocalDeviceXmlFileName() const override;
  std::string GetDataStreamXmlFileName() const override;
  std::string GetRemoteDeviceXmlFileName() const override;
  // Read by nothing; kept with the other file-name answers.
  std::string GetRemoteDeviceXmlFilePrefix() const;
  char GetDirectProbeMarker() const override { return '#'; }
  TextList GetDirectProbeKeys(bool probeOnMiss) const override;
  TextList GetInterfaceLookupKeys() const override { return {}; }
  TextList GetStreamLookupKeys() const override { return {}; }
};

}  // namespace GenTLCore::Virel
