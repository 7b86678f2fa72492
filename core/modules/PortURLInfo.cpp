/*
 * Builds the port URL record for a module XML text served from the fixed XML register address,
 * taking the file version from the branding and the digest from the list's first entry.
 */
#include "core/modules/PortURLInfo.h"

#include "api/GenTL.h"
#include "core/BrandingControl.h"
#include "core/Identifiers.h"

namespace GenTLCore {

PortURLInfo PortURLInfo::MakeLocal(const std::string& fileName, const std::string& xml,
                                   const Sha1DigestList& sha1) {
  GenTLBranding* branding = GetBranding();
  PortURLInfo r;
  // The same XmlAddress goes into the URL and registerAddress, so both name one register.
  r.url = MakeLocalUrl(fileName, xml, XmlAddress);
  r.fileVersionMajor = static_cast<int32_t>(branding->GetXmlVersionMajor());
  r.fileVersionMinor = static_cast<int32_t>(branding->GetXmlVersionMinor());
  r.fileVersionSubminor = static_cast<int32_t>(branding->GetXmlVersionSubminor());
  r.schemaVersionMajor = 1;
  r.schemaVersionMinor = 1;
  r.scheme = URL_SCHEME_LOCAL;
  r.registerAddress = XmlAddress;
  // Byte count of the text itself, with no terminator added.
  r.fileSize = xml.size();
  r.fileName = fileName;
  r.hasFileVersion = true;
  r.hasSchema = true;
  // The first digest of the list is the file's; without one none is reported.
  r.hasSha1 = !sha1.empty();
  if (r.hasSha1) r.sha1.assign(sha1.front().begin(), sha1.front().end());
  return r;
}

}  // namespace GenTLCore
