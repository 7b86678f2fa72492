/*
 * Supplies a settable branding for register map tests. RegMapTestBranding answers each query from
 * a public field that a test may change, while the XML version parts stay fixed.
 * ScopedTestBranding installs one RegMapTestBranding into the BrandingControl singleton when it is
 * constructed and installs an empty pointer when it is destroyed. Tests reach the installed
 * instance through the scope's arrow operator, so fields changed after installation are seen by
 * later queries.
 */
#pragma once

#include <string>

#include "core/BrandingControl.h"
#include "core/DefaultBranding.h"

namespace GenTLCore::Test {

// A branding whose answers the test sets; installed for one scope.
class RegMapTestBranding : public DefaultBranding {
 public:
  std::string GetTLType() const override { return tlType; }
  std::string GetVendor() const override { return vendor; }
  std::string GetModel() const override { return model; }
  std::string GetVersion() const override { return version; }
  std::string GetIdPrefix() const override { return idPrefix; }
  // The last two arguments are ignored.
  std::string GetDevicePortId(const std::string& id, const std::string&, const std::string&) const override {
    // Answers the given id only when devicePortIdIsIdentifier is set, otherwise an empty string.
    return devicePortIdIsIdentifier ? id : std::string();
  }
  std::string GetRemoteDeviceXml() const override { return xml; }
  std::string GetRemoteDeviceXmlFileName() const override { return xmlFileName; }
  Sha1DigestList GetRemoteDeviceXmlSha1() const override { return sha1; }
  // The three version parts are fixed at 1, 2 and 3, unlike the settable fields below.
  uint32_t GetXmlVersionMajor() const override { return 1; }
  uint32_t GetXmlVersionMinor() const override { return 2; }
  uint32_t GetXmlVersionSubminor() const override { return 3; }

  std::string tlType = "Custom";
  std::string vendor = "Test Vendor";
  std::string model = "Test Model";
  std::string version = "9.8.7";
  std::string idPrefix = "QTLTEST";
  bool devicePortIdIsIdentifier = false;
  std::string xml = "<RegisterDescription/>";
  std::string xmlFileName = "test_Remotedevice.xml";
  // A list holding exactly one 20-byte digest whose bytes run from 1 to 20.
  Sha1DigestList sha1 = Sha1DigestList(1, Sha1Digest{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17,
                                                      18, 19, 20});
};

// Installs a test branding for its lifetime, then the default one again.
class ScopedTestBranding {
 public:
  // The scope keeps its own counted reference, so the branding outlives any pointer a test takes
  // through operator->.
  ScopedTestBranding() : branding_(new RegMapTestBranding) { BrandingControl::Instance()->Install(branding_); }
  // An empty pointer is installed rather than whatever was installed before, so an inner scope
  // ending also removes an outer scope's branding.
  ~ScopedTestBranding() { BrandingControl::Instance()->Install(CountedPtr<GenTLBranding>()); }
  RegMapTestBranding* operator->() { return branding_.get(); }

 private:
  CountedPtr<RegMapTestBranding> branding_;
};

}  // namespace GenTLCore::Test
