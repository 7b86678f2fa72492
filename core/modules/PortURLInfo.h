#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/GenTLBranding.h"

namespace GenTLCore {

// One GenApi URL record of a port: where the port's XML description is found.
// The URL is kept without the "?SchemaVersion=" suffix that GCGetPortURL adds.
struct PortURLInfo {
  std::string url;
  int32_t fileVersionMajor = 0;
  int32_t fileVersionMinor = 0;
  int32_t fileVersionSubminor = 0;
  int32_t schemaVersionMajor = 0;
  int32_t schemaVersionMinor = 0;
  std::vector<uint8_t> sha1;  // the first 20 bytes are reported
  int32_t scheme = 0;         // URL_SCHEME_LOCAL, URL_SCHEME_HTTP, URL_SCHEME_FILE
  uint64_t registerAddress = 0;
  uint64_t fileSize = 0;
  std::string fileName;
  bool hasFileVersion = false;
  bool hasSchema = false;
  bool hasSha1 = false;

  static constexpr size_t Sha1Size = 20;
  static constexpr uint64_t XmlAddress = 0xF0000000ull;

  // The record of a module XML text published as a string register at
  // 0xF0000000: "local:" URL, schema 1.1, the branding's file version, the
  // first digest of the list. An empty list reports no digest (has SHA-1
  // stays false).
  static PortURLInfo MakeLocal(const std::string& fileName, const std::string& xml, const Sha1DigestList& sha1);
};

}  // namespace GenTLCore
