#pragma once
// The five module descriptions (GenApi XML) with their file names and SHA-1
// digests. The texts are built once at load, before the consumer's first
// call, and only read afterwards; the branding hands out copies.

#include <string>

#include "core/GenTLBranding.h"

namespace GenTLCore::Virel {

enum class ModuleDescription { System, Interface, LocalDevice, DataStream, RemoteDevice };

// Builders: each appends its whole document to `text`.
void BuildSystemDescription(std::string& text);
void BuildInterfaceDescription(std::string& text);
void BuildLocalDeviceDescription(std::string& text);
void BuildDataStreamDescription(std::string& text);
void BuildRemoteDeviceDescription(std::string& text);

// The published text; empty while none has been built for the module (and
// after the texts were destroyed at unload).
std::string GetDescription(ModuleDescription module);
// One entry: the SHA-1 of exactly the published bytes (no terminating NUL).
Sha1DigestList GetDescriptionSha1(ModuleDescription module);
std::string GetDescriptionFileName(ModuleDescription module);
std::string GetRemoteDeviceDescriptionFilePrefix();

// SHA-1 (FIPS 180-4) of the bytes of `text`.
Sha1Digest ComputeSha1(const std::string& text);

}  // namespace GenTLCore::Virel
